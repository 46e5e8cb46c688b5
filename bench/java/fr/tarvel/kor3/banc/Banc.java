package fr.tarvel.kor3.banc;

/**
 * Entry point of the benchmark's JVM runs: "mesure" (each native method beside
 * its bare sequence), "demarrage" (a process's first binding and login, one
 * child JVM per sample), "memoire-connecte", "memoire-public" and "memoire-nu"
 * (RSS and sessions over long use, one JVM each), "profil-exception" (a loop
 * to run under perf).
 */
public final class Banc {
    private Banc() {}

    public static void main(String[] args) throws Exception {
        if (args.length != 1) {
            System.err.println("usage: Banc mesure | demarrage | memoire-connecte | memoire-public | memoire-nu"
                    + " | profil-exception");
            System.exit(2);
        }
        Config config = new Config();
        switch (args[0]) {
            case "mesure" -> new Mesures(config).lance();
            case "demarrage" -> Demarrage.orchestre(config);
            case "demarrage-bibliotheque" -> Demarrage.echantillon(config, true);
            case "demarrage-nu" -> Demarrage.echantillon(config, false);
            case "memoire-connecte" -> Memoire.lance(config, Memoire.Etat.CONNECTE);
            case "memoire-public" -> Memoire.lance(config, Memoire.Etat.PUBLIC);
            case "memoire-nu" -> Memoire.lance(config, Memoire.Etat.NU);
            case "profil-exception" -> Profil.exception(config);
            default -> {
                System.err.println("mode inconnu: " + args[0]);
                System.exit(2);
            }
        }
    }
}
