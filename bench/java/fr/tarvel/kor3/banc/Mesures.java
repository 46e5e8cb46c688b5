package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Each native method beside its bare Cryptoki sequence, in one JVM: SoftHSM2
 * for the eight procedures it can run, the test module for the two that need
 * a removal. Before timing, each procedure and its bare sequence run once on
 * the spy module, which checks that both make the same calls in the same
 * order. Timed rounds alternate library and bare blocks (ABBA) so that a
 * noisy machine slows both alike; the ratio is the median of the per-round
 * ratios.
 */
final class Mesures {
    @FunctionalInterface
    interface Op {
        long lance();
    }

    @FunctionalInterface
    interface Natif {
        void lance() throws PKCS11Exception;
    }

    @FunctionalInterface
    interface NatifObjet {
        byte[] lance() throws PKCS11Exception;
    }

    /** One row: a native method in one case, and the bare sequence of the same path. */
    record Procedure(String methode, String cas, String module, Op lib, Op nu, long attenduLib, long attenduNu,
            Runnable avantBloc, Runnable avantChaque) {}

    record Resultat(Procedure p, double[] lib, double[] nu, double[] ratios, int n) {}

    static final long CKR_TS_AUTHENTIFIE = 0x80000007L;
    static final long CKR_TS_AUTHENTIFICATION_REQUISE = 0x80000008L;
    static final long CKR_ATTRIBUTE_READ_ONLY = 0x10L;
    private static final int MAX_N = 1 << 17;

    private final Config config;
    private final HoteBanc hote;
    private final int tours;
    private final int echauffement;
    private final long cibleBloc;
    private final Map<Procedure, String> appels = new LinkedHashMap<>();
    private final List<String> ecarts = new ArrayList<>();
    private final List<String> fautes = new ArrayList<>();
    private long puits;

    Mesures(Config config) {
        this.config = config;
        this.hote = config.hote();
        this.tours = config.rapide ? 3 : 15;
        this.echauffement = config.rapide ? 1 : 3;
        this.cibleBloc = config.rapide ? 1_000_000L : 25_000_000L;
    }

