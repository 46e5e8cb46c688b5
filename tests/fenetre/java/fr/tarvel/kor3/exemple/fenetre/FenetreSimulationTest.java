package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.contient;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.texte;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.trouve;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Mode;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.awt.Dialog;
import java.awt.Window;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;

/**
 * The window demonstration on the simulated readers: the login state told as
 * an answer, a wrong PIN then the right one, a second operation refused, the
 * card pulled out ("Done" pressed too early first) and put back in another
 * reader, the reader unplugged and plugged back, the data object rewritten and
 * read back, the PIN locked (no code asked any more) then unblocked after a
 * confirmation that differed, and the window closed while a prompt waits.
 */
class FenetreSimulationTest extends ScenarioFenetre {

    @Override
    Options options() {
        return new Options(System.getProperty("tsnative.module"), System.getProperty("tsnative.bibliotheque"),
                Mode.SIMULATION, true);
    }

    @Test
    @Order(1)
    void laFenetreMontreLesHuitOperationsEtLeSimulateur() {
        for (String cle : List.of("etatConnexionCarte", "assistantAuthentification", "etatSaisieCodePorteur",
                "recyclageCodePorteur", "authentificationApresRetraitCarte", "authentificationApresRetraitLecteur",
                "lectureObjetDonneesApplicatives", "modificationObjetDonneesApplicatives")) {
            assertEquals(textes.texte("operation." + cle), texte("operation." + cle));
        }
        attend("le simulateur montre la carte",
                () -> PiloteFenetre.texte("simulateur.etat").matches("(?s).*lecteur \\d+ : carte DEMO-KOR-0001.*"));
        assertTrue(journal().contains("Résultat : succès, module initialisé"));
        pilote.capture("fenetre");

        // Nobody logged in yet: an answer about the card, not a failure.
        pilote.clique("operation.etatConnexionCarte");
        attendIssue("Résultat : le porteur n'est pas authentifié (réponse 0x80000008 CKR_TS_AUTHENTIFICATION_REQUISE)");
        assertFalse(journal().contains("échec 0x80000008"), "montré comme un échec");
        assertNotEquals(DialogueDemande.COULEUR_ERREUR, surEdt(() -> PiloteFenetre.nomme("fenetre.etat").getForeground()),
                "la ligne d'état le montre comme une erreur");
        assertTrue(PiloteFenetre.texte("fenetre.etat").contains("« Assistant d'authentification »"));
        verifieTexteEntier("fenetre.etat");
        pilote.capture("etat-non-authentifie");
    }

    @Test
    @Order(2)
    void unCodeFauxPuisLeBon() {
        pilote.clique("operation.etatSaisieCodePorteur");
        Dialog choix = dialogue("choixJeu");
        assertEquals("« " + textes.message(MessagesTS.MSG_TS_SAISIE_CODE_A) + " »", texte("choixJeu.jeuA"));
        assertEquals("« " + textes.message(MessagesTS.MSG_TS_SAISIE_CODE_B) + " »", texte("choixJeu.jeuB"));
        pilote.capture("choix-formulation");
        pilote.clique("choixJeu.jeuA");

        Dialog premier = dialogue("code", choix);
        gardeLeFocusContreLaFenetrePrincipale(premier);
        pilote.tape("code.champ", codeFaux);
        assertEquals("Carte DEMO-KOR-0001", texte("code.carte"));
        assertFalse(contient(premier, "code.erreur"), "aucune erreur à la première saisie");
        pilote.capture("code-saisi-masque");
        pilote.clique("code.valider");

        Dialog second = saisitCode(code, premier);
        assertEquals("Code porteur faux", texte("code.erreur"));
        assertTrue(texte("code.invite").startsWith("Saisissez votre code porteur"), "formulation du jeu A");
        pilote.capture("code-faux-redemande");
        pilote.clique("code.valider");
        attendIssue("Résultat : succès, porteur authentifié");
        attend("dialogue fermé", () -> !second.isShowing());
        pilote.capture("porteur-authentifie");
    }

