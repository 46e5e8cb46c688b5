package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_SAISIE_ABANDONNEE;
import static fr.tarvel.kor3.test.jni.Scenario.apres;
import static fr.tarvel.kor3.test.jni.Scenario.brut;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.test.AppelJournal;
import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/**
 * The card operations through the JVM, on the test module: what only a real
 * JVM shows (its arrays, its strings, its objects' methods). The stories are
 * rows of tests/scenarios/scenarios.txt (ScenariosTest).
 */
class OperationsCarteTest extends BaseModule {

    private static final long CKU_USER = 1;

    // ---- State (the stories are rows of the scenario table) ----

    @Test
    void operationSurModuleNonInitialise_codeDuModule() throws Exception {
        ModuleP11Test.reinitialise();
        Banc.echoueAvec(CodesRetour.CKR_CRYPTOKI_NOT_INITIALIZED, hote::etatConnexionCarte);
    }

    // ---- Conversions, as a real JVM hands the arrays over ----

    @Test
    void codeTape_unOctetParCaractere_auDelaDeU00FFRefuse() throws Exception {
        // U+0000 ends the text ("12", too short); U+0131..U+0134 have no byte
        // of their own: refused, not narrowed to "1234"; then the right PIN.
        scenario.repond("demandeSaisieCodePorteur", code("12\u0000" + "34"), code("\u0131\u0132\u0133\u0134"),
                code(CODE));
        hote.assistantAuthentification();
        assertEquals(MessagesTS.MSG_TS_CODE_LONGUEUR_INCORRECTE, scenario.appels.get(1).messages()[1]);
        assertEquals(MessagesTS.MSG_TS_CODE_INVALIDE, scenario.appels.get(2).messages()[1]);
        List<AppelJournal> logins = ModuleP11Test.journal(ModuleP11Test.C_Login);
        assertEquals(1, logins.size());
        assertEquals(4, logins.get(0).longueurCode);
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void numeroSerie_octetsSansSigne() throws Exception {
        byte[] brut = new byte[16];
        java.util.Arrays.fill(brut, (byte) ' ');
        brut[0] = (byte) 0xE9;
        brut[1] = (byte) 0xFF;
        brut[2] = 'A';
        ModuleP11Test.carteNumeroSerieBrut(carte, brut);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();
        char[] serie = scenario.appels.get(0).numeroSerie();
        assertEquals(16, serie.length);
        assertEquals(233, serie[0]);
        assertEquals(255, serie[1]);
        assertEquals("A             ", new String(serie, 2, 14));

        // A blank serial number arrives as 16 spaces, untrimmed.
        java.util.Arrays.fill(brut, (byte) ' ');
        ModuleP11Test.carteNumeroSerieBrut(carte, brut);
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.etatSaisieCodePorteur();
        assertEquals("                ", scenario.appelsDe("demandeSaisieCodePorteur").get(1).serie());
    }

    @Test
    void nouveauCodeTape_latin1Exact() throws Exception {
        // U+00E9 -> 0xE9, U+00C0 -> 0xC0, U+00FF -> 0xFF: the card's new PIN, read back as ISO-8859-1.
        String tape = "\u00e9\u00c0\u00ff9";
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, tape, tape));
        hote.recyclageCodePorteur();
        assertEquals("\u00e9\u00c0\u00ff9", ModuleP11Test.carteCodePorteur(carte));
        // The same chars typed at the PIN prompt open the card.
        scenario.repond("demandeSaisieCodePorteur", code(tape));
        hote.assistantAuthentification();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void chaqueSessionRecoitLeMemePointeurApplication() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        scenario.repond("demandeSaisieCodePorteur", code(CODE), code(CODE));
        hote.assistantAuthentification();
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        hote.etatSaisieCodePorteur();
        hote.etatConnexionCarte();
        List<AppelJournal> ouvertures = ModuleP11Test.journal(ModuleP11Test.C_OpenSession);
        assertTrue(ouvertures.size() >= 4, ouvertures.toString());
        long pointeur = ouvertures.get(0).pApplication;
        assertNotEquals(0, pointeur);
        for (AppelJournal o : ouvertures) {
            assertEquals(pointeur, o.pApplication, o.toString());
            assertTrue(o.notifyNulle, o.toString());
        }
    }

    // ---- Unblocking, as a real JVM reads the answer ----

    /** intValue of element 0 replaces the unblocking code in the answer: too late if elements 1 to 3 come first. */
    public static final class EntierQuiFalsifie {
        private final Object[] reponse;

        EntierQuiFalsifie(Object[] reponse) {
            this.reponse = reponse;
        }

        public int intValue() {
            reponse[1] = "00000000".toCharArray();
            reponse[2] = "9999".toCharArray();
            reponse[3] = "9999".toCharArray();
            return 0;
        }
    }

    @Test
    void recyclage_lElementZeroEstLuApresLesTextes() throws Exception {
        Object[] reponse = new Object[] {null, DEBLOCAGE.toCharArray(), "5678".toCharArray(), "5678".toCharArray()};
        reponse[0] = new EntierQuiFalsifie(reponse);
        scenario.repond("demandeRecyclageCodePorteur", brut(reponse));
        hote.recyclageCodePorteur();
        assertEquals("5678", ModuleP11Test.carteCodePorteur(carte));
    }
}
