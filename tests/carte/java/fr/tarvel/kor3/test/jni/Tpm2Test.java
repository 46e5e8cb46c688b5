package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The library on tpm2-pkcs11, over a TPM simulator (swtpm) behind tpm2-abrmd
 * on a private D-Bus bus, all started by the pilot. The TPM's dictionary
 * attack protection locks every PIN after a few wrong ones: the module then
 * answers CKR_PIN_LOCKED without ever setting a counter flag, so the prompt
 * must keep saying the PIN is locked.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class Tpm2Test extends BaseJeton {
    private static final String MODULE = "tpm2-pkcs11";
    private static final byte[] VALEUR = "Donnees KOR_DATA du TPM".getBytes(StandardCharsets.ISO_8859_1);

    @BeforeAll
    static void demarre() throws Exception {
        demarreJeton("tpm2", "tsnative.tpm2", VALEUR);
    }

    @Test
    @Order(1)
    void codeJuste_puisLecture() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        scenario.repond("demandeSaisieCodePorteur", code(codePorteur));
        raconte(MODULE, "code juste", hote::assistantAuthentification);
        hote.etatConnexionCarte();
        assertArrayEquals(VALEUR, hote.lectureObjetDonneesApplicatives());
    }

    @Test
    @Order(2)
    void codesFauxJusquAuBlocage() throws Exception {
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE_FAUX), code(CODE_FAUX), code(CODE_FAUX),
                code(codePorteur), code(REPONSE_ABANDON, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR,
                () -> raconte(MODULE, "codes faux jusqu'au blocage, puis le bon", hote::etatSaisieCodePorteur));
        List<Appel> saisies = scenario.appelsDe("demandeSaisieCodePorteur");
        List<Long> invites = saisies.stream().map(a -> a.messages()[0]).collect(Collectors.toList());
        // No counter flag before the lock: the plain prompt until the TPM
        // refuses with CKR_PIN_LOCKED, then the locked one, also for the right PIN.
        int premiereBloquee = invites.indexOf(MessagesTS.MSG_TS_CODE_BLOQUE);
        assertEquals(true, premiereBloquee > 0, "invites " + invites);
        for (int i = 0; i < invites.size(); i++) {
            assertEquals(i < premiereBloquee ? MessagesTS.MSG_TS_SAISIE_CODE_A : MessagesTS.MSG_TS_CODE_BLOQUE, invites.get(i),
                    "invite " + (i + 1) + " de " + invites);
        }
        assertEquals(MessagesTS.MSG_TS_CODE_FAUX, saisies.get(saisies.size() - 1).messages()[1]);
    }
}
