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
 * modules, the codes file (codes never travel on a command line) and the run's
 * size.
 */
final class Config {
    final String bibliotheque = chemin("banc.bibliotheque");
    final String nu = chemin("banc.nu");
    final String espion = chemin("banc.espion");
    final String moduleTest = chemin("banc.module");
    final String softhsm = chemin("banc.softhsm");
    final boolean rapide = Boolean.getBoolean("banc.rapide");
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
