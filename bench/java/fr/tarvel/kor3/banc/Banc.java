package fr.tarvel.kor3.banc;

/**
 * Entry point of the benchmark's JVM runs: "mesure-softhsm" (each native
 * method beside its bare sequence on SoftHSM2, one JVM per token count),
 * "mesure-module" (the removals and the state query on the test module,
 * readers added size after size), "demarrage" (a process's first binding and
 * login, one child JVM per sample), "memoire-connecte", "memoire-public" and
 * "memoire-nu" (RSS and sessions over long use, one JVM each), "rapport" (the
 * tables and the plots' data from the figures of the runs before),
 * "profil-exception" and "profil-etat-public" (loops to run under perf).
 */
public final class Banc {
    private Banc() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: Banc mesure-softhsm | mesure-module | demarrage | memoire-connecte"
                    + " | memoire-public | memoire-nu | rapport | profil-exception | profil-etat-public");
            System.exit(2);
        }
        if (args[0].equals("rapport")) {
            Rapport.lance();
            return;
        }
        Config config = new Config();
        switch (args[0]) {
            case "mesure-softhsm" -> new Mesures(config).lanceSoftHsm();
            case "mesure-module" -> new Mesures(config).lanceModule();
            case "demarrage" -> Demarrage.orchestre(config);
            case "demarrage-bibliotheque" -> Demarrage.echantillon(config, true);
            case "demarrage-nu" -> Demarrage.echantillon(config, false);
            case "memoire-connecte" -> Memoire.lance(config, Memoire.Etat.CONNECTE);
            case "memoire-public" -> Memoire.lance(config, Memoire.Etat.PUBLIC);
            case "memoire-nu" -> Memoire.lance(config, Memoire.Etat.NU);
            case "profil-exception" -> Profil.exception(config);
            case "profil-etat-public" -> Profil.etatPublic(config);
            default -> {
                System.err.println("mode inconnu: " + args[0]);
                System.exit(2);
            }
        }
    }
}
