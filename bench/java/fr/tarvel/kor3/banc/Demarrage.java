package fr.tarvel.kor3.banc;

import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * A process's first binding and login: connecte + initialiseLibrairie + a
 * successful assistantAuthentification, beside dlopen + C_GetFunctionList +
 * C_Initialize + the assistant's calls + C_Login. Only a fresh process shows
 * it: the library cannot be unbound, the module stays loaded and initialised,
 * and a C_Finalize in the bare loop alone would time a module start-up the
 * library's second round never makes. So each sample is a JVM of its own,
 * library and bare alternating; each times, from Java, the loading of its JNI
 * library and then the sequence.
 */
final class Demarrage {
    private Demarrage() {}

    /** In the child: one sample, printed as "ECHANTILLON <load ns> <sequence ns> <result>". */
    static void echantillon(Config config, boolean bibliotheque) throws Exception {
        if (bibliotheque) {
            HoteBanc hote = config.hote();
            long t0 = System.nanoTime();
            System.load(config.bibliotheque);
            long t1 = System.nanoTime();
            long rv = 0;
            try {
                hote.connecte(config.softhsm);
                hote.initialiseLibrairie();
                hote.assistantAuthentification();
            } catch (iaik.pkcs.pkcs11.wrapper.PKCS11Exception e) {
                rv = e.getErrorCode();
            }
            long t2 = System.nanoTime();
            if (hote.imprevus != 0) rv = -1;
            System.out.println("ECHANTILLON " + (t1 - t0) + " " + (t2 - t1) + " " + rv);
        } else {
            long t0 = System.nanoTime();
            config.chargeNu();
            long t1 = System.nanoTime();
            long rv = Nu.premierDemarrage(config.softhsm);
            long t2 = System.nanoTime();
            Nu.oublie();
            // The bare sequence ends as the assistant's flow does: authenticated.
            System.out.println("ECHANTILLON " + (t1 - t0) + " " + (t2 - t1) + " "
                    + (rv == Mesures.CKR_TS_AUTHENTIFIE ? 0 : rv));
        }
    }

    private static long[] lanceFils(boolean bibliotheque) throws IOException, InterruptedException {
        List<String> commande = new ArrayList<>();
        commande.add(ProcessHandle.current().info().command().orElse("java"));
        for (String p : new String[] {"banc.bibliotheque", "banc.nu", "banc.espion", "banc.module", "banc.softhsm",
                "banc.codes"}) {
            commande.add("-D" + p + "=" + System.getProperty(p));
        }
        commande.add("-cp");
        commande.add(System.getProperty("java.class.path"));
        commande.add(Banc.class.getName());
        commande.add(bibliotheque ? "demarrage-bibliotheque" : "demarrage-nu");
        Process fils = new ProcessBuilder(commande).redirectErrorStream(true).start();
        ByteArrayOutputStream sortie = new ByteArrayOutputStream();
        fils.getInputStream().transferTo(sortie);
        if (!fils.waitFor(60, TimeUnit.SECONDS)) {
            fils.destroyForcibly();
            throw new IllegalStateException("echantillon de demarrage trop long");
        }
        String texte = sortie.toString(StandardCharsets.UTF_8);
        for (String ligne : texte.split("\n")) {
            if (ligne.startsWith("ECHANTILLON ")) {
                String[] c = ligne.trim().split(" ");
                return new long[] {Long.parseLong(c[1]), Long.parseLong(c[2]), Long.parseLong(c[3])};
            }
        }
        throw new IllegalStateException("echantillon de demarrage illisible:\n" + texte);
    }

    static void orchestre(Config config) throws Exception {
        int n = config.rapide ? 2 : 12;
        double[] chargeLib = new double[n];
        double[] seqLib = new double[n];
        double[] chargeNu = new double[n];
        double[] seqNu = new double[n];
        double[] ratios = new double[n];
        List<String> fautes = new ArrayList<>();
        for (int i = 0; i < n; i++) {
            long[] l;
            long[] b;
            if (i % 2 == 0) {
                l = lanceFils(true);
                b = lanceFils(false);
            } else {
                b = lanceFils(false);
                l = lanceFils(true);
            }
            if (l[2] != 0) fautes.add("library sample " + i + " ended with 0x" + Long.toHexString(l[2]));
            if (b[2] != 0) fautes.add("bare sample " + i + " ended with 0x" + Long.toHexString(b[2]));
            chargeLib[i] = l[0];
            seqLib[i] = l[1];
            chargeNu[i] = b[0];
            seqNu[i] = b[1];
            ratios[i] = seqLib[i] / seqNu[i];
        }
        System.out.println("### First binding and login of a process (SoftHSM2, one fresh JVM per sample)");
        System.out.println();
        System.out.println("Library: connecte + initialiseLibrairie + assistantAuthentification (PIN prompt, "
                + "C_Login). Bare: dlopen + C_GetFunctionList + C_Initialize + the assistant's calls + C_Login. "
                + n + " samples of each, alternating; µs.");
        System.out.println();
        System.out.println("| | Library | ± | Bare | ± | Ratio [quartiles] |");
        System.out.println("|---|---:|---:|---:|---:|---|");
        System.out.printf("| Sequence | %s | %s | %s | %s | %s |%n", Stat.us(Stat.mediane(seqLib)),
                Stat.pourcent(Stat.dispersion(seqLib)), Stat.us(Stat.mediane(seqNu)),
                Stat.pourcent(Stat.dispersion(seqNu)), Stat.ratioQuartiles(ratios));
        System.out.printf("| System.load of the JNI library (libtsnative.so / bench harness), apart | %s | %s | %s "
                + "| %s | |%n", Stat.us(Stat.mediane(chargeLib)), Stat.pourcent(Stat.dispersion(chargeLib)),
                Stat.us(Stat.mediane(chargeNu)), Stat.pourcent(Stat.dispersion(chargeNu)));
        if (!fautes.isEmpty()) {
            System.out.println();
            System.out.println("FAULTS:");
            fautes.forEach(f -> System.out.println("  " + f));
            System.exit(1);
        }
    }
}
