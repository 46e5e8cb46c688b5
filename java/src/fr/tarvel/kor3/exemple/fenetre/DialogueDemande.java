package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.AWTEvent;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Component;
import java.awt.FlowLayout;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.AWTEventListener;
import java.awt.event.KeyEvent;
import java.awt.event.MouseEvent;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.concurrent.CompletableFuture;
import javax.swing.BorderFactory;
import javax.swing.Box;
import javax.swing.BoxLayout;
import javax.swing.JButton;
import javax.swing.JComponent;
import javax.swing.JDialog;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.KeyStroke;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;
import javax.swing.event.DocumentEvent;
import javax.swing.event.DocumentListener;
import javax.swing.text.Document;

/**
 * One prompt of the library as a dialog. It is built and shown on the event
 * thread; its answer completes {@link #reponse()}, on which the thread of the
 * native call waits. Closing it, or Escape, answers as "give up".
 *
 * <p>The dialog is modeless: while it waits, the main window still scrolls its
 * log and answers clicks (it refuses a second operation with a message).
 *
 * <p>Every component a test or an assistive tool needs carries a name
 * ({@link Component#getName()}): the dialog "dialogue.&lt;kind&gt;", its
 * buttons and fields "&lt;kind&gt;.&lt;role&gt;".
 */
abstract class DialogueDemande<T> extends JDialog {

    private static final long serialVersionUID = 1L;
    static final Color COULEUR_ERREUR = new Color(0xB0, 0x00, 0x20);
    /** How many times a dialog takes the focus back from its main window, at most. */
    static final int REPRISES_FOCUS_MAX = 3;

    protected final transient Textes textes;
    private final transient CompletableFuture<T> reponse = new CompletableFuture<>();
    private final transient T reponseAbandon;
    private final String genre;
    private final JPanel corps = new JPanel();
    private final JPanel boutons = new JPanel(new FlowLayout(FlowLayout.RIGHT));
    /** A key or a mouse button was pressed, anywhere in the application, since this dialog showed. */
    private boolean saisieDepuisAffichage;
    private int reprisesFocus;
    private final transient AWTEventListener temoinSaisie = e -> {
        if (e.getID() == KeyEvent.KEY_PRESSED || e.getID() == MouseEvent.MOUSE_PRESSED) {
            saisieDepuisAffichage = true;
        }
    };