    /**
     * The main window takes the focus from a new prompt, as the toolkit does
     * now and then when the last prompt has just closed: the prompt takes it
     * back, its field ready for the code.
     */
    private void gardeLeFocusContreLaFenetrePrincipale(Dialog demande) {
        attend("la demande a le focus", demande::isFocused);
        Window principale = surEdt(demande::getOwner);
        AtomicInteger prises = new AtomicInteger();
        WindowAdapter compte = new WindowAdapter() {
            @Override
            public void windowGainedFocus(WindowEvent e) {
                prises.incrementAndGet();
            }
        };
        PiloteFenetre.faitSurEdt(() -> {
            principale.addWindowFocusListener(compte);
            principale.toFront();
            principale.requestFocus();
        });
        attend("la fenêtre principale a pris le focus", () -> prises.get() > 0);
        attend("la demande l'a repris", () -> demande.isFocused()
                && PiloteFenetre.nomme("code.champ").isFocusOwner());
        PiloteFenetre.faitSurEdt(() -> principale.removeWindowFocusListener(compte));
    }

    @Test
    @Order(3)
    void uneSecondeOperationEstRefuseePendantQueLaPremiereAttend() {
        pilote.clique("operation.etatSaisieCodePorteur");
        Dialog choix = dialogue("choixJeu");
        pilote.clique("operation.lectureObjetDonneesApplicatives");
        String refus = textes.texte("fenetre.refus", textes.texte("operation.lectureObjetDonneesApplicatives"),
                textes.texte("operation.etatSaisieCodePorteur"));
        attend("refus dans la ligne d'état", () -> refus.equals(PiloteFenetre.texte("fenetre.etat")));
        verifieTexteEntier("fenetre.etat");
        assertTrue(journal().contains(refus));
        assertTrue(surEdt(choix::isShowing), "la demande en cours reste ouverte");
        pilote.capture("seconde-operation-refusee");

        // Past the host's own guard, the library refuses it too, at once.
        PKCS11Exception refusParLaLibrairie = assertThrows(PKCS11Exception.class,
                () -> demonstration.hote().etatConnexionCarte());
        assertEquals(CodesRetour.CKR_TS_OPERATION_EN_COURS, refusParLaLibrairie.getErrorCode());
        assertTrue(surEdt(choix::isShowing), "la demande en cours reste ouverte");

        pilote.clique("choixJeu.abandonner");
        attendIssue("Résultat : échec 0x80000009 CKR_TS_ANNULATION_PORTEUR");
    }

    /**
     * "Done" pressed before the card is pulled out: the library sees it still
     * there and asks again, and the second showing says so; the card pulled
     * out then, and put back in another reader.
     */
    @Test
    @Order(4)
    void retraitDeLaCarteEtRemiseDansUnAutreLecteur() {
        pilote.clique("operation.authentificationApresRetraitCarte");
        Dialog tropTot = codeSiDemande("materiel");
        assertTrue(texte("materiel.consigne").startsWith("Retirez la carte de son lecteur"));
        assertFalse(contient(tropTot, "materiel.toujoursPresent"), "rien à dire à la première demande");
        pilote.capture("retrait-carte");
        pilote.clique("materiel.suite");

        Dialog retrait = dialogue("materiel", tropTot);
        assertTrue(texte("materiel.toujoursPresent").startsWith(
                "La carte est toujours là : la librairie la voit encore dans son lecteur, rien n'a été retiré."));
        assertTrue(texte("materiel.consigne").startsWith("Retirez la carte de son lecteur"));
        String depart = lecteurDe(texte("materiel.proposition.1"), "retirer la carte du lecteur (\\d+)");
        pilote.capture("retrait-carte-toujours-presente");
        pilote.clique("materiel.proposition.1");

        Dialog remise = dialogue("materiel", tropTot, retrait);
        assertTrue(texte("materiel.consigne").startsWith("Remettez la carte DEMO-KOR-0001 dans un lecteur"));
        assertEquals("Carte DEMO-KOR-0001", texte("materiel.carte"));
        assertFalse(contient(remise, "materiel.toujoursPresent"));
        assertTrue(texte("materiel.rechercheUnique").endsWith("remettez-la d'abord."));
        String autre = null;
        String lecteurArrivee = null;
        for (int i = 1; autre == null && contient(remise, "materiel.proposition." + i); i++) {
            String lecteur = lecteurDe(texte("materiel.proposition." + i), "insérer la carte dans le lecteur (\\d+)");
            if (!lecteur.equals(depart)) {
                autre = "materiel.proposition." + i;
                lecteurArrivee = lecteur;
            }
        }
        assertTrue(autre != null, "aucun autre lecteur proposé");
        pilote.capture("remise-carte");
        pilote.clique(autre);

        saisitCode(code);
        pilote.clique("code.valider");
        attendIssue("Résultat : succès, carte retrouvée, porteur authentifié");
        assertTrue(journal().contains("La carte a été retrouvée."));
        String arrivee = "lecteur " + lecteurArrivee + " : carte DEMO-KOR-0001";
        attend("le simulateur montre la carte ailleurs", () -> PiloteFenetre.texte("simulateur.etat").contains(arrivee));
        pilote.capture("carte-retrouvee");
    }

