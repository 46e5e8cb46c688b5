package fr.tarvel.kor3.banc;

import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Objects;
import java.util.Properties;

/**
 * What the runner hands over as system properties: paths of the libraries and
 * modules, the codes file (codes never travel on a command line), the run's
 * length, the size measured (tokens on SoftHSM2, readers on the test module)
 * and the file the run's figures go to.
 */
final class Config {
    final String bibliotheque = chemin("banc.bibliotheque");
    final String nu = chemin("banc.nu");
    final String espion = chemin("banc.espion");
    final String moduleTest = chemin("banc.module");
    final String softhsm = chemin("banc.softhsm");
    final boolean rapide = Boolean.getBoolean("banc.rapide");
    /** Initialised tokens of the SoftHSM2 configuration in use, or readers made on the test module. */
    final int taille = Integer.getInteger("banc.taille", 1);
    /** The sizes of the test module's run, ascending: "1,8,32". */
    final int[] tailles = tailles(System.getProperty("banc.tailles", "1"));
    /** Whether this SoftHSM2 run also times what does not depend on the size (pieces, long runs). */
    final boolean extras = Boolean.getBoolean("banc.extras");
    /** Where the run's figures are written (one record a line), for the report. */
    final String resultats = System.getProperty("banc.resultats", "");
    final char[] codePorteur;
    final char[] codeDeblocage;
    final byte[] nouvelleValeur = "Valeur ecrite par le banc".getBytes(StandardCharsets.ISO_8859_1);

    Config() {
        Properties p = new Properties();
        try (Reader r = Files.newBufferedReader(Path.of(chemin("banc.codes")), StandardCharsets.UTF_8)) {
            p.load(r);
        } catch (IOException e) {
            throw new IllegalStateException("fichier des codes illisible", e);
        }
        codePorteur = Objects.requireNonNull(p.getProperty("codePorteur"), "codePorteur").toCharArray();
        codeDeblocage = Objects.requireNonNull(p.getProperty("codeDeblocage"), "codeDeblocage").toCharArray();
    }

    static int[] tailles(String texte) {
        String[] champs = texte.split(",");
        int[] t = new int[champs.length];
        for (int i = 0; i < champs.length; i++) t[i] = Integer.parseInt(champs[i].trim());
        return t;
    }

    static String chemin(String propriete) {
        return Objects.requireNonNull(System.getProperty(propriete), "propriete systeme " + propriete + " absente");
    }

    HoteBanc hote() {
        return new HoteBanc(codePorteur, codeDeblocage, nouvelleValeur);
    }

    /** The bare harness, with the same answers as the host. */
    void chargeNu() {
        System.load(nu);
        Nu.reponses(codePorteur, codeDeblocage, nouvelleValeur);
    }
}