    static Op lib(Natif n) {
        return () -> {
            try {
                n.lance();
                return 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        };
    }

    static Op libObjet(NatifObjet n) {
        return () -> {
            try {
                return n.lance() == null ? -1 : 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        };
    }

    private void exige(long rv, String quoi) {
        if (rv != 0) throw new IllegalStateException(quoi + " : 0x" + Long.toHexString(rv));
    }

    List<Procedure> softhsm(String chemin) {
        Runnable gardien = () -> exige(Nu.gardien(), "connexion du porteur");
        Runnable ferme = () -> exige(Nu.fermeSessions(), "fermeture des sessions");
        String m = "SoftHSM2";
        return List.of(
                new Procedure("connecte", "", m, lib(() -> hote.connecte(chemin)), () -> Nu.connecte(chemin), 0, 0,
                        null, null),
                new Procedure("initialiseLibrairie", "module already initialised (0x191)", m,
                        lib(hote::initialiseLibrairie), Nu::initialise, 0, 0, null, null),
                new Procedure("etatConnexionCarte", "logged in: normal return", m, lib(hote::etatConnexionCarte),
                        Nu::etatConnexion, 0, 0, gardien, null),
                new Procedure("etatConnexionCarte", "not logged in: PKCS11Exception 0x80000008", m,
                        lib(hote::etatConnexionCarte), Nu::etatConnexion, CKR_TS_AUTHENTIFICATION_REQUISE,
                        CKR_TS_AUTHENTIFICATION_REQUISE, ferme, null),
                new Procedure("assistantAuthentification", "PIN prompt and C_Login", m,
                        lib(hote::assistantAuthentification), Nu::assistant, 0, CKR_TS_AUTHENTIFIE, null, ferme),
                new Procedure("assistantAuthentification", "already logged in: no prompt", m,
                        lib(hote::assistantAuthentification), Nu::assistant, 0, CKR_TS_AUTHENTIFIE, gardien, null),
                new Procedure("etatSaisieCodePorteur", "set choice and PIN prompts, C_Login", m,
                        lib(hote::etatSaisieCodePorteur), Nu::saisieCode, 0, CKR_TS_AUTHENTIFIE, null, null),
                new Procedure("recyclageCodePorteur", "SO login, C_InitPIN, C_Logout", m,
                        lib(hote::recyclageCodePorteur), Nu::recyclage, 0, 0, null, null),
                new Procedure("lectureObjetDonneesApplicatives", "logged in", m,
                        libObjet(hote::lectureObjetDonneesApplicatives), Nu::lecture, 0, 0, gardien, null),
                new Procedure("modificationObjetDonneesApplicatives", "SoftHSM2 refuses the write: 0x10", m,
                        libObjet(hote::modificationObjetDonneesApplicatives), Nu::modification,
                        CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_READ_ONLY, gardien, null));
    }

    List<Procedure> moduleTest(int carte, long lecteur) {
        hote.geste = action -> {
            int r = switch (action) {
                case 1 -> ModuleP11Test.retireCarte(carte);
                case 2 -> ModuleP11Test.insereCarte(carte, lecteur);
                case 3 -> ModuleP11Test.debrancheLecteur(lecteur);
                case 4 -> ModuleP11Test.rebrancheLecteur(lecteur);
                default -> -1;
            };
            if (r != 0) hote.imprevus++;
        };
        Runnable efface = ModuleP11Test::journalEfface;
        Runnable gardien = () -> {
            ModuleP11Test.journalEfface();
            exige(Nu.gardien(), "connexion du porteur");
        };
        String m = "test module";
        return List.of(
                new Procedure("authentificationApresRetraitCarte", "card pulled and put back, PIN, C_Login", m,
                        lib(hote::authentificationApresRetraitCarte), () -> Nu.apresRetrait(false, carte, lecteur), 0,
                        CKR_TS_AUTHENTIFIE, efface, null),
                new Procedure("authentificationApresRetraitLecteur", "reader unplugged and back, PIN, C_Login", m,
                        lib(hote::authentificationApresRetraitLecteur), () -> Nu.apresRetrait(true, carte, lecteur),
                        0, CKR_TS_AUTHENTIFIE, efface, null),
                new Procedure("etatConnexionCarte", "logged in: normal return", m, lib(hote::etatConnexionCarte),
                        Nu::etatConnexion, 0, 0, gardien, null));
    }

    // ---- Same calls, same order ----

    private static String resume(String[] journal) {
        StringBuilder s = new StringBuilder();
        for (int i = 0; i < journal.length;) {
            String nom = journal[i].split(" ")[0];
            int j = i;
            while (j < journal.length && journal[j].split(" ")[0].equals(nom)) j++;
            if (s.length() > 0) s.append(", ");
            s.append(nom.substring(2));
            if (j - i > 1) s.append(" ×").append(j - i);
            i = j;
        }
        return s.length() == 0 ? "(none)" : s.toString();
    }

    private String[] uneFois(Procedure p, boolean cote) {
        if (p.avantBloc() != null) p.avantBloc().run();
        if (p.avantChaque() != null) p.avantChaque().run();
        Nu.espionEfface();
        long r = (cote ? p.lib() : p.nu()).lance();
        String[] journal = Nu.espionJournal();
        long attendu = cote ? p.attenduLib() : p.attenduNu();
        if (r != attendu) faute(p, cote, r);
        return journal;
    }

    /** Runs each procedure once through the spy, library then bare, and compares their calls. */
    void compareAppels(List<Procedure> ps, List<Procedure> nomsTimes) {
        for (int i = 0; i < ps.size(); i++) {
            Procedure p = ps.get(i);
            String[] l = uneFois(p, true);
            String[] n = uneFois(p, false);
            Procedure cle = nomsTimes.get(i);
            if (Arrays.equals(l, n)) {
                appels.put(cle, "same " + l.length + ": " + resume(l));
            } else {
                appels.put(cle, "DIFFERENT");
                ecarts.add(p.methode() + " (" + p.cas() + ")\n    library: " + String.join(", ", l)
                        + "\n    bare:    " + String.join(", ", n));
            }
        }
    }

    // ---- Timing ----

    private void faute(Procedure p, boolean cote, long r) {
        if (fautes.size() < 20) {
            fautes.add(p.methode() + " (" + p.cas() + ") " + (cote ? "library" : "bare") + " ended with 0x"
                    + Long.toHexString(r) + ", expected 0x"
                    + Long.toHexString(cote ? p.attenduLib() : p.attenduNu()));
        }
    }

    /** ns per call over a block of n calls; resets before each call are not timed. */
    private double bloc(Procedure p, boolean cote, int n) {
        Op op = cote ? p.lib() : p.nu();
        long attendu = cote ? p.attenduLib() : p.attenduNu();
        if (p.avantBloc() != null) p.avantBloc().run();
        long total = 0;
        if (p.avantChaque() == null) {
            long t0 = System.nanoTime();
            for (int i = 0; i < n; i++) {
                long r = op.lance();
                if (r != attendu) faute(p, cote, r);
                puits += r;
            }
            total = System.nanoTime() - t0;
        } else {
            for (int i = 0; i < n; i++) {
                p.avantChaque().run();
                long t0 = System.nanoTime();
                long r = op.lance();
                total += System.nanoTime() - t0;
                if (r != attendu) faute(p, cote, r);
                puits += r;
            }
        }
        return total / (double) n;
    }

    /** Block size: doubled (at most 17 times) until a library block lasts the target time. */
    private int calibre(Procedure p) {
        int n = 1;
        for (int k = 0; k < 17 && n < MAX_N; k++) {
            double t = bloc(p, true, n) * n;
            bloc(p, false, n);
            if (t >= cibleBloc) break;
            n *= 2;
        }
        return n;
    }

    Resultat mesure(Procedure p) {
        int imprevus = hote.imprevus;
        int n = calibre(p);
        for (int w = 0; w < echauffement; w++) {
            bloc(p, true, n);
            bloc(p, false, n);
        }
        double[] l = new double[tours];
        double[] b = new double[tours];
        double[] r = new double[tours];
        for (int t = 0; t < tours; t++) {
            if (t % 2 == 0) {
                l[t] = bloc(p, true, n);
                b[t] = bloc(p, false, n);
            } else {
                b[t] = bloc(p, false, n);
                l[t] = bloc(p, true, n);
            }
            r[t] = l[t] / b[t];
        }
        if (hote.imprevus != imprevus) {
            fautes.add(p.methode() + " (" + p.cas() + "): " + (hote.imprevus - imprevus) + " unexpected prompts");
        }
        return new Resultat(p, l, b, r, n);
    }

    /** One operation alone, for the pieces of a cost. */
    double[] seule(Op op) {
        Procedure p = new Procedure("", "", "", op, op, 0, 0, null, null);
        int n = calibre(p);
        for (int w = 0; w < echauffement; w++) bloc(p, true, n);
        double[] v = new double[tours];
        for (int t = 0; t < tours; t++) v[t] = bloc(p, true, n);
        return v;
    }

    static void leveJava(long code) throws PKCS11Exception {
        throw new PKCS11Exception(code);
    }

    // ---- The run ----

    void lance() throws Exception {
        System.load(config.bibliotheque);
        config.chargeNu();
        ModuleP11Test.charge(config.moduleTest);

        // SoftHSM2: calls compared on the spy, then timed on the module itself.
        exige(Nu.espionCible(config.espion, config.softhsm), "module espion");
        hote.connecte(config.espion);
        hote.initialiseLibrairie();
        exige(Nu.lie(config.espion), "liaison des sequences nues");
        List<Procedure> softhsm = softhsm(config.softhsm);
        compareAppels(softhsm(config.espion), softhsm);
        hote.connecte(config.softhsm);
        exige(Nu.lie(config.softhsm), "liaison des sequences nues");

        List<Resultat> resultats = new ArrayList<>();
        for (Procedure p : softhsm) resultats.add(mesure(p));

        // Pieces of the exception path, beside the state query that throws.
        Op vide = Nu::rien;
        Op leveNatif = () -> {
            try {
                Nu.leve(CKR_TS_AUTHENTIFICATION_REQUISE);
                return 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        };
        Op leveEnJava = () -> {
            try {
                leveJava(CKR_TS_AUTHENTIFICATION_REQUISE);
                return 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        };
        double[] tVide = seule(vide);
        double[] tLeveNatif = seule(leveNatif);
        double[] tLeveJava = seule(leveEnJava);

        // Long runs of the state query, logged in.
        int[] tailles = config.rapide ? new int[] {1000} : new int[] {1000, 10_000, 100_000};
        Procedure etat = softhsm.get(2);
        List<String> lignesTailles = new ArrayList<>();
        for (int taille : tailles) lignesTailles.add(longueRun(etat, taille));
        Nu.gardien();

        // The test module: the removals, which SoftHSM2 cannot do.
        ModuleP11Test.reinitialise();
        exige(Nu.espionCible(config.espion, config.moduleTest), "module espion");
        exige(Nu.lieControle(config.moduleTest), "controle du module de test");
        hote.connecte(config.espion);
        hote.initialiseLibrairie();
        long lecteur = ModuleP11Test.brancheLecteur();
        int carte = ModuleP11Test.creeCarte("BANC-TSNATIVE");
        exige(ModuleP11Test.carteCodes(carte, new String(config.codePorteur), new String(config.codeDeblocage)),
                "codes de la carte");
        exige(ModuleP11Test.carteLongueursCode(carte, 4, 32), "longueurs des codes");
        exige(ModuleP11Test.insereCarte(carte, lecteur), "insertion de la carte");
        exige(Nu.lie(config.espion), "liaison des sequences nues");
        List<Procedure> test = moduleTest(carte, lecteur);
        compareAppels(test, test);
        hote.connecte(config.moduleTest);
        exige(Nu.lie(config.moduleTest), "liaison des sequences nues");
        for (Procedure p : test) resultats.add(mesure(p));
        ModuleP11Test.journalEfface();

        imprime(resultats, tVide, tLeveNatif, tLeveJava, lignesTailles);
        Nu.oublie();
        if (!fautes.isEmpty() || !ecarts.isEmpty()) {
            System.out.println();
            System.out.println("FAULTS:");
            fautes.forEach(f -> System.out.println("  " + f));
            ecarts.forEach(e -> System.out.println("  calls differ: " + e));
            System.exit(1);
        }
        if (puits == 42) System.out.println();  // keeps the results alive
    }

    /** N calls of each, in 20 alternating chunks, from one fresh login: per-call times and ratios. */
    private String longueRun(Procedure p, int n) {
        exige(Nu.gardien(), "connexion du porteur");
        int morceau = Math.max(10, n / 20);
        int paires = n / morceau;
        Procedure sansRemise = new Procedure(p.methode(), p.cas(), p.module(), p.lib(), p.nu(), p.attenduLib(),
                p.attenduNu(), null, null);
        double[] ratios = new double[paires];
        double totalLib = 0;
        double totalNu = 0;
        for (int k = 0; k < paires; k++) {
            double l;
            double b;
            if (k % 2 == 0) {
                l = bloc(sansRemise, true, morceau);
                b = bloc(sansRemise, false, morceau);
            } else {
                b = bloc(sansRemise, false, morceau);
                l = bloc(sansRemise, true, morceau);
            }
            ratios[k] = l / b;
            totalLib += l * morceau;
            totalNu += b * morceau;
        }
        int appelsFaits = paires * morceau;
        return String.format("| %,d | %s | %s | %s | %s |", appelsFaits, Stat.us(totalLib / appelsFaits),
                Stat.us(totalNu / appelsFaits), Stat.ratio(totalLib / totalNu), Stat.ratioQuartiles(ratios));
    }

    private void imprime(List<Resultat> resultats, double[] tVide, double[] tLeveNatif, double[] tLeveJava,
            List<String> lignesTailles) {
        System.out.println("### Each native method beside its bare Cryptoki sequence (µs per call)");
        System.out.println();
        System.out.println("Library: the native method called from Java, prompts answered at once. Bare: the same "
                + "Cryptoki calls from C, called from the same JVM through one JNI call. Median of " + tours
                + " rounds (± half the interquartile range); ratio: median of the per-round ratios "
                + "[quartiles].");
        System.out.println();
        System.out.println("| Method | Path measured | Module | Library | ± | Bare | ± | Ratio [quartiles] "
                + "| Calls/round | Cryptoki calls (checked on the spy) |");
        System.out.println("|---|---|---|---:|---:|---:|---:|---|---:|---|");
        for (Resultat r : resultats) {
            Procedure p = r.p();
            System.out.printf("| %s | %s | %s | %s | %s | %s | %s | %s | %d | %s |%n", p.methode(), p.cas(),
                    p.module(), Stat.us(Stat.mediane(r.lib())), Stat.pourcent(Stat.dispersion(r.lib())),
                    Stat.us(Stat.mediane(r.nu())), Stat.pourcent(Stat.dispersion(r.nu())),
                    Stat.ratioQuartiles(r.ratios()), r.n(), appels.getOrDefault(p, "?"));
        }
        System.out.println();
        System.out.println("### Pieces of the exception path (µs per call)");
        System.out.println();
        System.out.println("| Piece | Median | ± |");
        System.out.println("|---|---:|---:|");
        System.out.printf("| Empty JNI call (transition alone) | %s | %s |%n", Stat.us(Stat.mediane(tVide)),
                Stat.pourcent(Stat.dispersion(tVide)));
        System.out.printf("| PKCS11Exception from native code as the library makes it (FindClass, GetMethodID, "
                + "NewObject, Throw), caught in Java | %s | %s |%n", Stat.us(Stat.mediane(tLeveNatif)),
                Stat.pourcent(Stat.dispersion(tLeveNatif)));
        System.out.printf("| Pure Java: new PKCS11Exception(code), throw, catch | %s | %s |%n",
                Stat.us(Stat.mediane(tLeveJava)), Stat.pourcent(Stat.dispersion(tLeveJava)));
        Resultat connecte = resultats.get(2);
        Resultat public_ = resultats.get(3);
        double surcoutConnecte = Stat.mediane(connecte.lib()) - Stat.mediane(connecte.nu());
        double surcoutPublic = Stat.mediane(public_.lib()) - Stat.mediane(public_.nu());
        System.out.println();
        System.out.printf("etatConnexionCarte, library minus bare: %s µs logged in, %s µs not logged in; the "
                + "difference, %s µs, is what the exception path costs.%n", Stat.us(surcoutConnecte),
                Stat.us(surcoutPublic), Stat.us(surcoutPublic - surcoutConnecte));
        System.out.println();
        System.out.println("### etatConnexionCarte, logged in, over long runs (SoftHSM2)");
        System.out.println();
        System.out.println("From one login, N calls of each in 20 alternating chunks; sessions the procedure leaves "
                + "open accumulate in the module for both, as the calls are the same.");
        System.out.println();
        System.out.println("| Calls | Library µs/call | Bare µs/call | Ratio of totals | Chunk ratios [quartiles] |");
        System.out.println("|---:|---:|---:|---:|---|");
        lignesTailles.forEach(System.out::println);
    }
}
