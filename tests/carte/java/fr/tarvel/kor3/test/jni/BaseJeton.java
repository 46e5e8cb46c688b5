package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.test.carte.PileCarte;
import java.util.Properties;
import org.junit.jupiter.api.BeforeEach;

/**
 * A token the pilot provisions afresh (opencryptoki's soft token, the TPM's):
 * its user PIN and SO PIN are the build's (jetons-codes.properties, shared
 * with the check that no process has one on its command line), and it holds
 * a private, modifiable KOR_DATA object. The tests of one token make one
 * story: its counters and codes carry from one step to the next.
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
        connecte(module);
    }

    @BeforeEach
    void scenarioNeuf() {
        nouveauScenario();
    }
}
