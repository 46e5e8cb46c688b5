package fr.tarvel.kor3.banc;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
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

    /**
     * In the child: one sample, printed as "ECHANTILLON <load> <binding>
     * <initialisation> <assistant> <result>" (ns).
     */
    static void echantillon(Config config, boolean bibliotheque) throws Exception {
        if (bibliotheque) {
            HoteBanc hote = config.hote();
            long t0 = System.nanoTime();
            System.load(config.bibliotheque);
            long t1 = System.nanoTime();
            long t2 = t1;
            long t3 = t1;
            long rv = 0;
            try {
                hote.connecte(config.softhsm);
                t2 = System.nanoTime();
                hote.initialiseLibrairie();
                t3 = System.nanoTime();
                hote.assistantAuthentification();
            } catch (iaik.pkcs.pkcs11.wrapper.PKCS11Exception e) {
                rv = e.getErrorCode();
            }
            long t4 = System.nanoTime();
            if (hote.imprevus != 0) rv = -1;
            System.out.println("ECHANTILLON " + (t1 - t0) + " " + (t2 - t1) + " " + (t3 - t2) + " " + (t4 - t3) + " "
                    + rv);
        } else {
            Class.forName(Nu.class.getName());
            long t0 = System.nanoTime();
            System.load(config.nu);
            long t1 = System.nanoTime();
            // The answers the library would get from its PIN prompt, at hand before the clock starts.
            Nu.reponses(config.codePorteur, config.codeDeblocage, config.nouvelleValeur);
            long t1b = System.nanoTime();
            long rv = Nu.premierDemarrage(config.softhsm);
            long t4 = System.nanoTime();
            long[] s = Nu.segments();
            Nu.oublie();
            // The JNI transitions in and out of the one native call count with the binding and the assistant.
            System.out.println("ECHANTILLON " + (t1 - t0) + " " + (s[1] - t1b) + " " + (s[2] - s[1]) + " " + (t4 - s[2])
                    + " " + (rv == CodesRetour.CKR_TS_AUTHENTIFIE ? 0 : rv));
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
                long[] v = new long[c.length - 1];
                for (int k = 1; k < c.length; k++) v[k - 1] = Long.parseLong(c[k]);
                return v;
            }
        }
        throw new IllegalStateException("echantillon de demarrage illisible:\n" + texte);
    }

    private static final String[] SEGMENTS = {
        "System.load of the JNI library (libtsnative.so / bench harness), apart",
        "Binding: connecte / dlopen + C_GetFunctionList",
        "Initialisation: initialiseLibrairie / C_Initialize",
        "Assistant: assistantAuthentification (PIN prompt) / its Cryptoki calls and C_Login",
    };

    static void orchestre(Config config) throws Exception {
        int n = config.rapide ? 2 : 24;
        double[][] lib = new double[5][n];
        double[][] nu = new double[5][n];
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
            if (l[4] != 0) fautes.add("library sample " + i + " ended with 0x" + Long.toHexString(l[4]));
            if (b[4] != 0) fautes.add("bare sample " + i + " ended with 0x" + Long.toHexString(b[4]));
            for (int k = 0; k < 4; k++) {
                lib[k][i] = l[k];
                nu[k][i] = b[k];
            }
            lib[4][i] = l[1] + l[2] + l[3];
            nu[4][i] = b[1] + b[2] + b[3];
            ratios[i] = lib[4][i] / nu[4][i];
        }
        Rapport.ouvreTableau("First binding and login of a process (SoftHSM2, one fresh JVM per sample)",
                "Library: connecte + initialiseLibrairie + assistantAuthentification (PIN prompt, "
                + "C_Login). Bare: dlopen + C_GetFunctionList + C_Initialize + the assistant's calls + C_Login, "
                + "in one native call. " + n + " samples of each, alternating; µs. Only a fresh process shows "
                + "this: the library cannot unbind or finalise the module, and a C_Finalize in the bare loop "
                + "alone would time a module start-up that the library's later rounds never make.",
                "| | Library | ± | Bare | ± | Ratio [quartiles] | Library − bare |",
                "|---|---:|---:|---:|---:|---|---:|");
        double[] ecarts = new double[n];
        for (int i = 0; i < n; i++) ecarts[i] = lib[4][i] - nu[4][i];
        System.out.printf("| **Sequence** | %s | %s | %s | %s | %s | %s |%n", Stat.us(Stat.mediane(lib[4])),
                Stat.pourcent(Stat.dispersion(lib[4])), Stat.us(Stat.mediane(nu[4])),
                Stat.pourcent(Stat.dispersion(nu[4])), Stat.ratioQuartiles(ratios), Stat.us(Stat.mediane(ecarts)));
        for (int k = 1; k <= 3; k++) ligne(SEGMENTS[k], lib[k], nu[k]);
        ligne(SEGMENTS[0], lib[0], nu[0]);
        if (!fautes.isEmpty()) {
            System.out.println();
            System.out.println("FAULTS:");
            fautes.forEach(f -> System.out.println("  " + f));
            System.exit(1);
        }
    }

    private static void ligne(String nom, double[] lib, double[] nu) {
        double[] r = new double[lib.length];
        double[] e = new double[lib.length];
        for (int i = 0; i < lib.length; i++) {
            r[i] = lib[i] / nu[i];
            e[i] = lib[i] - nu[i];
        }
        System.out.printf("| %s | %s | %s | %s | %s | %s | %s |%n", nom, Stat.us(Stat.mediane(lib)),
                Stat.pourcent(Stat.dispersion(lib)), Stat.us(Stat.mediane(nu)), Stat.pourcent(Stat.dispersion(nu)),
                Stat.ratioQuartiles(r), Stat.us(Stat.mediane(e)));
    }
}
