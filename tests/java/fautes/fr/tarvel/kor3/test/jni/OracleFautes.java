package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.test.jni.BancFautes.Operation;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The fault sweep's oracle, as its C++ header has it (tests/fautes/oracle_fautes.h,
 * printed at build time by ecrit_oracle into the file that property
 * tsnative.fautes.oracle names): the results injected, the results each
 * operation may give of its own, the functions whose result is never handed
 * on, and the operations whose slot counts only refresh the module's readers.
 */
final class OracleFautes {
    final long[] injectes;
    private final Map<String, Set<Long>> propres = new HashMap<>();
    private final Set<String> jamaisTransmises = new HashSet<>();
    private final Set<String> relectures = new HashSet<>();

    private OracleFautes(List<String> lignes) {
        List<Long> injecte = new ArrayList<>();
        for (String ligne : lignes) {
            if (ligne.isBlank() || ligne.startsWith("#")) continue;
            String[] mots = ligne.trim().split("\\s+");
            switch (mots[0]) {
                case "injecte" -> {
                    for (int i = 1; i < mots.length; i++) injecte.add(Long.decode(mots[i]));
                }
                case "propres" -> {
                    Set<Long> codes = new HashSet<>();
                    for (int i = 2; i < mots.length; i++) codes.add(Long.decode(mots[i]));
                    propres.put(mots[1], codes);
                }
                case "jamais_transmise" -> jamaisTransmises.add(mots[1]);
                case "relecture" -> relectures.add(mots[1]);
                case "surmontable" -> { }
                default -> throw new IllegalStateException("oracle: ligne inconnue: " + ligne);
            }
        }
        injectes = injecte.stream().mapToLong(Long::longValue).toArray();
        if (injectes.length == 0 || propres.size() != Operation.values().length) {
            throw new IllegalStateException("oracle incomplet: " + lignes);
        }
    }

    static OracleFautes charge() {
        Path fichier = Path.of(Banc.chemin("tsnative.fautes.oracle"));
        try {
            return new OracleFautes(Files.readAllLines(fichier, StandardCharsets.UTF_8));
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Results the operation may give of its own. */
    Set<Long> propres(Operation op) {
        return propres.get(op.nomNatif());
    }

    /** Whether a failure injected at that call may reach Java as it is. */
    boolean transmissible(Operation op, String fonction, boolean listeNulle) {
        if (jamaisTransmises.contains(fonction)) return false;
        return !(relectures.contains(op.nomNatif()) && fonction.equals("C_GetSlotList") && listeNulle);
    }
}