    /**
     * The reader holding the card: "Done" too early again says the reader is
     * still there; unplugged, then the plug-back prompt speaks of the reader.
     */
    @Test
    @Order(5)
    void debranchementDuLecteurEtRebranchement() {
        pilote.clique("operation.authentificationApresRetraitLecteur");
        Dialog tropTot = codeSiDemande("materiel");
        assertTrue(texte("materiel.consigne").startsWith("Débranchez le lecteur qui contient la carte"));
        pilote.clique("materiel.suite");

        Dialog debranchement = dialogue("materiel", tropTot);
        assertTrue(texte("materiel.toujoursPresent").startsWith(
                "Le lecteur est toujours là : la librairie le voit encore branché, la carte dedans"));
        String lecteur = lecteurDe(texte("materiel.proposition.1"), "débrancher le lecteur (\\d+)");
        pilote.clique("materiel.proposition.1");

        Dialog rebranchement = dialogue("materiel", tropTot, debranchement);
        assertTrue(texte("materiel.consigne").startsWith("Rebranchez le lecteur avec la carte DEMO-KOR-0001"));
        assertFalse(contient(rebranchement, "materiel.toujoursPresent"));
        assertEquals("La carte est cherchée une seule fois, quand vous cliquez : "
                + "rebranchez d'abord le lecteur, la carte dedans.", texte("materiel.rechercheUnique"));
        String rebrancher = null;
        for (int i = 1; rebrancher == null && contient(rebranchement, "materiel.proposition." + i); i++) {
            if (texte("materiel.proposition." + i).startsWith("rebrancher le lecteur " + lecteur + " ")) {
                rebrancher = "materiel.proposition." + i;
            }
        }
        assertTrue(rebrancher != null, "le lecteur débranché n'est pas proposé");
        pilote.capture("rebranchement-lecteur");
        pilote.clique(rebrancher);

        saisitCode(code);
        pilote.clique("code.valider");
        attendIssue("Résultat : succès, carte retrouvée, porteur authentifié");
    }

    private static String lecteurDe(String libelle, String motif) {
        Matcher m = Pattern.compile(motif).matcher(libelle);
        assertTrue(m.find(), libelle);
        return m.group(1);
    }

    @Test
    @Order(6)
    void lObjetDeDonneesReecrit() {
        String nouvelle = "valeur reecrite depuis la fenetre";
        pilote.clique("operation.modificationObjetDonneesApplicatives");
        codeSiDemande("objet");
        String initiale = "Donnees KOR_DATA de demonstration";
        assertEquals(initiale, texte("objet.actuelle.texte"));
        assertEquals(ValeurOctets.enHexadecimal(ValeurOctets.depuisTexte(initiale)), texte("objet.actuelle.hexadecimal"));
        pilote.capture("editeur-valeur-actuelle");
        pilote.remplace("objet.texte", nouvelle);
        attend("l'hexadécimal suit le texte", () -> ValeurOctets.enHexadecimal(ValeurOctets.depuisTexte(nouvelle))
                .equals(PiloteFenetre.texte("objet.hexadecimal")));
        pilote.capture("editeur-nouvelle-valeur");
        pilote.clique("objet.ecrire");
        attendIssue("Résultat : succès, valeur écrite et relue");
        assertTrue(journal().contains("texte : \"" + nouvelle + "\""));

        // Read back by the other operation.
        pilote.clique("operation.lectureObjetDonneesApplicatives");
        attendIssue("Résultat : succès, valeur lue");
        String journal = journal();
        assertTrue(journal.endsWith("texte : \"" + nouvelle + "\"\n  hexa  : "
                + ValeurOctets.enHexadecimal(ValeurOctets.depuisTexte(nouvelle)) + " (" + nouvelle.length()
                + " octets)\n"), journal.substring(Math.max(0, journal.length() - 300)));
        pilote.capture("valeur-relue");
    }

