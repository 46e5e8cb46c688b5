package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Long use: the JVM's resident memory and the sessions left open in the test
 * module after 1,000, 10,000 and 100,000 etatConnexionCarte calls, logged in
 * and not. The JVM runs with a fixed, pre-touched heap so that its RSS moves
 * only with native memory. The module's call journal, a test instrument that
 * grows with every call, is cleared every 1,000 calls.
 */
final class Memoire {
    private Memoire() {}

    static long rssKo() throws IOException {
        for (String ligne : Files.readAllLines(Path.of("/proc/self/status"))) {
            if (ligne.startsWith("VmRSS:")) return Long.parseLong(ligne.replaceAll("[^0-9]", ""));
        }
        return -1;
    }

    private static long appels(HoteBanc hote, int n, long attendu) {
        long fautes = 0;
        for (int i = 0; i < n; i++) {
            long rv = 0;
            try {
                hote.etatConnexionCarte();
            } catch (PKCS11Exception e) {
                rv = e.getErrorCode();
            }
            if (rv != attendu) fautes++;
            if (i % 1000 == 999) ModuleP11Test.journalEfface();
        }
        return fautes;
    }

    static void lance(Config config) throws Exception {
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

        int[] paliers = config.rapide ? new int[] {1000, 10_000} : new int[] {1000, 10_000, 100_000};
        System.out.println("### Long use: etatConnexionCarte on the test module");
        System.out.println();
        System.out.println("JVM with a fixed pre-touched heap (RSS moves with native memory only); module journal "
                + "cleared every 1,000 calls. Sessions: open in the module on the card's slot, and the most "
                + "ever open at once.");
        System.out.println();
        System.out.println("| State | Calls | JVM VmRSS (KiB) | RSS change from start (KiB) | Sessions open on the "
                + "slot | Most ever open | µs/call in the stretch |");
        System.out.println("|---|---:|---:|---:|---:|---:|---:|");
        long fautes = 0;
        for (boolean connecte : new boolean[] {true, false}) {
            // A pulled card closes every session and ends the login: each state starts clean.
            ModuleP11Test.retireCarte(carte);
            ModuleP11Test.insereCarte(carte, lecteur);
            if (connecte) {
                hote.assistantAuthentification();
            }
            ModuleP11Test.journalEfface();
            long attendu = connecte ? 0 : Mesures.CKR_TS_AUTHENTIFICATION_REQUISE;
            String etat = connecte ? "logged in (normal return)" : "not logged in (PKCS11Exception)";
            System.gc();
            long depart = rssKo();
            System.out.printf("| %s | 0 | %,d | 0 | %d | %d | |%n", etat, depart,
                    ModuleP11Test.sessionsOuvertes(lecteur), ModuleP11Test.maxSessionsOuvertes());
            int faits = 0;
            for (int palier : paliers) {
                long t0 = System.nanoTime();
                fautes += appels(hote, palier - faits, attendu);
                long t1 = System.nanoTime();
                double parAppel = (t1 - t0) / (double) (palier - faits);
                faits = palier;
                System.gc();
                long rss = rssKo();
                System.out.printf("| %s | %,d | %,d | %+,d | %d | %d | %s |%n", etat, palier, rss, rss - depart,
                        ModuleP11Test.sessionsOuvertes(lecteur), ModuleP11Test.maxSessionsOuvertes(),
                        Stat.us(parAppel));
            }
        }
        ModuleP11Test.journalEfface();
        if (fautes != 0 || hote.imprevus != 0) {
            System.out.println();
            System.out.println("FAULTS: " + fautes + " calls ended otherwise than expected, " + hote.imprevus
                    + " unexpected prompts");
            System.exit(1);
        }
    }
}
