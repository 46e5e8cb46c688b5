package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Operation;
import fr.tarvel.kor3.exemple.demo.Simulateur;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.BorderLayout;
import java.awt.Color;
import java.awt.Component;
import java.awt.Dimension;
import java.awt.Font;
import java.awt.GridLayout;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.List;
import java.util.function.Consumer;
import java.util.function.LongFunction;
import java.util.function.Supplier;
import javax.swing.BorderFactory;
import javax.swing.Box;
import javax.swing.BoxLayout;
import javax.swing.JButton;
import javax.swing.JComboBox;
import javax.swing.JComponent;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JScrollPane;
import javax.swing.JTextArea;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * The main window: the eight card operations, the simulator's controls in
 * the simulated-readers mode, the log (the library's lines and each
 * operation's outcome) and a status line. Built and changed on the event
 * thread only; {@link #journal} may be called from any thread.
 */
final class FenetrePrincipale extends JFrame {

    private static final long serialVersionUID = 1L;

    private final transient Textes textes;
    private final JTextArea journal = new JTextArea(24, 72);
    /**
     * The status line: a text area that wraps, read-only and looking like a
     * label, so that a long message (a refusal, an outcome with its advice)
     * shows whole over as many lines as it needs, where a label would cut it.
     */
    private final JTextArea etat = new JTextArea(" ");
    private final JTextArea etatSimulateur = new JTextArea(4, 30);
    private final JComboBox<Long> lecteurs = new JComboBox<>();
    /** The simulator, on its own thread, or null; its view is shown once it has started. */
    private final transient FilSimulateur simulateur;
    private boolean simulateurDemarre;
    /** A question to the simulator is on its way; another one is due when it is back. */
    private boolean vueDemandee;
    private boolean vueARefaire;

    /**
     * @param lanceOperation starts an operation (on the operations' thread), or refuses it
     * @param quitte what closing the window does
     */
    FenetrePrincipale(Textes textes, String mode, List<Operation> operations, Consumer<Operation> lanceOperation,
            FilSimulateur simulateur, Runnable quitte) {
        super(textes.texte("fenetre.titre"));
        this.textes = textes;
        this.simulateur = simulateur;
        setName("fenetre.principale");
        setDefaultCloseOperation(WindowConstants.DO_NOTHING_ON_CLOSE);
        addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                quitte.run();
            }
        });

        JPanel gauche = new JPanel();
        gauche.setLayout(new BoxLayout(gauche, BoxLayout.Y_AXIS));
        gauche.setBorder(BorderFactory.createEmptyBorder(8, 8, 8, 8));
        JPanel panneauOperations = new JPanel(new GridLayout(0, 1, 0, 4));
        panneauOperations.setBorder(BorderFactory.createTitledBorder(textes.texte("fenetre.operations")));
        for (Operation operation : operations) {
            JButton bouton = new JButton(textes.texte("operation." + operation.cle()));
            bouton.setName("operation." + operation.cle());
            bouton.setHorizontalAlignment(JButton.LEFT);
            bouton.addActionListener(e -> lanceOperation.accept(operation));
            panneauOperations.add(bouton);
        }
        ajoute(gauche, panneauOperations);
        if (simulateur != null) {
            gauche.add(Box.createVerticalStrut(8));
            ajoute(gauche, panneauSimulateur());
        }
        gauche.add(Box.createVerticalGlue());
        JButton quitter = new JButton(textes.texte("fenetre.quitter"));
        quitter.setName("fenetre.quitter");
        quitter.addActionListener(e -> quitte.run());
        ajoute(gauche, quitter);

        journal.setEditable(false);
        journal.setLineWrap(true);
        journal.setWrapStyleWord(true);
        journal.setFont(new Font(Font.MONOSPACED, Font.PLAIN, journal.getFont().getSize()));
        journal.setName("fenetre.journal");
        JScrollPane defilement = new JScrollPane(journal);
        defilement.setBorder(BorderFactory.createTitledBorder(textes.texte("fenetre.journal")));

        JLabel titre = new JLabel(textes.texte("demo.titre"));
        titre.setFont(titre.getFont().deriveFont(Font.BOLD, titre.getFont().getSize2D() + 3f));
        JLabel sousTitre = new JLabel(mode);
        sousTitre.setName("fenetre.mode");
        JPanel haut = new JPanel(new GridLayout(0, 1));
        haut.setBorder(BorderFactory.createEmptyBorder(8, 10, 0, 10));
        haut.add(titre);
        haut.add(sousTitre);

        etat.setName("fenetre.etat");
        etat.setEditable(false);
        etat.setFocusable(false);
        etat.setOpaque(false);
        etat.setLineWrap(true);
        etat.setWrapStyleWord(true);
        // The font of a label, as the line had.
        etat.setFont(sousTitre.getFont());
        etat.setBorder(BorderFactory.createEmptyBorder(4, 10, 6, 10));

        getContentPane().setLayout(new BorderLayout());
        getContentPane().add(haut, BorderLayout.NORTH);
        getContentPane().add(gauche, BorderLayout.WEST);
        getContentPane().add(defilement, BorderLayout.CENTER);
        getContentPane().add(etat, BorderLayout.SOUTH);
        pack();
        setMinimumSize(new Dimension(900, 560));
        setLocationByPlatform(true);
    }

    private static void ajoute(JPanel panneau, JComponent composant) {
        composant.setAlignmentX(Component.LEFT_ALIGNMENT);
        composant.setMaximumSize(new Dimension(Integer.MAX_VALUE, composant.getPreferredSize().height));
        panneau.add(composant);
    }

    private JPanel panneauSimulateur() {
        JPanel panneau = new JPanel();
        panneau.setLayout(new BoxLayout(panneau, BoxLayout.Y_AXIS));
        panneau.setBorder(BorderFactory.createTitledBorder(textes.texte("fenetre.simulateur")));
        etatSimulateur.setEditable(false);
        etatSimulateur.setName("simulateur.etat");
        etatSimulateur.setBackground(panneau.getBackground());
        ajoute(panneau, etatSimulateur);
        lecteurs.setName("simulateur.lecteur");
        JPanel choix = new JPanel(new BorderLayout(6, 0));
        choix.add(new JLabel(textes.texte("fenetre.simulateur.lecteur")), BorderLayout.WEST);
        choix.add(lecteurs, BorderLayout.CENTER);
        ajoute(panneau, choix);
        JPanel actions = new JPanel(new GridLayout(0, 1, 0, 2));
        Simulateur s = simulateur.simulateur();
        actions.add(boutonSimulateur(10, "brancheLecteur", () -> s::brancheLecteur));
        actions.add(boutonSurLecteur(11, "debrancheLecteur", s::debrancheLecteur));
        actions.add(boutonSurLecteur(12, "rebrancheLecteur", s::rebrancheLecteur));
        actions.add(boutonSurLecteur(13, "insereCarte", s::insereCarte));
        actions.add(boutonSimulateur(14, "retireCarte", () -> s::retireCarte));
        ajoute(panneau, actions);
        return panneau;
    }

    /**
     * A simulator button: the action, chosen on the event thread (the reader
     * picked there), runs on the simulator's thread; its line then goes to
     * the log and the view follows.
     */
    private JButton boutonSimulateur(int numero, String nom, Supplier<Supplier<String>> choix) {
        JButton bouton = new JButton(textes.texte("menu.simulation." + numero));
        bouton.setName("simulateur." + nom);
        bouton.addActionListener(e -> {
            if (!simulateurDemarre) {
                return;
            }
            Supplier<String> action = choix.get();
            simulateur.puis(action, ligne -> {
                journal(ligne);
                montreSimulateur();
            }, echec -> journal(textes.texte("fenetre.erreur.simulateur", String.valueOf(echec))));
        });
        return bouton;
    }

    private JButton boutonSurLecteur(int numero, String nom, LongFunction<String> action) {
        return boutonSimulateur(numero, nom, () -> {
            Long lecteur = (Long) lecteurs.getSelectedItem();
            return () -> lecteur == null ? textes.texte("simulation.lecteurInconnu", "") : action.apply(lecteur);
        });
    }

    /** The simulator has started: its view can be shown, and its buttons act. */
    void simulateurDemarre() {
        simulateurDemarre = true;
        montreSimulateur();
    }

    /**
     * Asks the simulator for its readers and card, on its thread, and shows
     * them; one question at a time, however many lines the log receives,
     * and one more after it when something changed meanwhile.
     */
    void montreSimulateur() {
        if (simulateur == null || !simulateurDemarre) {
            return;
        }
        if (vueDemandee) {
            vueARefaire = true;
            return;
        }
        vueDemandee = true;
        simulateur.puis(simulateur::vue, vue -> {
            vueDemandee = false;
            if (vueARefaire) {
                vueARefaire = false;
                montreSimulateur();
            }
            etatSimulateur.setText(String.join("\n", vue.etat()));
            Object choisi = lecteurs.getSelectedItem();
            lecteurs.removeAllItems();
            for (Long lecteur : vue.lecteurs()) {
                lecteurs.addItem(lecteur);
            }
            if (choisi != null) {
                lecteurs.setSelectedItem(choisi);
            }
        }, echec -> {
            vueDemandee = false;
            etatSimulateur.setText(textes.texte("fenetre.erreur.simulateur", String.valueOf(echec)));
        });
    }

    /** One more line in the log, from any thread. */
    void journal(String ligne) {
        if (SwingUtilities.isEventDispatchThread()) {
            journal.append(ligne + "\n");
            journal.setCaretPosition(journal.getDocument().getLength());
        } else {
            SwingUtilities.invokeLater(() -> journal(ligne));
        }
    }

    /** The status line: what runs, how the last operation ended, or why a click was refused. */
    void etat(String texte, boolean erreur) {
        if (SwingUtilities.isEventDispatchThread()) {
            etat.setText(texte);
            etat.setForeground(erreur ? DialogueDemande.COULEUR_ERREUR : Color.BLACK);
        } else {
            SwingUtilities.invokeLater(() -> etat(texte, erreur));
        }
    }
}
