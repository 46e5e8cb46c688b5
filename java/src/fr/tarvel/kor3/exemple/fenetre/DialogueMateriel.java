package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.DemandeMaterielle;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Window;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.function.Consumer;
import javax.swing.JButton;
import javax.swing.SwingUtilities;

/**
 * What the library asks of the holder's hands: connect a reader, insert a card,
 * pull the card or its reader out and put it back. The removal requests name
 * the card by its serial number. In the simulated-readers mode the dialog also
 * offers to do it: one button per action of the simulator, which acts, then
 * answers "done". A removal asked again at once after "done" says why: the
 * library still sees the card, or the reader, where it was.
 */
final class DialogueMateriel extends DialogueDemande<Integer> {

    private static final long serialVersionUID = 1L;

    /**
     * @param demande the request, or null for an action number the host does not know
     * @param redemande the same removal was just asked for and answered "done"
     * @param jetonInamovible the name of a token that cannot be removed, or null
     * @param executeur where an action chosen runs (the simulator's thread), off the event thread
     * @param journal where a simulator action reports what it did
     */
    DialogueMateriel(Window proprietaire, Textes textes, DemandeMaterielle demande, int action, String serie,
            boolean redemande, String jetonInamovible, List<ActionMaterielle> propositions, Executor executeur,
            Consumer<String> journal) {
        super(proprietaire, textes, "materiel", textes.texte(titre(demande)),
                ReponsesTS.REPONSE_ABANDON);
        String numero = serie == null ? "" : serie;
        if (redemande) {
            ajouteErreur("toujoursPresent", textes.texte("fenetre.demande.toujoursPresent." + demande.name()));
            espace();
        }
        if (demande == null) {
            ajouteTexte("consigne", textes.texte("fenetre.demande.inconnue", action));
        } else {
            ajouteTexte("consigne", textes.texte("fenetre.demande." + demande.name(), numero));
        }
        boolean retrait = demande == DemandeMaterielle.RETRAIT_CARTE
                || demande == DemandeMaterielle.DEBRANCHEMENT_LECTEUR;
        boolean remise = demande == DemandeMaterielle.REMISE_CARTE
                || demande == DemandeMaterielle.REBRANCHEMENT_LECTEUR;
        if (retrait || remise) {
            espace();
            ajouteCarte(serie);
        }
        if (retrait && jetonInamovible != null) {
            ajouteErreur("inamovible", textes.texte("fenetre.demande.jetonInamovible", jetonInamovible));
        }
        if (remise) {
            // The library looks for the card once, after this answer.
            ajouteTexte("rechercheUnique", textes.texte("fenetre.demande.rechercheUnique." + demande.name()));
        }
        if (!propositions.isEmpty()) {
            espace();
        }
        List<JButton> choix = new ArrayList<>();
        for (int i = 0; i < propositions.size(); i++) {
            ActionMaterielle proposition = propositions.get(i);
            choix.add(boutonCorps("proposition." + (i + 1), proposition.libelle(), () -> {
                // Done once the action is: meanwhile nothing else can be chosen.
                choix.forEach(b -> b.setEnabled(false));
                CompletableFuture.supplyAsync(proposition.effet(), executeur).whenComplete((ligne, e) ->
                        SwingUtilities.invokeLater(() -> {
                            journal.accept(e == null ? ligne
                                    : textes.texte("fenetre.erreur.simulateur", String.valueOf(e.getCause())));
                            repond(HoteTS.REPONSE_SUITE);
                        }));
            }));
        }
        boolean attente = demande == DemandeMaterielle.CONNEXION_LECTEUR
                || demande == DemandeMaterielle.INSERTION_CARTE;
        JButton suite = bouton("suite", textes.texte(attente ? "fenetre.bouton.reessayer" : "fenetre.bouton.fait"),
                () -> repond(HoteTS.REPONSE_SUITE));
        JButton abandon = boutonAbandon(textes.texte("fenetre.bouton.abandonner"));
        choix.add(suite);
        choix.add(abandon);
        // What Enter does is what the text recommends: giving up, for a removal that cannot happen.
        getRootPane().setDefaultButton(retrait && jetonInamovible != null ? abandon : suite);
    }

    private static String titre(DemandeMaterielle demande) {
        return demande == null ? "fenetre.demande.titre" : "fenetre.demande.titre." + demande.name();
    }
}
