package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.contient;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.texte;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Mode;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import java.awt.Dialog;
import java.awt.event.KeyEvent;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;

/**
 * The window demonstration on a SoftHSM2 token: a wrong PIN then the right
 * one to read the data object; the removal prompt of a token nothing can be
 * pulled out of, where Enter gives up as its text says; the rewrite refused by
 * the token, with what it means and where a rewrite can be tried.
 */
class FenetreSoftHsmTest extends ScenarioFenetre {

    @Override
    Options options() {
        return new Options(System.getProperty("tsnative.softhsm"), System.getProperty("tsnative.bibliotheque"),
                Mode.MODULE, true);
    }

    @Test
    @Order(1)
    void unCodeFauxPuisLeBonPourLireLObjet() {
        pilote.clique("operation.lectureObjetDonneesApplicatives");
        Dialog premier = saisitCode(codeFaux);
        assertFalse(contient(premier, "code.erreur"));
        pilote.clique("code.valider");
        saisitCode(code, premier);
        assertEquals("Code porteur faux", texte("code.erreur"));
        pilote.capture("softhsm-code-faux");
        pilote.clique("code.valider");
        attendIssue("Résultat : succès, valeur lue");
        assertTrue(journal().contains("texte : \"Donnees KOR_DATA de demonstration\""));
        pilote.capture("softhsm-valeur-lue");
    }

    @Test
    @Order(2)
    void unJetonLogicielNeSeRetirePas() {
        pilote.clique("operation.authentificationApresRetraitCarte");
        Dialog retrait = codeSiDemande("materiel");
        assertTrue(contient(retrait, "materiel.inamovible"), "le jeton logiciel le dit");
        assertTrue(texte("materiel.inamovible").contains("Ce jeton (SoftHSM2) est logiciel"));
        assertFalse(contient(retrait, "materiel.proposition.1"), "rien à faire pour l'utilisateur");
        pilote.capture("softhsm-retrait-impossible");
        // "Done" all the same: the token is still there, and the dialog says so.
        pilote.clique("materiel.suite");
        Dialog encore = dialogue("materiel", retrait);
        assertTrue(texte("materiel.toujoursPresent").startsWith("La carte est toujours là"));
        assertTrue(contient(encore, "materiel.inamovible"));
        pilote.capture("softhsm-retrait-redemande");
        // Enter does what the text recommends: give up.
        attend("la demande a le focus", encore::isFocused);
        pilote.toucheSeule(KeyEvent.VK_ENTER);
        attendIssue("Résultat : échec 0x80000009 CKR_TS_ANNULATION_PORTEUR");
    }

    @Test
    @Order(3)
    void laReecritureEstRefuseeParLeJeton() {
        pilote.clique("operation.modificationObjetDonneesApplicatives");
        codeSiDemande("objet");
        pilote.remplace("objet.texte", "nouvelle valeur");
        pilote.clique("objet.ecrire");
        attendIssue("Résultat : échec 0x00000010 CKR_ATTRIBUTE_READ_ONLY : attribut en lecture seule");
        String conseil = "Le jeton refuse de changer cette valeur : son module tient l'objet en lecture seule.";
        String essai = "La réécriture s'essaie avec l'option --simulation";
        assertTrue(journal().contains(conseil) && journal().contains(essai), "le journal ne dit pas ce que c'est");
        String etat = PiloteFenetre.texte("fenetre.etat");
        assertTrue(etat.contains(conseil) && etat.contains(essai), etat);
        verifieTexteEntier("fenetre.etat");
        pilote.capture("softhsm-reecriture-refusee");
    }
}
