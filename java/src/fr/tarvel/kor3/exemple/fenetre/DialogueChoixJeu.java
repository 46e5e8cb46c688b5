package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Window;

/**
 * The choice of message set. The two sets are two wordings of the same PIN
 * prompts, so the holder picks the sentence the card will then show.
 */
final class DialogueChoixJeu extends DialogueDemande<Integer> {

    private static final long serialVersionUID = 1L;

    DialogueChoixJeu(Window proprietaire, Textes textes) {
        super(proprietaire, textes, "choixJeu", textes.texte("fenetre.choixJeu.titre"),
                ReponsesTS.REPONSE_ABANDON);
        ajouteTexte("question", textes.texte("fenetre.choixJeu.question"));
        espace();
        ajouteTexte("explication", textes.texte("fenetre.choixJeu.explication"));
        espace();
        boutonCorps("jeuB", textes.texte("fenetre.choixJeu.formulation", textes.message(MessagesTS.MSG_TS_SAISIE_CODE_B)),
                () -> repond(ReponsesTS.CHOIX_JEU_B));
        boutonCorps("jeuA", textes.texte("fenetre.choixJeu.formulation", textes.message(MessagesTS.MSG_TS_SAISIE_CODE_A)),
                () -> repond(ReponsesTS.CHOIX_JEU_A));
        boutonAbandon(textes.texte("fenetre.bouton.abandonner"));
    }
}
