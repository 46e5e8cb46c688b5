package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.contient;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.texte;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Mode;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import java.awt.Dialog;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;

/**
 * The window demonstration on a SoftHSM2 token: a wrong PIN then the right
 * one to read the data object; the removal prompt of a token nothing can be
 * pulled out of; the rewrite refused by the token.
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
        pilote.clique("materiel.abandonner");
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
        pilote.capture("softhsm-reecriture-refusee");
    }
}