    DialogueDemande(Window proprietaire, Textes textes, String genre, String titre, T reponseAbandon) {
        super(proprietaire, titre, ModalityType.MODELESS);
        this.textes = textes;
        this.genre = genre;
        this.reponseAbandon = reponseAbandon;
        setName("dialogue." + genre);
        setDefaultCloseOperation(WindowConstants.DO_NOTHING_ON_CLOSE);
        addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                abandonne();
            }
        });
        addWindowFocusListener(new WindowAdapter() {
            @Override
            public void windowLostFocus(WindowEvent e) {
                reprendFocus(e.getOppositeWindow());
            }
        });
        getRootPane().registerKeyboardAction(e -> abandonne(), KeyStroke.getKeyStroke(KeyEvent.VK_ESCAPE, 0),
                JComponent.WHEN_IN_FOCUSED_WINDOW);
        corps.setLayout(new BoxLayout(corps, BoxLayout.Y_AXIS));
        corps.setBorder(BorderFactory.createEmptyBorder(14, 16, 8, 16));
        getContentPane().setLayout(new BorderLayout());
        getContentPane().add(corps, BorderLayout.CENTER);
        getContentPane().add(boutons, BorderLayout.SOUTH);
    }

    /** What the thread of the native call waits on. */
    final CompletableFuture<T> reponse() {
        return reponse;
    }

    /**
     * Answers once: wipes what the dialog holds, closes it, then hands the
     * answer over, so that the next prompt never meets this dialog still open.
     * On the event thread.
     */
    final void repond(T valeur) {
        efface();
        if (reponse.isDone()) {
            return;
        }
        Toolkit.getDefaultToolkit().removeAWTEventListener(temoinSaisie);
        setVisible(false);
        dispose();
        reponse.complete(valeur);
    }

    /** The "give up" answer: Escape, the close box, a give-up button, or the host closing. */
    final void abandonne() {
        repond(reponseAbandon);
    }

    /** Overwrites whatever secret the dialog's fields hold; called before any answer leaves. */
    void efface() {
    }

    /** Lays the dialog out and shows it beside its owner. */
    final void affiche() {
        pack();
        setMinimumSize(getSize());
        setLocationRelativeTo(getOwner());
        Toolkit.getDefaultToolkit().addAWTEventListener(temoinSaisie,
                AWTEvent.KEY_EVENT_MASK | AWTEvent.MOUSE_EVENT_MASK);
        setVisible(true);
    }

    /**
     * The focus went from this dialog to that window. When the last prompt
     * closed just before this one showed, the toolkit may hand the focus back
     * to the main window a moment after this dialog got it (the last prompt's
     * focus leaving late, as a loaded machine shows), and the holder would type
     * into the main window: so while nobody has pressed a key or a mouse button
     * since the dialog showed, a move of the focus to the dialog's own main
     * window is undone. Any move the holder makes stands; and after
     * {@link #REPRISES_FOCUS_MAX} such moves the dialog stops fighting for it.
     */
    private void reprendFocus(Window vers) {
        if (saisieDepuisAffichage || reprisesFocus >= REPRISES_FOCUS_MAX || vers == null || vers != getOwner()
                || !isShowing() || reponse.isDone()) {
            return;
        }
        reprisesFocus++;
        Component cible = getMostRecentFocusOwner();
        // Once the toolkit is done with this change of focus: a request made while it runs is dropped.
        SwingUtilities.invokeLater(() -> {
            if (!saisieDepuisAffichage && isShowing() && !reponse.isDone()) {
                toFront();
                (cible != null ? cible : this).requestFocus();
            }
        });
    }

    // ---- Building blocks ---------------------------------------------------------

    final String nom(String role) {
        return genre + "." + role;
    }

    final <C extends JComponent> C ajoute(C composant) {
        composant.setAlignmentX(Component.LEFT_ALIGNMENT);
        corps.add(composant);
        return composant;
    }

    final void espace() {
        corps.add(Box.createVerticalStrut(8));
    }

    /** A text over one or more lines (JLabel's HTML, the text escaped). */
    final JLabel ajouteTexte(String role, String texte) {
        JLabel etiquette = new JLabel(Html.lignes(texte));
        etiquette.setName(nom(role));
        return ajoute(etiquette);
    }

    /** An error, or a warning, in the error colour. */
    final JLabel ajouteErreur(String role, String texte) {
        JLabel etiquette = ajouteTexte(role, texte);
        etiquette.setForeground(COULEUR_ERREUR);
        return etiquette;
    }

    /**
     * The error of the previous attempt, when there is one: neither "no error"
     * nor 0 (no message, which the removal procedure may pass).
     */
    final void ajouteErreurPrecedente(long msgErreur) {
        if (msgErreur != MessagesTS.AUCUN_MESSAGE && msgErreur != MessagesTS.MSG_TS_AUCUNE_ERREUR) {
            ajouteErreur("erreur", textes.message(msgErreur));
            espace();
        }
    }

    /** The card a prompt is about, when the library names it. */
    final void ajouteCarte(String serie) {
        if (serie != null && !serie.isEmpty()) {
            JLabel carte = ajouteTexte("carte", textes.texte("saisie.carte", serie));
            carte.setFont(carte.getFont().deriveFont(java.awt.Font.BOLD));
            espace();
        }
    }

    final JButton bouton(String role, String libelle, Runnable action) {
        JButton bouton = new JButton(libelle);
        bouton.setName(nom(role));
        bouton.addActionListener(e -> action.run());
        boutons.add(bouton);
        return bouton;
    }

    /** A button in the dialog's body, above the answer buttons (a choice among several). */
    final JButton boutonCorps(String role, String libelle, Runnable action) {
        JButton bouton = new JButton(libelle);
        bouton.setName(nom(role));
        bouton.addActionListener(e -> action.run());
        corps.add(Box.createVerticalStrut(4));
        return ajoute(bouton);
    }

    /** Runs the action after every change of the document's text. */
    static void surChangement(Document document, Runnable action) {
        document.addDocumentListener(new DocumentListener() {
            @Override
            public void insertUpdate(DocumentEvent e) {
                action.run();
            }

            @Override
            public void removeUpdate(DocumentEvent e) {
                action.run();
            }

            @Override
            public void changedUpdate(DocumentEvent e) {
                // attributes only: the text is the same
            }
        });
    }

    /** A button that gives up: the library then ends the operation. */
    final JButton boutonAbandon(String libelle) {
        return bouton("abandonner", libelle, this::abandonne);
    }
}
