package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Long use: the JVM's resident memory and the sessions left open in the test
 * module after 1,000, 10,000 and 100,000 etatConnexionCarte calls, logged in
 * or not, and, as a baseline, the bare state query in the same setup (one JVM
 * each, so that none reuses the memory another freed). The JVM runs with a
 * fixed, pre-touched heap so that its RSS moves only with native memory. The
 * module's call journal, a test instrument that grows with every call, is
 * cleared every 100 calls.
 */
final class Memoire {
    private Memoire() {}

    /** What one run calls, and what each call must answer. */
    enum Etat {
        CONNECTE("logged in (normal return)", 0),
        PUBLIC("not logged in (PKCS11Exception)", Mesures.CKR_TS_AUTHENTIFICATION_REQUISE),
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

    private static long appels(HoteBanc hote, Etat etat, int debut, int fin) {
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
            if (i % 100 == 99) ModuleP11Test.journalEfface();
        }
        return fautes;
    }

    static void lance(Config config, Etat etat) throws Exception {
        System.load(config.bibliotheque);
        ModuleP11Test.charge(config.moduleTest);
        ModuleP11Test.reinitialise();
        HoteBanc hote = config.hote();
        hote.connecte(config.moduleTest);
        hote.initialiseLibrairie();
        long lecteur = ModuleP11Test.brancheLecteur();
        int carte = ModuleP11Test.creeCarte("BANC-TSNATIVE");
        ModuleP11Test.carteCodes(carte, new String(config.codePorteur), new String(config.codeDeblocage));
        ModuleP11Test.carteLongueursCode(carte, 4, 32);
        ModuleP11Test.insereCarte(carte, lecteur);
        if (etat == Etat.NU) {
            config.chargeNu();
            Nu.lie(config.moduleTest);
        }

        int[] paliers = config.rapide ? new int[] {1000, 10_000} : new int[] {1000, 10_000, 100_000};
        if (etat == Etat.CONNECTE) {
            System.out.println("### Long use: etatConnexionCarte on the test module");
            System.out.println();
            System.out.println("One JVM per row group, with a fixed pre-touched heap (RSS moves with native memory "
                    + "only); the module's call journal cleared every 100 calls. Sessions: open in the module on "
                    + "the card's slot, and the most ever open at once. The bare query (its sessions closed every "
                    + "16 calls) shows what the JVM and the module take without the library.");
            System.out.println();
            System.out.println("| State | Calls | JVM VmRSS (KiB) | RSS change from start (KiB) | Sessions open on "
                    + "the slot | Most ever open | µs/call in the stretch |");
            System.out.println("|---|---:|---:|---:|---:|---:|---:|");
        }
        if (etat != Etat.PUBLIC) hote.assistantAuthentification();
        ModuleP11Test.journalEfface();
        System.gc();
        long depart = rssKo();
        System.out.printf("| %s | 0 | %,d | 0 | %d | %d | |%n", etat.texte, depart,
                ModuleP11Test.sessionsOuvertes(lecteur), ModuleP11Test.maxSessionsOuvertes());
        long fautes = 0;
        int faits = 0;
        for (int palier : paliers) {
            long t0 = System.nanoTime();
            fautes += appels(hote, etat, faits, palier);
            double parAppel = (System.nanoTime() - t0) / (double) (palier - faits);
            faits = palier;
            System.gc();
            long rss = rssKo();
            System.out.printf("| %s | %,d | %,d | %+,d | %d | %d | %s |%n", etat.texte, palier, rss, rss - depart,
                    ModuleP11Test.sessionsOuvertes(lecteur), ModuleP11Test.maxSessionsOuvertes(), Stat.us(parAppel));
        }
        ModuleP11Test.journalEfface();
        if (etat == Etat.NU) Nu.oublie();
        if (fautes != 0 || hote.imprevus != 0) {
            System.out.println();
            System.out.println("FAULTS: " + fautes + " calls ended otherwise than expected, " + hote.imprevus
                    + " unexpected prompts");
            System.exit(1);
        }
    }
}
