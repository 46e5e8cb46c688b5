package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Window;
import javax.swing.BorderFactory;
import javax.swing.JButton;
import javax.swing.JLabel;

/**
 * The unblocking: the unblocking code, the new PIN and the new PIN again, in
 * three masked fields. Answers {answer, unblocking code, new PIN, confirmation},
 * the three arrays owned by the caller; giving up hands no code back.
 *
 * <p>A new PIN and a confirmation that differ are not handed over: the library
 * would refuse them and ask for all three again. The dialog says so, empties
 * those two fields and keeps the unblocking code typed.
 *
 * <p>A locked unblocking code still gets this prompt, where no code can
 * succeed: the dialog then has no field, says so, and offers only to give up.
 */
final class DialogueRecyclage extends DialogueDemande<Object[]> {

    private static final long serialVersionUID = 1L;

    private final ChampCode deblocage = new ChampCode(16);
    private final ChampCode nouveauCode = new ChampCode(16);
    private final ChampCode confirmation = new ChampCode(16);
    private JLabel differents;

    DialogueRecyclage(Window proprietaire, Textes textes, long msgDeblocage, long msgNouveauCode, long msgErreur,
            String serie) {
        super(proprietaire, textes, "recyclage", textes.texte("fenetre.recyclage.titre"),
                new Object[] {ReponsesTS.REPONSE_ABANDON, null, null, null});
        ajouteCarte(serie);
        ajouteErreurPrecedente(msgErreur);
        if (msgDeblocage == MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE) {
            ajouteErreur("bloque", textes.texte("fenetre.recyclage.bloque"));
            getRootPane().setDefaultButton(boutonAbandon(textes.texte("fenetre.bouton.abandonner")));
            return;
        }
        champ("deblocage", textes.message(msgDeblocage), deblocage);
        // Shown once the two new codes typed differ.
        differents = ajouteErreur("differents", textes.texte("fenetre.recyclage.differents"));
        // Its space below it is its own, gone while it is hidden.
        differents.setBorder(BorderFactory.createEmptyBorder(0, 0, 8, 0));
        differents.setVisible(false);
        champ("nouveauCode", textes.message(msgNouveauCode), nouveauCode);
        champ("confirmation", textes.texte("recyclage.confirmation"), confirmation);

        JButton valider = bouton("valider", textes.texte("fenetre.bouton.valider"), this::valide);
        boutonAbandon(textes.texte("fenetre.bouton.abandonner"));
        valider.setEnabled(false);
        Runnable etat = () -> valider.setEnabled(!deblocage.estVide() && !nouveauCode.estVide()
                && !confirmation.estVide());
        for (ChampCode c : new ChampCode[] {deblocage, nouveauCode}) {
            surChangement(c.getDocument(), etat);
            c.addActionListener(e -> c.transferFocus());
        }
        surChangement(confirmation.getDocument(), etat);
        confirmation.addActionListener(e -> valide());
        getRootPane().setDefaultButton(valider);
    }

    private void champ(String role, String invite, ChampCode champ) {
        ajouteTexte(role + ".invite", invite).setLabelFor(champ);
        champ.setName(nom(role));
        ajoute(champ);
        espace();
    }

    private void valide() {
        if (deblocage.estVide() || nouveauCode.estVide() || confirmation.estVide()) {
            return;
        }
        if (!nouveauCode.memeCodeQue(confirmation)) {
            nouveauCode.efface();
            confirmation.efface();
            if (!differents.isVisible()) {
                differents.setVisible(true);
                pack();
            }
            nouveauCode.requestFocusInWindow();
            return;
        }
        repond(new Object[] {HoteTS.REPONSE_SUITE, deblocage.litEtEfface(),
            nouveauCode.litEtEfface(), confirmation.litEtEfface()});
    }

    @Override
    void efface() {
        deblocage.efface();
        nouveauCode.efface();
        confirmation.efface();
    }
}
