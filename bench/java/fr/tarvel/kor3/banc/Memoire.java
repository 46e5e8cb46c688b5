package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.function.LongSupplier;

/**
 * Long use: the JVM's resident memory and the sessions left open in the
 * module along 100,000 etatConnexionCarte calls, logged in or not, and, as a
 * baseline, the bare state query in the same setup (one JVM each, so that
 * none reuses the memory another freed). On SoftHSM2 with the tokens of its
 * configuration, or on the test module with as many readers, each holding a
 * card. The JVM runs with a fixed, pre-touched heap so that its RSS moves
 * only with native memory. The test module's call journal, an instrument
 * that grows with every call, is cleared every 100 calls. The bare query's
 * sessions are closed every 16 calls and before each sample. SoftHSM2 does not
 * count sessions: they are found by asking each handle (Nu.sessionsSondees).
 */
final class Memoire {
    private Memoire() {}

    /** What one run calls, and what each call must answer. */
    enum Etat {
        CONNECTE("logged in (normal return)", 0),
        PUBLIC("not logged in (PKCS11Exception)", CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE),
        NU("bare state query, logged in (baseline)", 0);

        final String texte;
        final long attendu;

        Etat(String texte, long attendu) {
            this.texte = texte;
            this.attendu = attendu;
        }
    }

    static long rssKo() throws IOException {
        for (String ligne : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (ligne.startsWith("VmRSS:")) return Long.parseLong(ligne.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    private static long appels(HoteBanc hote, Etat etat, boolean journal, int debut, int fin) {
        long fautes = 0;
        for (int i = debut; i < fin; i++) {
            long rv = 0;
            if (etat == Etat.NU) {
                rv = Nu.etatConnexion();
                // The bare query closes nothing: its sessions are closed as in the timed runs.
                if (i % 16 == 15) Nu.fermeOuvertes();
            } else {
                try {
                    hote.etatConnexionCarte();
                } catch (PKCS11Exception e) {
                    rv = e.getErrorCode();
                }
            }
            if (rv != etat.attendu) fautes++;
            if (journal && i % 100 == 99) ModuleP11Test.journalEfface();
        }
        return fautes;
    }

    /** The calls after which the run is sampled: 1,000, then every fiftieth of the run. */
    static int[] echantillons(int total) {
        int pas = total / 50;
        List<Integer> points = new ArrayList<>();
        points.add(Math.min(1000, pas));
        for (int n = pas; n <= total; n += pas) if (n > points.get(points.size() - 1)) points.add(n);
        return points.stream().mapToInt(Integer::intValue).toArray();
    }

    static void lance(Config config, Etat etat) throws Exception {
        boolean softhsm = Boolean.getBoolean("banc.memoire.softhsm");
        Resultats resultats = new Resultats(config);
        System.load(config.bibliotheque);
        HoteBanc hote = config.hote();
        LongSupplier sessions;
        LongSupplier plusOuvertes;
        String module;
        if (softhsm) {
            module = "SoftHSM2";
            hote.connecte(config.softhsm);
            hote.initialiseLibrairie();
            config.chargeNu();
            Nu.lie(config.softhsm);
            long[] vues = {0};
            sessions = () -> {
                long n = Nu.sessionsSondees();
                vues[0] = Math.max(vues[0], n);
                return n;
            };
            plusOuvertes = () -> vues[0];
        } else {
            module = "test module";
            ModuleP11Test.charge(config.moduleTest);
            ModuleP11Test.reinitialise();
            hote.connecte(config.moduleTest);
            hote.initialiseLibrairie();
            long premier = -1;
            for (int i = 0; i < config.taille; i++) {
                long lecteur = ModuleP11Test.brancheLecteur();
                if (i == 0) premier = lecteur;
                int carte = ModuleP11Test.creeCarte(String.format("BANC-%05d", i + 1));
                ModuleP11Test.carteCodes(carte, new String(config.codePorteur), new String(config.codeDeblocage));
                ModuleP11Test.carteLongueursCode(carte, 4, 32);
                ModuleP11Test.insereCarte(carte, lecteur);
            }
            if (etat == Etat.NU) {
                config.chargeNu();
                Nu.lie(config.moduleTest);
            }
            long slotCarte = premier;
            sessions = () -> ModuleP11Test.sessionsOuvertes(slotCarte);
            plusOuvertes = ModuleP11Test::maxSessionsOuvertes;
        }

        int total = config.rapide ? 10_000 : 100_000;
        if (etat != Etat.PUBLIC) hote.assistantAuthentification();
        if (!softhsm) ModuleP11Test.journalEfface();
        System.gc();
        long depart = rssKo();
        resultats.ecris("memoire", module, config.taille, etat.texte, 0, depart, 0, sessions.getAsLong(),
                plusOuvertes.getAsLong(), Double.NaN);
        long fautes = 0;
        int faits = 0;
        for (int point : echantillons(total)) {
            long t0 = System.nanoTime();
            fautes += appels(hote, etat, !softhsm, faits, point);
            double parAppel = (System.nanoTime() - t0) / (double) (point - faits);
            faits = point;
            // The bare query's sessions are closed every 16 calls: sampled at
            // any point of that cycle they would swing between 1 and 17.
            if (etat == Etat.NU) Nu.fermeOuvertes();
            System.gc();
            long rss = rssKo();
            resultats.ecris("memoire", module, config.taille, etat.texte, point, rss, rss - depart,
                    sessions.getAsLong(), plusOuvertes.getAsLong(), parAppel);
        }
        if (!softhsm) ModuleP11Test.journalEfface();
        if (softhsm || etat == Etat.NU) Nu.oublie();
        if (fautes != 0 || hote.imprevus != 0) {
            System.out.println();
            System.out.println("FAULTS: " + module + ", " + config.taille + ", " + etat.texte + ": " + fautes
                    + " calls ended otherwise than expected, " + hote.imprevus + " unexpected prompts");
            System.exit(1);
        }
    }
}
