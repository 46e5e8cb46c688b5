package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.BancFautes.Issue;
import fr.tarvel.kor3.test.jni.BancFautes.Operation;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.Test;

/**
 * A state query a second for hours, on a module that allows 4 sessions at
 * once: 10,000 etatConnexionCarte calls, then the assistant, the data
 * object's read and one more state query give Java the same results as on a
 * module without a cap, the last query still finds the holder logged in, and
 * the module never holds more than one of the library's sessions between
 * two operations.
 */
@Timeout(120)
class SessionsBorneesJvmTest {
    static final int REQUETES = 10_000;
    static BancFautes banc;

    @BeforeAll
    static void charge() {
        banc = BancFautes.charge();
    }

    /** The codes Java sees for the whole sequence, with the most sessions seen between operations. */
    record Suite(List<Long> codes, long plusDeSessions, byte[] valeur) {}

    static Suite deroule(long plafond) throws Exception {
        banc.prepare(true, true);
        ModuleP11Test.limiteSessions(plafond);
        banc.script();
        List<Long> codes = new ArrayList<>();
        long plus = 0;
        for (int i = 0; i < REQUETES; i++) {
            codes.add(BancFautes.lance(banc.hote, Operation.ETAT).code());
            plus = Math.max(plus, ModuleP11Test.sessionsOuvertes(banc.lecteur));
            if (i % 1000 == 0) ModuleP11Test.journalEfface();
        }
        codes.add(BancFautes.lance(banc.hote, Operation.ASSISTANT).code());
        plus = Math.max(plus, ModuleP11Test.sessionsOuvertes(banc.lecteur));
        Issue lecture = BancFautes.lance(banc.hote, Operation.LECTURE);
        codes.add(lecture.code());
        plus = Math.max(plus, ModuleP11Test.sessionsOuvertes(banc.lecteur));
        codes.add(BancFautes.lance(banc.hote, Operation.ETAT).code());
        plus = Math.max(plus, ModuleP11Test.sessionsOuvertes(banc.lecteur));
        return new Suite(codes, plus, lecture.valeur());
    }

    @Test
    void dixMilleEtatsSousUnPlafondDeQuatreSessions() throws Exception {
        Suite libre = deroule(0);
        Suite plafonnee = deroule(4);
        assertEquals(libre.codes(), plafonnee.codes());
        assertEquals(0L, plafonnee.codes().get(plafonnee.codes().size() - 1), "still logged in");
        assertEquals(List.of(0L), plafonnee.codes().stream().distinct().toList());
        assertArrayEquals(BancFautes.VALEUR, plafonnee.valeur());
        assertEquals(1, plafonnee.plusDeSessions());
        assertEquals(1, ModuleP11Test.carteEtatConnexion(banc.carte));
        assertEquals(List.of(), banc.scenario.appelsDe("demandeSaisieCodePorteur"), "no PIN asked again");
    }
}
