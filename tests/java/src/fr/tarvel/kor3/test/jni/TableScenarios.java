package fr.tarvel.kor3.test.jni;

import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;

/**
 * The scenario table (tests/scenarios/scenarios.txt), read as its header
 * describes it: one scenario a block, its steps in order, each call with the
 * answers of its prompts. The C++ runners read the same file
 * (tests/scenarios/scenarios.h).
 */
final class TableScenarios {
    private TableScenarios() {}

    /** One step: its line, its first word, the words after it. */
    record Etape(int ligne, String mot, List<String> mots, List<Invite> invites) {
        String mot(int i) {
            return i < mots.size() ? mots.get(i) : null;
        }
    }

    /** One answer of a call: the prompt's kind and answer, the steps done first, what the prompt must show. */
    record Invite(int ligne, String genre, List<String> reponse, List<List<String>> gestes, List<String> attendu) {}

    record ScenarioTable(String nom, int ligne, Set<String> lits, Set<String> couches, boolean vide,
            List<Etape> etapes) {
        boolean pour(String lit, String couche) {
            return lits.contains(lit) && (couches.isEmpty() || couches.contains(couche));
        }
    }

    static List<ScenarioTable> lit(Path fichier) {
        try {
            return analyse(Files.readAllLines(fichier, StandardCharsets.UTF_8), fichier.toString());
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    static List<ScenarioTable> analyse(List<String> lignes, String source) {
        List<ScenarioTable> scenarios = new ArrayList<>();
        String nom = null;
        int debut = 0;
        Set<String> lits = Set.of("module");
        Set<String> couches = Set.of();
        boolean vide = false;
        List<Etape> etapes = new ArrayList<>();
        for (int i = 0; i < lignes.size(); i++) {
            List<String> mots = mots(lignes.get(i), source, i + 1);
            if (mots.isEmpty()) continue;
            String mot = mots.get(0);
            List<String> reste = mots.subList(1, mots.size());
            if (mot.equals("scenario")) {
                if (nom != null) scenarios.add(new ScenarioTable(nom, debut, lits, couches, vide, etapes));
                if (reste.size() != 1) throw erreur(source, i + 1, "scenario NOM");
                nom = reste.get(0);
                debut = i + 1;
                lits = Set.of("module");
                couches = Set.of();
                vide = false;
                etapes = new ArrayList<>();
                continue;
            }
            if (nom == null) throw erreur(source, i + 1, "une etape hors scenario");
            switch (mot) {
                case "lits" -> lits = Set.copyOf(reste);
                case "couches" -> couches = Set.copyOf(reste);
                case "vide" -> vide = true;
                case "invite" -> {
                    if (etapes.isEmpty() || !etapes.get(etapes.size() - 1).mot().equals("appel")) {
                        throw erreur(source, i + 1, "une invite sans appel avant elle");
                    }
                    etapes.get(etapes.size() - 1).invites().add(invite(reste, source, i + 1));
                }
                default -> etapes.add(new Etape(i + 1, mot, List.copyOf(reste), new ArrayList<>()));
            }
        }
        if (nom != null) scenarios.add(new ScenarioTable(nom, debut, lits, couches, vide, etapes));
        return Collections.unmodifiableList(scenarios);
    }

    private static Invite invite(List<String> mots, String source, int ligne) {
        int apres = mots.indexOf("apres");
        int attend = mots.indexOf("attend");
        int finReponse = apres >= 0 ? apres : attend >= 0 ? attend : mots.size();
        if (finReponse == 0) throw erreur(source, ligne, "invite GENRE ...");
        List<List<String>> gestes = new ArrayList<>();
        if (apres >= 0) {
            List<String> geste = new ArrayList<>();
            for (String m : mots.subList(apres + 1, attend >= 0 ? attend : mots.size())) {
                if (m.equals("puis")) {
                    gestes.add(geste);
                    geste = new ArrayList<>();
                } else {
                    geste.add(m);
                }
            }
            gestes.add(geste);
        }
        List<String> attendu = attend >= 0 ? List.copyOf(mots.subList(attend + 1, mots.size())) : List.of();
        return new Invite(ligne, mots.get(0), List.copyOf(mots.subList(1, finReponse)), gestes, attendu);
    }

    /** The words of a line: blank-separated, "quoted" words kept whole (quotes off), from # on a comment. */
    static List<String> mots(String ligne, String source, int numero) {
        List<String> mots = new ArrayList<>();
        int i = 0;
        while (i < ligne.length()) {
            char c = ligne.charAt(i);
            if (Character.isWhitespace(c)) {
                i++;
            } else if (c == '#') {
                break;
            } else if (c == '"') {
                int fin = ligne.indexOf('"', i + 1);
                if (fin < 0) throw erreur(source, numero, "guillemet non ferme");
                // Kept with a mark, so that a literal is never taken for a keyword.
                mots.add("\"" + ligne.substring(i + 1, fin));
                i = fin + 1;
            } else {
                int fin = i;
                while (fin < ligne.length() && !Character.isWhitespace(ligne.charAt(fin))) fin++;
                mots.add(ligne.substring(i, fin));
                i = fin;
            }
        }
        return mots;
    }

    static IllegalArgumentException erreur(String source, int ligne, String quoi) {
        return new IllegalArgumentException(source + ":" + ligne + ": " + quoi);
    }
}
