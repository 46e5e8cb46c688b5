package fr.tarvel.kor3.exemple.paquets;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Locale;
import java.util.Map;

/**
 * Writes the table of result codes that the packages ship: every code the
 * reference host knows, with its name and the host's own text for it, so the
 * table never says other than what the host shows.
 * Usage: TableCodesRetour VERSION FICHIER
 */
public final class TableCodesRetour {

    private TableCodesRetour() {
    }

    public static void main(String[] arguments) throws IOException {
        if (arguments.length != 2) {
            System.err.println("usage : TableCodesRetour VERSION FICHIER");
            System.exit(2);
        }
        Textes textes = new Textes(Locale.ROOT);
        StringBuilder table = new StringBuilder();
        table.append("# tsnative ").append(arguments[0]).append(" : codes de résultat\n\n");
        table.append("Un échec d'une méthode native arrive en Java comme\n");
        table.append("`iaik.pkcs.pkcs11.wrapper.PKCS11Exception` ; `getErrorCode()` donne son code.\n");
        table.append("Les codes inférieurs à 0x80000000 sont ceux de PKCS#11, rendus par le module ;\n");
        table.append("ceux de la librairie commencent à 0x80000001.\n\n");
        table.append("| Code | Nom | Signification |\n");
        table.append("|---|---|---|\n");
        for (Map.Entry<Long, String> code : CodesRetour.tous().entrySet()) {
            String cle = Textes.cleResultat(code.getKey());
            String texte = textes.texte(textes.connait(cle) ? cle : "resultat.inconnu");
            table.append(String.format("| 0x%08X | %s | %s |%n", code.getKey(), code.getValue(), texte));
        }
        Files.writeString(Path.of(arguments[1]), table, StandardCharsets.UTF_8);
    }
}
