package fr.tarvel.kor3.banc;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

/**
 * The figures of one JVM run, one record a line (kind, then fields, separated
 * by tabs), so that the report can put the runs of every size side by side:
 * SoftHSM2 needs one JVM per token count, since the library never finalises
 * the module and SoftHSM2 reads its tokens at C_Initialize. Numbers are
 * written in Java's own locale-free form.
 */
final class Resultats {
    private final Path fichier;

    Resultats(Config config) {
        if (config.resultats.isEmpty()) throw new IllegalStateException("propriete systeme banc.resultats absente");
        this.fichier = Path.of(config.resultats);
    }

    void ecris(String type, Object... champs) {
        StringBuilder ligne = new StringBuilder(type);
        for (Object c : champs) {
            String texte = String.valueOf(c);
            if (texte.indexOf('\t') >= 0 || texte.indexOf('\n') >= 0) {
                throw new IllegalArgumentException("champ avec tabulation ou fin de ligne: " + texte);
            }
            ligne.append('\t').append(texte);
        }
        ligne.append('\n');
        try {
            Files.writeString(fichier, ligne, StandardCharsets.UTF_8, StandardOpenOption.CREATE,
                    StandardOpenOption.APPEND);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Every record of the files of a folder, files in name order, lines in file order. */
    static List<String[]> lis(Path dossier) throws IOException {
        List<Path> fichiers;
        try (Stream<Path> s = Files.list(dossier)) {
            fichiers = s.filter(f -> f.getFileName().toString().endsWith(".tsv")).sorted().toList();
        }
        List<String[]> enregistrements = new ArrayList<>();
        for (Path f : fichiers) {
            for (String ligne : Files.readAllLines(f, StandardCharsets.UTF_8)) {
                if (!ligne.isEmpty()) enregistrements.add(ligne.split("\t", -1));
            }
        }
        return enregistrements;
    }
}
