package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.test.jni.Scenario.code;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.test.ModuleP11Test;
import org.junit.jupiter.api.Test;

/**
 * A thousand prompts in one native call. Each request makes several local
 * references; were one left alive per prompt, the JVM run under -Xcheck:jni
 * would report the overflow of the native frame's capacity, and lance-jvm.sh
 * fails the run on that report.
 */
class MilleInvitesTest extends BaseModule {

    @Test
    void milleCodesRefusesPuisLeBon() throws Exception {
        Scenario.Reponse[] reponses = new Scenario.Reponse[1001];
        for (int i = 0; i < 1000; i++) {
            // Too short: refused before C_Login, so the card's counter is not spent.
            reponses[i] = code(i % 2 == 0 ? "12" : "123456789");
        }
        reponses[1000] = code(CODE);
        scenario.repond("demandeSaisieCodePorteur", reponses);
        hote.assistantAuthentification();
        assertEquals(1001, scenario.appels.size());
        assertEquals(1, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }
}