    /**
     * Locked by wrong codes, the PIN is asked for no more: the dialog says so,
     * points to the unblocking and only gives up. The unblocking then keeps
     * its code through a confirmation that differed.
     */
    @Test
    @Order(7)
    void leCodeBloqueSeDebloque() {
        // Three wrong codes lock the simulated card's PIN.
        pilote.clique("operation.etatSaisieCodePorteur");
        dialogue("choixJeu");
        pilote.clique("choixJeu.jeuB");
        Dialog precedent = null;
        for (int i = 0; i < 3; i++) {
            precedent = precedent == null ? saisitCode(codeFaux) : saisitCode(codeFaux, precedent);
            pilote.clique("code.valider");
        }
        Dialog bloque = dialogue("code", precedent);
        assertTrue(texte("code.bloque").startsWith(textes.message(MessagesTS.MSG_TS_CODE_BLOQUE) + " : "),
                "le blocage est dit");
        assertTrue(texte("code.bloque").contains("« Déblocage du code porteur » de la fenêtre principale"));
        for (String absent : List.of("code.champ", "code.valider", "code.abandonner")) {
            assertFalse(contient(bloque, absent), absent + " : plus rien à saisir ni à valider");
        }
        pilote.capture("code-bloque");
        pilote.clique("code.abandonnerSaisie");
        attendIssue("Résultat : échec 0x80000012 CKR_TS_SAISIE_ABANDONNEE");

        pilote.clique("operation.recyclageCodePorteur");
        Dialog recyclage = dialogue("recyclage");
        pilote.tape("recyclage.deblocage", codeDeblocage);
        pilote.tape("recyclage.nouveauCode", nouveauCode);
        pilote.tape("recyclage.confirmation", codeFaux);
        pilote.clique("recyclage.valider");
        attend("la différence est dite", () -> contient(recyclage, "recyclage.differents"));
        assertTrue(surEdt(recyclage::isShowing), "la même demande reste ouverte");
        assertEquals(codeDeblocage.length(), (int) surEdt(() -> trouve("recyclage.deblocage", ChampCode.class)
                .getDocument().getLength()), "le code de déblocage n'est pas gardé");
        pilote.capture("deblocage-confirmation-differente");
        pilote.tape("recyclage.nouveauCode", nouveauCode);
        pilote.tape("recyclage.confirmation", nouveauCode);
        pilote.capture("deblocage-trois-champs");
        pilote.clique("recyclage.valider");
        attendIssue("Résultat : succès, code porteur débloqué et remplacé");

        // The new PIN opens the card.
        pilote.clique("operation.etatSaisieCodePorteur");
        dialogue("choixJeu");
        pilote.clique("choixJeu.jeuA");
        saisitCode(nouveauCode);
        pilote.clique("code.valider");
        attendIssue("Résultat : succès, porteur authentifié");
        pilote.capture("nouveau-code-accepte");
    }

    @Test
    @Order(8)
    void fermerLaFenetrePendantUneDemandeAbandonneLOperation() throws InterruptedException {
        String abandon = "Résultat : échec 0x80000009 CKR_TS_ANNULATION_PORTEUR";
        int avant = occurrences(abandon);
        pilote.clique("operation.etatSaisieCodePorteur");
        dialogue("choixJeu");
        pilote.clique("fenetre.quitter");
        assertTrue(fermee.await(PiloteFenetre.DELAI_MS, TimeUnit.MILLISECONDS), "la fenêtre ne se ferme pas");
        attend("plus rien à l'écran", () -> PiloteFenetre.composants(c -> c instanceof java.awt.Window).isEmpty());
        assertEquals(avant + 1, occurrences(abandon), "la demande ouverte a été abandonnée");
    }
}
