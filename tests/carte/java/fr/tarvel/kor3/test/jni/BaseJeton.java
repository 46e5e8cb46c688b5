package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.test.carte.PileCarte;
import java.nio.file.Path;
import java.util.Map;
import java.util.Properties;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.TestInfo;

/**
 * A token the pilot provisions afresh (opencryptoki's soft token, the TPM's):
 * its user PIN and SO PIN are the build's (jetons-codes.properties, shared
 * with the check that no process has one on its command line), and it holds
 * a private, modifiable KOR_DATA object. The tests of one token make one
 * story: its counters and codes carry from one step to the next. The library
 * reaches the token through pkcs11-spy, which counts the sessions it leaves
 * open: at most one per slot after each test.
 */
abstract class BaseJeton extends BaseCarte {
    static final String CODE_FAUX = "999999";
    static String codePorteur;
    static String codeSo;
    static String module;

    /** Starts the pilot, has it provision the token of `service`, and connects the library to its module. */
    static void demarreJeton(String service, String proprieteModule, byte[] valeur) throws Exception {
        pile = demarrePile();
        Properties codes = Banc.proprietes("tsnative.jetons.codes");
        codePorteur = codes.getProperty("codePorteur");
        codeSo = codes.getProperty("codeDeblocage");
        module = Banc.chemin(proprieteModule);
        pile.commande(service, module, "TSNATIVE", codeSo, codePorteur, PileCarte.hex(valeur));
        // PKCS11SPY names the module behind the spy (the build sets it).
        espion = new EspionSessions(Path.of(System.getenv("PKCS11SPY_OUTPUT")));
        connecte(Banc.chemin("tsnative.espion"));
        nomJeton = service;
    }

    private static EspionSessions espion;
    private static String nomJeton;

    @BeforeEach
    void scenarioNeuf() {
        nouveauScenario();
    }

    @AfterEach
    void auPlusUneSessionParSlot(TestInfo test) {
        Map<Long, Integer> ouvertes = espion.ouvertesParSlot();
        System.out.println("SESSIONS | " + nomJeton + " | " + test.getDisplayName() + " | ouvertes par slot "
                + ouvertes + " | ouvertures depuis le debut " + espion.nbOuvertures());
        ouvertes.forEach((slot, n) -> assertTrue(n <= 1, n + " sessions ouvertes sur le slot " + slot));
    }
}
