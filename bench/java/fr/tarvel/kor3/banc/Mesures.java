package fr.tarvel.kor3.banc;

import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_ATTRIBUTE_READ_ONLY;
import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE;
import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_TS_AUTHENTIFIE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_DEBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REMETTRE_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_RETIRER_CARTE;

import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * Each native method beside its bare Cryptoki sequence: SoftHSM2 for the
 * eight procedures it can run (one JVM per token count: SoftHSM2 reads its
 * tokens when it is initialised, and the library never finalises it), the
 * test module for the two that need a removal (one JVM, readers added size
 * after size, every reader holding a card, the card pulled being the last
 * one listed, so that the snapshot, the identification and the search walk
 * every slot). Before timing, each procedure and its bare sequence run on the
 * spy module, which checks that both make the same calls in the same order;
 * calls the library makes after the procedure's own, to close sessions, are
 * shown apart. Timed rounds alternate library and bare blocks (ABBA) so that
 * a noisy machine slows both alike; the ratio is the median of the per-round
 * ratios. The sessions the bare sequences leave open are closed every few
 * calls, untimed: whatever the library's own sessions, and its closing of
 * them, cost the module shows in its figures.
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

    record Resultat(Procedure p, double[] lib, double[] nu, double[] ratios, int n) {
        /** Per-round library minus bare, ns: the library's own cost. */
        double[] ecarts() {
            double[] e = new double[lib.length];
            for (int i = 0; i < e.length; i++) e[i] = lib[i] - nu[i];
            return e;
        }
    }

    /** At most this many calls per block. */
    private static final int MAX_BLOC = 4096;
    /**
     * A block is timed in stretches of this many calls. The bare state query
     * and assistant leave their session open, as the procedures do; a module's
     * cost may grow with its open sessions (the test module counts them at
     * every C_GetTokenInfo), so the bare sessions are closed after each
     * stretch, untimed. The library's stay as the library leaves them.
     */
    private static final int ETIREMENT = 16;
    /** Calls per block for the pieces timed alone, which touch no module. */
    private static final int MAX_SEULE = 1 << 17;

    private final Config config;
    private final Resultats resultats;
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
        this.resultats = new Resultats(config);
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
                new Procedure("etatConnexionCarte", "logged in; bare + the registry's closing calls", m,
                        lib(hote::etatConnexionCarte), Nu::etatConnexionFermeture, 0, 0, gardien, null),
                new Procedure("etatConnexionCarte", "not logged in; bare + the library's throw", m,
                        lib(hote::etatConnexionCarte), lib(Nu::etatConnexionLeve), CKR_TS_AUTHENTIFICATION_REQUISE,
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
                        CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_READ_ONLY, gardien, null),
                new Procedure("modificationObjetDonneesApplicatives", "refused write; bare + the library's throw", m,
                        libObjet(hote::modificationObjetDonneesApplicatives), lib(Nu::modificationLeve),
                        CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_READ_ONLY, gardien, null));
    }

    List<Procedure> moduleTest(int carte, long lecteur) {
        hote.geste = action -> {
            int r = switch (action) {
                case ACTION_RETIRER_CARTE -> ModuleP11Test.retireCarte(carte);
                case ACTION_REMETTRE_CARTE -> ModuleP11Test.insereCarte(carte, lecteur);
                case ACTION_DEBRANCHER_LECTEUR -> ModuleP11Test.debrancheLecteur(lecteur);
                case ACTION_REBRANCHER_LECTEUR -> ModuleP11Test.rebrancheLecteur(lecteur);
                default -> -1;
            };
            if (r != 0) hote.imprevus++;
        };
        Runnable efface = ModuleP11Test::journalEfface;
        Runnable gardien = () -> {
            ModuleP11Test.journalEfface();
            exige(Nu.gardien(), "connexion du porteur");
        };
        Runnable ferme = () -> {
            ModuleP11Test.journalEfface();
            exige(Nu.fermeSessions(), "fermeture des sessions");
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
                        Nu::etatConnexion, 0, 0, gardien, null),
                new Procedure("etatConnexionCarte", "not logged in: PKCS11Exception 0x80000008", m,
                        lib(hote::etatConnexionCarte), Nu::etatConnexion, CKR_TS_AUTHENTIFICATION_REQUISE,
                        CKR_TS_AUTHENTIFICATION_REQUISE, ferme, null),
                new Procedure("etatConnexionCarte", "logged in; bare + the registry's closing calls", m,
                        lib(hote::etatConnexionCarte), Nu::etatConnexionFermeture, 0, 0, gardien, null));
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

    /** The calls of the second of two runs in a row: the steady state of a timed block. */
    private String[] journalise(Procedure p, boolean cote) {
        if (p.avantBloc() != null) p.avantBloc().run();
        Op op = cote ? p.lib() : p.nu();
        long attendu = cote ? p.attenduLib() : p.attenduNu();
        String[] journal = null;
        for (int fois = 0; fois < 2; fois++) {
            if (p.avantChaque() != null) p.avantChaque().run();
            Nu.espionEfface();
            long r = op.lance();
            journal = Nu.espionJournal();
            if (r != attendu) faute(p, cote, r);
        }
        if (!cote) Nu.fermeOuvertes();
        return journal;
    }

    /** Calls that only close the sessions a library leaves behind. */
    private static boolean fermeture(String appel) {
        String nom = appel.split(" ")[0];
        return nom.equals("C_GetSessionInfo") || nom.equals("C_CloseSession");
    }

    /**
     * The library's question about a session it kept that the module closed
     * with its card (asked as soon as the slot shows without its token, so
     * that the dead handle is forgotten before another session opens there).
     */
    private static boolean sessionDisparue(String appel) {
        return appel.equals("C_GetSessionInfo 0xB3") || appel.equals("C_GetSessionInfo 0xB0")
                || appel.equals("C_GetSessionInfo 0x32");
    }

    /**
     * Runs each procedure through the spy, library and bare, and compares their
     * calls: the library's must be the bare ones, with its questions about
     * sessions gone with their card wherever they come, possibly followed by
     * calls that close sessions.
     */
    void compareAppels(List<Procedure> ps, List<Procedure> nomsTimes) {
        for (int i = 0; i < ps.size(); i++) {
            Procedure p = ps.get(i);
            String[] l = Arrays.stream(journalise(p, true)).filter(a -> !sessionDisparue(a)).toArray(String[]::new);
            String[] n = journalise(p, false);
            Procedure cle = nomsTimes.get(i);
            boolean prefixe = l.length >= n.length && Arrays.equals(Arrays.copyOf(l, n.length), n);
            String[] suite = prefixe ? Arrays.copyOfRange(l, n.length, l.length) : new String[0];
            if (prefixe && Arrays.stream(suite).allMatch(Mesures::fermeture)) {
                String texte = "same " + n.length + ": " + resume(n);
                if (suite.length > 0) texte += "; library then: " + resume(suite);
                appels.put(cle, texte);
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
        if (p.avantBloc() != null) p.avantBloc().run();
        return suite(p, cote, n);
    }

    /** ns per call over n calls from the state the module is in, in stretches. */
    private double suite(Procedure p, boolean cote, int n) {
        Op op = cote ? p.lib() : p.nu();
        long attendu = cote ? p.attenduLib() : p.attenduNu();
        long total = 0;
        if (p.avantChaque() == null) {
            for (int fait = 0; fait < n; fait += ETIREMENT) {
                int k = Math.min(ETIREMENT, n - fait);
                long t0 = System.nanoTime();
                for (int i = 0; i < k; i++) {
                    long r = op.lance();
                    if (r != attendu) faute(p, cote, r);
                    puits += r;
                }
                total += System.nanoTime() - t0;
                if (!cote) Nu.fermeOuvertes();
            }
        } else {
            for (int i = 0; i < n; i++) {
                p.avantChaque().run();
                long t0 = System.nanoTime();
                long r = op.lance();
                total += System.nanoTime() - t0;
                if (r != attendu) faute(p, cote, r);
                puits += r;
                if (!cote) Nu.fermeOuvertes();
            }
        }
        return total / (double) n;
    }

    /** Block size: doubled (at most 12 times) until a library block lasts the target time. */
    private int calibre(Procedure p) {
        int n = 1;
        for (int k = 0; k < 12 && n < MAX_BLOC; k++) {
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

    /** ns per call of a piece that touches no module: one clock reading per block. */
    private double blocPiece(Procedure p, int n) {
        long t0 = System.nanoTime();
        for (int i = 0; i < n; i++) {
            long r = p.lib().lance();
            if (r != p.attenduLib()) faute(p, true, r);
            puits += r;
        }
        return (System.nanoTime() - t0) / (double) n;
    }

    /** One operation alone, for the pieces of a cost. */
    double[] seule(String nom, Op op, long attendu) {
        Procedure p = new Procedure(nom, "", "", op, op, attendu, attendu, null, null);
        int n = 1;
        for (int k = 0; k < 17 && n < MAX_SEULE && blocPiece(p, n) * n < cibleBloc; k++) n *= 2;
        for (int w = 0; w < echauffement; w++) blocPiece(p, n);
        double[] v = new double[tours];
        for (int t = 0; t < tours; t++) v[t] = blocPiece(p, n);
        return v;
    }

    static void leveJava(long code) throws PKCS11Exception {
        throw new PKCS11Exception(code);
    }

    // ---- The runs ----

    /** A procedure's figures at one size, for the report. */
    private void ecrit(String type, Resultat r, int taille, long slots) {
        Procedure p = r.p();
        double[] e = r.ecarts();
        resultats.ecris(type, p.methode(), p.cas(), p.module(), taille, slots, Stat.mediane(r.lib()),
                Stat.dispersion(r.lib()), Stat.mediane(r.nu()), Stat.dispersion(r.nu()), Stat.mediane(r.ratios()),
                Stat.quantile(r.ratios(), 0.25), Stat.quantile(r.ratios(), 0.75), Stat.mediane(e),
                Stat.quantile(e, 0.25), Stat.quantile(e, 0.75), r.n(), appels.getOrDefault(p, "?"),
                p.attenduLib() != 0);
    }

    /** SoftHSM2 with the tokens of its configuration (SOFTHSM2_CONF), config.taille of them. */
    void lanceSoftHsm() throws Exception {
        System.load(config.bibliotheque);
        config.chargeNu();

        // Calls compared on the spy, then timed on the module itself.
        exige(Nu.espionCible(config.espion, config.softhsm), "module espion");
        hote.connecte(config.espion);
        hote.initialiseLibrairie();
        exige(Nu.lie(config.espion), "liaison des sequences nues");
        List<Procedure> softhsm = softhsm(config.softhsm);
        compareAppels(softhsm(config.espion), softhsm);
        hote.connecte(config.softhsm);
        exige(Nu.lie(config.softhsm), "liaison des sequences nues");
        long slots = Nu.slots();

        for (Procedure p : softhsm) ecrit("methode", mesure(p), config.taille, slots);
        if (config.extras) extras(softhsm.get(2));
        verdict();
    }

    /** What does not depend on the number of slots: timed once, at the smallest size. */
    private void extras(Procedure etat) {
        // What the session registry's closing calls cost the module, bare on both sides.
        Runnable gardien = () -> exige(Nu.gardien(), "connexion du porteur");
        long slots = Nu.slots();
        ecrit("fermeture", mesure(new Procedure("etatConnexionCarte", "+ C_GetSessionInfo ×2, C_CloseSession (the "
                + "registry's calls now)", "SoftHSM2", Nu::etatConnexionFermeture, Nu::etatConnexion, 0, 0, gardien,
                null)), config.taille, slots);
        ecrit("fermeture", mesure(new Procedure("etatConnexionCarte", "+ C_CloseSession of the previous session only",
                "SoftHSM2", Nu::etatConnexionFermetureSimple, Nu::etatConnexion, 0, 0, gardien, null)), config.taille,
                slots);

        // Pieces of the library's cost, apart: the exception path and a prompt.
        piece("Empty JNI call (the transition alone)", Nu::rien, 0);
        piece("FindClass(\"iaik/pkcs/pkcs11/wrapper/PKCS11Exception\")", Nu::chercheClasse, 0);
        piece("FindClass + GetMethodID(\"<init>\", \"(J)V\")", Nu::chercheConstructeur, 0);
        piece("FindClass + GetMethodID + NewObject: the exception made as the library makes it, not thrown",
                () -> Nu.construit(CKR_TS_AUTHENTIFICATION_REQUISE), 0);
        piece("The library's throwPKCS11Exception (FindClass, GetMethodID, NewObject, Throw), caught in Java", () -> {
            try {
                Nu.leve(CKR_TS_AUTHENTIFICATION_REQUISE);
                return 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        }, CKR_TS_AUTHENTIFICATION_REQUISE);
        piece("Pure Java: new PKCS11Exception(code), throw, catch", () -> {
            try {
                leveJava(CKR_TS_AUTHENTIFICATION_REQUISE);
                return 0;
            } catch (PKCS11Exception e) {
                return e.getErrorCode();
            }
        }, CKR_TS_AUTHENTIFICATION_REQUISE);
        piece("GetObjectClass + GetMethodID of a prompt method on the host", () -> Nu.chercheMethode(hote), 0);
        piece("One PIN prompt through the library's bridge (lookup, char[16] serial, call, answer unpacked, "
                + "PIN text made and wiped)", () -> Nu.inviteCode(hote), 0);
        piece("One modification prompt through the library's bridge (lookup, byte[] of the value, call, answer "
                + "unpacked, new value copied and released)", () -> Nu.inviteModification(hote), 0);
        piece("One log line as connecte writes it (NewStringUTF, lookup, call)", () -> Nu.ligneJournal(hote), 0);

        // Long runs of the state query, logged in.
        int[] longueurs = config.rapide ? new int[] {1000} : new int[] {1000, 10_000, 100_000};
        for (int n : longueurs) longueRun(etat, n);
        Nu.gardien();
    }

    /** The test module, with 1 reader, then more, size after size (config.tailles). */
    void lanceModule() throws Exception {
        System.load(config.bibliotheque);
        config.chargeNu();
        ModuleP11Test.charge(config.moduleTest);
        ModuleP11Test.reinitialise();
        exige(Nu.espionCible(config.espion, config.moduleTest), "module espion");
        int carte = 0;
        long lecteur = -1;
        int lecteurs = 0;
        for (int taille : config.tailles) {
            // Every new reader holds a card of its own; the last one is the one pulled.
            for (; lecteurs < taille; lecteurs++) {
                lecteur = ModuleP11Test.brancheLecteur();
                carte = ModuleP11Test.creeCarte(String.format("BANC-%05d", lecteurs + 1));
                exige(ModuleP11Test.carteCodes(carte, new String(config.codePorteur),
                        new String(config.codeDeblocage)), "codes de la carte");
                exige(ModuleP11Test.carteLongueursCode(carte, 4, 32), "longueurs des codes");
                exige(ModuleP11Test.insereCarte(carte, lecteur), "insertion de la carte");
            }
            hote.connecte(config.espion);
            hote.initialiseLibrairie();
            exige(Nu.lie(config.espion), "liaison des sequences nues");
            List<Procedure> test = moduleTest(carte, lecteur);
            compareAppels(test, test);
            hote.connecte(config.moduleTest);
            exige(Nu.lie(config.moduleTest), "liaison des sequences nues");
            long slots = Nu.slots();
            for (Procedure p : test) ecrit("methode", mesure(p), taille, slots);
            ModuleP11Test.journalEfface();
        }
        verdict();
    }

    private void verdict() {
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

    /**
     * N calls of each from one login, in 20 chunks a side, alternating (ABBA
     * by pairs) so that a noisy machine slows both alike. Whatever the library
     * accumulates over its calls (sessions, memory, state) grows along the run;
     * the bare sequence's sessions are closed every few calls, untimed.
     */
    private void longueRun(Procedure p, int n) {
        Procedure sansRemise = new Procedure(p.methode(), p.cas(), p.module(), p.lib(), p.nu(), p.attenduLib(),
                p.attenduNu(), null, null);
        exige(Nu.gardien(), "connexion du porteur");
        int paires = Math.min(20, Math.max(1, n / ETIREMENT));
        int morceau = n / paires;
        double[] ratios = new double[paires];
        double totalLib = 0;
        double totalNu = 0;
        int dixieme = Math.max(1, paires / 10);
        double debutLib = 0;
        double debutNu = 0;
        double finLib = 0;
        double finNu = 0;
        for (int k = 0; k < paires; k++) {
            double l;
            double b;
            if (k % 2 == 0) {
                l = suite(sansRemise, true, morceau);
                b = suite(sansRemise, false, morceau);
            } else {
                b = suite(sansRemise, false, morceau);
                l = suite(sansRemise, true, morceau);
            }
            ratios[k] = l / b;
            totalLib += l;
            totalNu += b;
            if (k < dixieme) {
                debutLib += l;
                debutNu += b;
            }
            if (k >= paires - dixieme) {
                finLib += l;
                finNu += b;
            }
        }
        exige(Nu.gardien(), "connexion du porteur");
        resultats.ecris("longue", paires * morceau, totalLib / paires, totalNu / paires, totalLib / totalNu,
                Stat.mediane(ratios), Stat.quantile(ratios, 0.25), Stat.quantile(ratios, 0.75), debutLib / debutNu,
                finLib / dixieme, finLib / finNu);
    }

    private void piece(String nom, Op op, long attendu) {
        double[] t = seule(nom, op, attendu);
        resultats.ecris("piece", nom, Stat.mediane(t), Stat.dispersion(t));
    }
}
