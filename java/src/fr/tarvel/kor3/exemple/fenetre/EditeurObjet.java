package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import java.awt.Font;
import java.awt.Window;
import java.util.Arrays;
import javax.swing.JButton;
import javax.swing.JLabel;
import javax.swing.JScrollPane;
import javax.swing.JTextArea;

/**
 * The editor of the "KOR_DATA" object's value: the value read from the card,
 * as text and as hexadecimal, and the new value, editable in either form, the
 * other form following. The hexadecimal form holds every byte; the text form
 * shows control characters and bytes that are not UTF-8 as '.', so a value
 * holding some is only rewritten faithfully from the hexadecimal form, which
 * the editor then says. Answers {answer, byte[] new value or null}.
 */
final class EditeurObjet extends DialogueDemande<Object[]> {

    private static final long serialVersionUID = 1L;
    private static final int COLONNES = 48;

    private final JTextArea texte = zone(3);
    private final JTextArea hexadecimal = zone(3);
    private final JLabel etat;
    private final JButton ecrire;
    /** The new value: what the last form edited says, and what is written. */
    private byte[] valeur;
    private boolean miseAJour;

    EditeurObjet(Window proprietaire, Textes textes, byte[] valeurActuelle) {
        super(proprietaire, textes, "objet", textes.texte("fenetre.objet.titre"),
                new Object[] {ReponsesTS.REPONSE_ABANDON, null});
        byte[] actuelle = valeurActuelle == null ? new byte[0] : valeurActuelle.clone();
        valeur = actuelle.clone();

        ajouteTexte("actuelle.titre", textes.texte("fenetre.objet.actuelle", actuelle.length));
        JTextArea texteActuel = zone(2);
        texteActuel.setEditable(false);
        texteActuel.setText(ValeurOctets.enTexte(actuelle));
        texteActuel.setName(nom("actuelle.texte"));
        JTextArea hexaActuel = zone(2);
        hexaActuel.setEditable(false);
        hexaActuel.setText(ValeurOctets.enHexadecimal(actuelle));
        hexaActuel.setName(nom("actuelle.hexadecimal"));
        ajouteTexte("actuelle.texte.libelle", textes.texte("fenetre.objet.texte"));
        ajoute(new JScrollPane(texteActuel));
        ajouteTexte("actuelle.hexadecimal.libelle", textes.texte("fenetre.objet.hexadecimal"));
        ajoute(new JScrollPane(hexaActuel));
        espace();

        ajouteTexte("nouvelle.titre", textes.texte("fenetre.objet.nouvelle"));
        texte.setName(nom("texte"));
        hexadecimal.setName(nom("hexadecimal"));
        texte.setText(ValeurOctets.enTexte(actuelle));
        hexadecimal.setText(ValeurOctets.enHexadecimal(actuelle));
        ajouteTexte("texte.libelle", textes.texte("fenetre.objet.texte"));
        ajoute(new JScrollPane(texte));
        ajouteTexte("hexadecimal.libelle", textes.texte("fenetre.objet.hexadecimal"));
        ajoute(new JScrollPane(hexadecimal));
        etat = ajouteTexte("etat", "");

        ecrire = bouton("ecrire", textes.texte("fenetre.bouton.ecrire"),
                () -> repond(new Object[] {HoteTS.REPONSE_SUITE, valeur.clone()}));
        boutonAbandon(textes.texte("fenetre.bouton.abandonner"));
        surChangement(texte.getDocument(), this::texteModifie);
        surChangement(hexadecimal.getDocument(), this::hexadecimalModifie);
        montreEtat();
    }

    private static JTextArea zone(int lignes) {
        JTextArea zone = new JTextArea(lignes, COLONNES);
        zone.setLineWrap(true);
        zone.setFont(new Font(Font.MONOSPACED, Font.PLAIN, zone.getFont().getSize()));
        return zone;
    }

    private void texteModifie() {
        if (miseAJour) {
            return;
        }
        valeur = ValeurOctets.depuisTexte(texte.getText());
        suit(hexadecimal, ValeurOctets.enHexadecimal(valeur));
        montreEtat();
    }

    private void hexadecimalModifie() {
        if (miseAJour) {
            return;
        }
        byte[] lue = ValeurOctets.depuisHexadecimal(hexadecimal.getText());
        if (lue == null) {
            ecrire.setEnabled(false);
            etat.setForeground(COULEUR_ERREUR);
            etat.setText(Html.lignes(textes.texte("fenetre.objet.hexadecimalInvalide")));
            return;
        }
        valeur = lue;
        suit(texte, ValeurOctets.enTexte(valeur));
        montreEtat();
    }

    /** The other form follows, without its change counting as an edit. */
    private void suit(JTextArea autre, String contenu) {
        miseAJour = true;
        try {
            autre.setText(contenu);
        } finally {
            miseAJour = false;
        }
    }

    private void montreEtat() {
        ecrire.setEnabled(true);
        boolean fidele = Arrays.equals(ValeurOctets.depuisTexte(ValeurOctets.enTexte(valeur)), valeur);
        etat.setForeground(fidele ? null : COULEUR_ERREUR);
        etat.setText(Html.lignes(textes.texte(fidele ? "fenetre.objet.taille" : "fenetre.objet.infidele",
                valeur.length)));
    }
}
