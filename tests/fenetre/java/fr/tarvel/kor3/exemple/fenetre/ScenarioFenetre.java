package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.trouve;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Component;
import java.awt.Container;
import java.awt.Dialog;
import java.awt.Dimension;
import java.awt.Insets;
import java.awt.Rectangle;
import java.awt.geom.Rectangle2D;
import java.nio.file.Path;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.regex.Pattern;
import javax.swing.JTextArea;
import javax.swing.SwingUtilities;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.TestInstance;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The window demonstration driven through the X server with the mouse and the
 * keyboard, one step after the other in one window (the library binds one
 * module per process). Each step leaves its screenshots under the build tree;
 * the log may never hold a code typed.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
abstract class ScenarioFenetre {

    protected final String code = PiloteFenetre.code("TSNATIVE_DEMO_PIN");
    protected final String codeDeblocage = PiloteFenetre.code("TSNATIVE_DEMO_CODE_DEBLOCAGE");
    protected final String codeFaux = PiloteFenetre.code("TSNATIVE_FENETRE_CODE_FAUX");
    protected final String nouveauCode = PiloteFenetre.code("TSNATIVE_FENETRE_NOUVEAU_CODE");
    protected final Textes textes = new Textes(Locale.FRENCH);
    protected final CountDownLatch fermee = new CountDownLatch(1);
    protected PiloteFenetre pilote;
    protected DemonstrationFenetre demonstration;
    private JTextArea zoneJournal;

    /** The module to drive, and whether through the simulator. */
    abstract Options options();

    @BeforeAll
    void ouvre() {
        pilote = new PiloteFenetre(Path.of(System.getProperty("tsnative.captures")),
                List.of(code, codeDeblocage, codeFaux, nouveauCode));
        demonstration = DemonstrationFenetre.ouvre(textes, options(), fermee::countDown);
        zoneJournal = trouve("fenetre.journal", JTextArea.class);
        attend("module prêt", () -> textes.texte("fenetre.etat.pret").equals(PiloteFenetre.texte("fenetre.etat")));
    }

    /** A step that failed leaves no prompt open for the next one. */
    @AfterEach
    void abandonneCeQuiResteOuvert() {
        if (fermee.getCount() == 0) {
            return;
        }
        attend("opération finie", () -> {
            DialogueDemande<?> ouvert = demonstration.hote().dialogueOuvert();
            if (ouvert != null) {
                ouvert.abandonne();
            }
            return !demonstration.occupee();
        });
    }

    @AfterAll
    void verifieJournal() {
        String journal = journal();
        for (String secret : List.of(code, codeDeblocage, codeFaux, nouveauCode)) {
            assertFalse(journal.contains(secret), "un code saisi figure au journal");
        }
    }

    protected String journal() {
        return surEdt(zoneJournal::getText);
    }

    protected int occurrences(String texte) {
        return journal().split(Pattern.quote(texte), -1).length - 1;
    }

    /** Waits for the outcome line of the operation, in the status line and the log. */
    protected void attendIssue(String resultat) {
        attend("résultat « " + resultat + " »", () -> PiloteFenetre.texte("fenetre.etat").startsWith(resultat)
                && !demonstration.occupee());
        assertTrue(journal().contains(resultat), "résultat absent du journal");
    }

    /**
     * The component of that name shows its whole text once laid out: a label
     * as wide and high as its text needs, a text area with its last character
     * inside it, and either one inside its window.
     */
    protected void verifieTexteEntier(String nom) {
        Component c = trouve(nom, Component.class);
        attend(nom + " mis en page", c::isValid);
        String mesure = surEdt(() -> {
            Container contenu = SwingUtilities.getRootPane(c).getContentPane();
            Rectangle dansFenetre = SwingUtilities.convertRectangle(c.getParent(), c.getBounds(), contenu);
            if (!new Rectangle(contenu.getSize()).contains(dansFenetre)) {
                return "hors de la fenêtre : " + dansFenetre + " dans " + contenu.getSize();
            }
            if (c instanceof JTextArea) {
                JTextArea zone = (JTextArea) c;
                Rectangle2D fin = zone.modelToView2D(zone.getDocument().getLength());
                Insets marges = zone.getInsets();
                return fin.getMaxX() <= zone.getWidth() - marges.right + 1 && fin.getMaxY() <= zone.getHeight() - marges.bottom
                        ? null : "fin du texte " + fin + " hors de " + zone.getSize();
            }
            Dimension voulue = c.getPreferredSize();
            return voulue.width <= c.getWidth() && voulue.height <= c.getHeight() ? null
                    : "texte coupé : il lui faut " + voulue + ", il a " + c.getSize();
        });
        assertNull(mesure, nom + " : " + mesure + " : « " + PiloteFenetre.texte(nom) + " »");
    }

    /** Types this code into a new PIN dialog. */
    protected Dialog saisitCode(String valeur, Dialog... deja) {
        Dialog d = dialogue("code", deja);
        pilote.tape("code.champ", valeur);
        return d;
    }

    /** The PIN when the library asks for it before the dialog of that kind; that dialog. */
    protected Dialog codeSiDemande(String genre) {
        attend(genre + " ou code", () -> PiloteFenetre.nomme("dialogue." + genre) != null
                || PiloteFenetre.nomme("dialogue.code") != null);
        if (surEdt(() -> PiloteFenetre.nomme("dialogue.code") != null)) {
            saisitCode(code);
            pilote.clique("code.valider");
        }
        return dialogue(genre);
    }
}
