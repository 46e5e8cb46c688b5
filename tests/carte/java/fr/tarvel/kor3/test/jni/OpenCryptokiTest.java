package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The library on opencryptoki's soft token, provisioned afresh by the pilot
 * (pkcsslotd on private folders). A soft token cannot be pulled out, so the
 * scenarios are those of the PIN and of the data object, in one story: the
 * token's counters and codes carry from one step to the next. This module
 * reports every counter flag, for the user PIN and the SO PIN alike.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class OpenCryptokiTest extends BaseJeton {
    private static final String MODULE = "opencryptoki";
    private static final String CODE_SO_FAUX = "00000000";
    private static final String NOUVEAU_CODE = "246810";
    private static final byte[] VALEUR = "Donnees KOR_DATA du jeton logiciel".getBytes(StandardCharsets.ISO_8859_1);
    private static final byte[] NOUVELLE_VALEUR = "Valeur reecrite par tsnative".getBytes(StandardCharsets.ISO_8859_1);

    @BeforeAll
    static void demarre() throws Exception {
        demarreJeton("opencryptoki", "tsnative.opencryptoki", VALEUR);
    }

    @Test
    @Order(1)
    void codeFauxPuisJuste() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(codePorteur));
        raconte(MODULE, "code faux puis juste", hote::assistantAuthentification);
        List<Appel> saisies = scenario.appelsDe("demandeSaisieCodePorteur");
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_B, MessagesTS.MSG_TS_AUCUNE_ERREUR}, saisies.get(0).messages());
        assertEquals(MessagesTS.MSG_TS_CODE_FAUX, saisies.get(1).messages()[1]);
        hote.etatConnexionCarte();
    }

    @Test
    @Order(2)
    void lectureEtReecritureDeLObjet() throws Exception {
        assertArrayEquals(VALEUR, hote.lectureObjetDonneesApplicatives());
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeur(0, NOUVELLE_VALEUR));
        raconte(MODULE, "reecriture de KOR_DATA", () -> assertArrayEquals(NOUVELLE_VALEUR,
                hote.modificationObjetDonneesApplicatives()));
        assertArrayEquals(VALEUR, scenario.appelsDe("demandeModificationObjetDonneesApplicatives").get(0).valeur());
        // Another process, pkcs11-tool, reads what the library wrote.
        assertArrayEquals(NOUVELLE_VALEUR, lectureOutil(codePorteur));
    }

    @Test
    @Order(3)
    void troisCodesFaux_lesCompteursDuJeton() throws Exception {
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE_FAUX), code(CODE_FAUX), code(codePorteur),
                code(REPONSE_ABANDON, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR,
                () -> raconte(MODULE, "trois codes faux, puis le bon", hote::etatSaisieCodePorteur));
        List<Long> invites = scenario.appelsDe("demandeSaisieCodePorteur").stream().map(a -> a.messages()[0])
                .collect(Collectors.toList());
        assertEquals(List.of(MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES,
                MessagesTS.MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_CODE_BLOQUE), invites);
    }

    @Test
    @Order(4)
    void deblocage_codeSoFauxPuisJuste() throws Exception {
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, CODE_SO_FAUX, NOUVEAU_CODE, NOUVEAU_CODE),
                recyclage(0, codeSo, NOUVEAU_CODE, NOUVEAU_CODE));
        raconte(MODULE, "deblocage, code SO faux puis juste", hote::recyclageCodePorteur);
        List<Appel> invites = scenario.appelsDe("demandeRecyclageCodePorteur");
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_AUCUNE_ERREUR}, invites.get(0).messages());
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_DEBLOCAGE_FAUX}, invites.get(1).messages());

        nouveauScenario();
        scenario.repond("demandeSaisieCodePorteur", code(NOUVEAU_CODE));
        hote.assistantAuthentification();
        assertArrayEquals(NOUVELLE_VALEUR, hote.lectureObjetDonneesApplicatives());
    }

    /** KOR_DATA as pkcs11-tool reads it, the PIN passed in its environment, never on its command line. */
    private static byte[] lectureOutil(String codePorteur) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(Banc.chemin("tsnative.pkcs11Tool"), "--module", module,
                "--login", "--pin", "env:TSNATIVE_CODE_OUTIL", "--read-object", "--type", "data", "--label", "KOR_DATA");
        pb.environment().put("TSNATIVE_CODE_OUTIL", codePorteur);
        pb.redirectError(ProcessBuilder.Redirect.DISCARD);
        Process p = pb.start();
        ByteArrayOutputStream sortie = new ByteArrayOutputStream();
        p.getInputStream().transferTo(sortie);
        assertEquals(0, p.waitFor(), "pkcs11-tool --read-object");
        return sortie.toByteArray();
    }
}
