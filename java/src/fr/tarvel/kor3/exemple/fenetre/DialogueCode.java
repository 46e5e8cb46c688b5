package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Window;
import javax.swing.JButton;
import javax.swing.JLabel;

/**
 * The PIN entry: the card, the error of the previous attempt, the prompt the
 * library chose (its wording follows the card's retry counters) and a masked
 * field. Answers {answer, char[] PIN or null}, as the library reads it.
 *
 * <p>A locked PIN still gets this prompt, where no code can succeed: the card
 * refuses even the right one, and the holder would read "wrong code" again.
 * The dialog then has no field: it says so, points to the unblocking, and
 * offers only to give up.
 */
final class DialogueCode extends DialogueDemande<Object[]> {

    private static final long serialVersionUID = 1L;

    private final ChampCode champ = new ChampCode(16);

    DialogueCode(Window proprietaire, Textes textes, long msgSaisie, long msgErreur, String serie) {
        super(proprietaire, textes, "code", textes.texte("fenetre.code.titre"),
                new Object[] {ReponsesTS.REPONSE_ABANDON, null});
        ajouteCarte(serie);
        ajouteErreurPrecedente(msgErreur);
        if (msgSaisie == MessagesTS.MSG_TS_CODE_BLOQUE) {
            ajouteErreur("bloque", textes.texte("fenetre.code.bloque"));
            JButton abandon = bouton("abandonnerSaisie", textes.texte("fenetre.bouton.abandonner"),
                    () -> repond(new Object[] {ReponsesTS.REPONSE_SAISIE_ABANDONNEE, null}));
            getRootPane().setDefaultButton(abandon);
            return;
        }
        JLabel invite = ajouteTexte("invite", textes.message(msgSaisie));
        invite.setLabelFor(champ);
        champ.setName(nom("champ"));
        ajoute(champ);
        espace();
        ajouteTexte("aide", textes.texte("fenetre.code.aide"));

        JButton valider = bouton("valider", textes.texte("fenetre.bouton.valider"), this::valide);
        bouton("abandonnerSaisie", textes.texte("fenetre.bouton.abandonnerSaisie"),
                () -> repond(new Object[] {ReponsesTS.REPONSE_SAISIE_ABANDONNEE, null}));
        boutonAbandon(textes.texte("fenetre.bouton.renoncer"));
        valider.setEnabled(false);
        surChangement(champ.getDocument(), () -> valider.setEnabled(!champ.estVide()));
        // Enter in the field validates, as the default button does elsewhere.
        champ.addActionListener(e -> valide());
        getRootPane().setDefaultButton(valider);
    }

    private void valide() {
        if (champ.estVide()) {
            return;
        }
        repond(new Object[] {HoteTS.REPONSE_SUITE, champ.litEtEfface()});
    }

    @Override
    void efface() {
        champ.efface();
    }
}
