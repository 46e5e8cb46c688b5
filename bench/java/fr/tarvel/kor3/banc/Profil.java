package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;

/**
 * Loops for a profiler:
 *   profil-exception    the PKCS11Exception made from native code as the
 *                       library makes it (FindClass, GetMethodID, NewObject),
 *                       3,000,000 times;
 *   profil-etat-public  etatConnexionCarte through the library on SoftHSM2
 *                       with nobody logged in (every call ends in the
 *                       exception), 20,000 times: the exception in the course
 *                       of a procedure rather than in a loop of its own.
 *   perf record -e cpu-clock -g java ... fr.tarvel.kor3.banc.Banc profil-...
 */
final class Profil {
    private Profil() {}

    static void exception(Config config) {
        config.chargeNu();
        long fautes = 0;
        long t0 = System.nanoTime();
        for (int i = 0; i < 3_000_000; i++) fautes += Nu.construit(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE);
        System.out.printf("%.3f µs per exception made; %d failures%n", (System.nanoTime() - t0) / 3e9, fautes);
        Nu.oublie();
    }

    static void etatPublic(Config config) throws PKCS11Exception {
        System.load(config.bibliotheque);
        HoteBanc hote = config.hote();
        hote.connecte(config.softhsm);
        hote.initialiseLibrairie();
        long fautes = 0;
        long t0 = System.nanoTime();
        for (int i = 0; i < 20_000; i++) {
            try {
                hote.etatConnexionCarte();
                fautes++;
            } catch (PKCS11Exception e) {
                if (e.getErrorCode() != CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE) fautes++;
            }
        }
        System.out.printf("%.1f µs per state query; %d failures%n", (System.nanoTime() - t0) / 2e7, fautes);
    }
}
