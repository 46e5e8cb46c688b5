package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.test.carte.PileCarte;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import fr.tarvel.kor3.test.jni.Scenario.Reponse;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;

/**
 * Tests of the library on a real card stack run by the pilot (pile_carte.py):
 * the JVM and the pilot share private namespaces (espace_prive.py), so the
 * services are this JVM's alone. Each test host follows a script, as in the
 * other JVM tests; what the user sees (prompts with their messages, the
 * result) is also printed as one line per step, for the scenario table.
 */
abstract class BaseCarte {
    static PileCarte pile;
    Scenario scenario;
    HoteScripte hote;
    private final List<String> trace = new ArrayList<>();

    static PileCarte demarrePile() {
        Banc.chargeBibliotheque();
        return PileCarte.demarre(Path.of(Banc.chemin("tsnative.carte.pilote")),
                Path.of(Banc.chemin("tsnative.carte.dossier")));
    }

    @AfterAll
    static void arretePile() {
        if (pile != null) {
            pile.close();
            pile = null;
        }
    }

    void nouveauScenario() {
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
        trace.clear();
    }

    @AfterEach
    void toutesLesReponsesServies() {
        assertEquals(List.of(), scenario.inattendus, "invites sans reponse prevue");
        assertEquals(Map.of(), scenario.reponsesRestantes(), "reponses non demandees");
    }

    /** Connects and initialises the library on a module, once for the JVM. */
    static void connecte(String module) throws Exception {
        HoteScripte h = new HoteScripte(new Scenario());
        h.connecte(module);
        h.initialiseLibrairie();
    }

    // ---- What the user saw, for the report ----

    /** Runs an operation, records the prompts and the outcome, and prints them as one line. */
    void raconte(String module, String histoire, Banc.Operation operation) throws PKCS11Exception {
        String issue = "succes";
        try {
            operation.lance();
        } catch (PKCS11Exception e) {
            issue = Banc.nomResultat(e.getErrorCode());
            throw e;
        } finally {
            StringBuilder ligne = new StringBuilder("SCENARIO | ").append(module).append(" | ").append(histoire)
                    .append(" |");
            for (Appel a : scenario.appels) {
                ligne.append(' ').append(decrit(a)).append(';');
            }
            ligne.append(" => ").append(issue);
            System.out.println(ligne);
        }
    }

    private static String decrit(Appel a) {
        switch (a.methode()) {
            case "demandeSaisieCodePorteur":
                return "code(" + Banc.nomMessage(a.messages()[0]) + ", " + Banc.nomMessage(a.messages()[1]) + ")";
            case "demandeRecyclageCodePorteur":
                return "deblocage(" + Banc.nomMessage(a.messages()[0]) + ", " + Banc.nomMessage(a.messages()[2]) + ")";
            case "demandeActionLecteurCarte":
                return "action " + a.action();
            default:
                return a.methode().replace("demande", "");
        }
    }

    // ---- Answers that act on the stack ----

    /**
     * OpenSC answers C_GetSlotInfo from a cache for one second after an earlier
     * call on the same slot; a removal right after such a call would not show
     * yet. The removal answers wait that long, as a user takes longer anyway.
     */
    static final long CACHE_OPENSC_MS = 1100;

    static Reponse apresAction(Runnable action, Reponse reponse) {
        return Scenario.apres(() -> {
            action.run();
            dort(CACHE_OPENSC_MS);
        }, reponse);
    }

    static void dort(long ms) {
        try {
            Thread.sleep(ms);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        }
    }

    // ---- The card's state file ----

    /** A field of the card's state, as the card keeps it (counters, PIN, value). */
    static String champCarte(String carte, String expression) {
        try {
            String json = Files.readString(pile.dossier().resolve(carte + ".json"), StandardCharsets.UTF_8);
            Matcher m = Pattern.compile(expression).matcher(json);
            if (!m.find()) {
                throw new AssertionError("etat de la carte " + carte + " sans " + expression);
            }
            return m.group(1);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** Tries left of the user PIN (reference 1) or of the unblocking code (2). */
    static int essaisRestants(String carte, int reference) {
        return Integer.parseInt(champCarte(carte,
                "\"" + reference + "\": \\{\"valeur\": \"[^\"]*\", \"essaisMax\": \\d+, \"essaisRestants\": (\\d+)"));
    }

    static boolean codePorteurEst(String carte, String code) {
        return champCarte(carte, "\"1\": \\{\"valeur\": \"([^\"]*)\"").equals(code);
    }

    static String korData(String carte) {
        return champCarte(carte, "\"korData\": \"([0-9a-f]*)\"");
    }
}
