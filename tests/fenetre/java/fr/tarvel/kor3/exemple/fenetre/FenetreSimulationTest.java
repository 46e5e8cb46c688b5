package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.contient;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.texte;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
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
 * The window demonstration on the simulated readers: a wrong PIN then the
 * right one, a second operation refused, the card pulled out and put back in
 * another reader, the data object rewritten and read back, the PIN locked then
 * unblocked, and the window closed while a prompt waits.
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

    @Test
    @Order(4)
    void retraitDeLaCarteEtRemiseDansUnAutreLecteur() {
        pilote.clique("operation.authentificationApresRetraitCarte");
        Dialog retrait = codeSiDemande("materiel");
        assertTrue(texte("materiel.consigne").startsWith("Retirez la carte de son lecteur"));
        String depart = lecteurDe(texte("materiel.proposition.1"), "retirer la carte du lecteur (\\d+)");
        pilote.capture("retrait-carte");
        pilote.clique("materiel.proposition.1");

        Dialog remise = dialogue("materiel", retrait);
        assertTrue(texte("materiel.consigne").startsWith("Remettez la carte DEMO-KOR-0001 dans un lecteur"));
        assertEquals("Carte DEMO-KOR-0001", texte("materiel.carte"));
        assertTrue(contient(remise, "materiel.rechercheUnique"));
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

    private static String lecteurDe(String libelle, String motif) {
        Matcher m = Pattern.compile(motif).matcher(libelle);
        assertTrue(m.find(), libelle);
        return m.group(1);
    }

    @Test
    @Order(5)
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

    @Test
    @Order(6)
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
        assertTrue(contient(bloque, "code.bloque"), "le blocage est dit");
        assertEquals(textes.message(MessagesTS.MSG_TS_CODE_BLOQUE), texte("code.invite"));
        pilote.capture("code-bloque");
        pilote.clique("code.abandonnerSaisie");
        attendIssue("Résultat : échec 0x80000012 CKR_TS_SAISIE_ABANDONNEE");

        pilote.clique("operation.recyclageCodePorteur");
        dialogue("recyclage");
        pilote.tape("recyclage.deblocage", codeDeblocage);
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
    @Order(7)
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
