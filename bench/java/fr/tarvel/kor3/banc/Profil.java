package fr.tarvel.kor3.banc;

/**
 * A loop for a profiler: the PKCS11Exception made from native code as the
 * library makes it (FindClass, GetMethodID, NewObject), 3,000,000 times.
 *   perf record -g java ... fr.tarvel.kor3.banc.Banc profil-exception
 */
final class Profil {
    private Profil() {}

    static void exception(Config config) {
        config.chargeNu();
        long fautes = 0;
        long t0 = System.nanoTime();
        for (int i = 0; i < 3_000_000; i++) fautes += Nu.construit(Mesures.CKR_TS_AUTHENTIFICATION_REQUISE);
        System.out.printf("%.3f µs per exception made; %d failures%n", (System.nanoTime() - t0) / 3e9, fautes);
        Nu.oublie();
    }
}
