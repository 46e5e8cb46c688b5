package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Issue;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Operation;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import fr.tarvel.kor3.exemple.demo.Simulateur;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.exemple.vue.OperationNative;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import java.awt.AWTError;
import java.awt.GraphicsEnvironment;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicReference;
import javax.swing.SwingUtilities;

/**
 * The demonstration in a window: the eight card operations as buttons, each
 * prompt of the library as a dialog, the log in the window.
 *
 * <p>Every native call runs on one thread of its own, "tsnative-operations",
 * one at a time: the library serves one operation at a time, and the window's
 * event thread never waits for it. A click on an operation while another one
 * runs is refused with a message; so is any click before the module is bound.
 */
public final class DemonstrationFenetre {

    /** How long closing the window waits for the operation in progress to end, in seconds. */
    static final long ATTENTE_FERMETURE = 10;

    private final Textes textes;
    private final Options options;
    private final Runnable quandFermee;
    private final HoteFenetre hote;
    private final List<Operation> operations;
    private final ExecutorService fil = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "tsnative-operations");
        t.setDaemon(true);
        return t;
    });
    /** The bundle key of the operation running, or null. */
    private final AtomicReference<String> enCours = new AtomicReference<>();
    private final AtomicBoolean fermeture = new AtomicBoolean();
    /** The start failed: no operation can run (the library has no module bound). */
    private volatile boolean inutilisable;
    private FilSimulateur simulateur;
    private boolean simulationIndisponible;
    private FenetrePrincipale fenetre;

    private DemonstrationFenetre(Textes textes, Options options, Runnable quandFermee) {
        this.textes = textes;
        this.options = options;
        this.quandFermee = quandFermee;
        this.hote = new HoteFenetre(textes, this::journal, () -> fenetre);
        this.operations = DemonstrationCommune.operationsCarte(hote);
    }

    /**
     * Entry point of "tsnative-demo --fenetre": opens the window, or says why
     * it cannot, with status 1. The process ends when the window is closed.
     */
    public static void lance(Textes textes, Options options) {
        if (GraphicsEnvironment.isHeadless()) {
            // Headless with a display named: Java itself was told so
            // (java.awt.headless), and saying DISPLAY is empty would mislead.
            String affichage = System.getenv("DISPLAY");
            System.err.println(affichage == null || affichage.isEmpty()
                    ? textes.texte("fenetre.sansAffichage")
                    : textes.texte("fenetre.affichageImpossible", "java.awt.headless=true"));
            System.exit(1);
        }
        try {
            ouvre(textes, options, () -> System.exit(0));
        } catch (AWTError | UnsatisfiedLinkError | IllegalStateException e) {
            // No display to open, or a Java runtime without its graphical part.
            System.err.println(textes.texte("fenetre.affichageImpossible", e.getMessage()));
            System.exit(1);
        }
    }

    /**
     * Opens the window on the event thread, binds the module and initialises it
     * on the operations' thread, and returns at once. {@code quandFermee} runs
     * once the window is closed and the operation in progress has ended.
     */
    public static DemonstrationFenetre ouvre(Textes textes, Options options, Runnable quandFermee) {
        DemonstrationFenetre demonstration = new DemonstrationFenetre(textes, options, quandFermee);
        AtomicReference<RuntimeException> echec = new AtomicReference<>();
        try {
            SwingUtilities.invokeAndWait(() -> {
                try {
                    demonstration.construit();
                } catch (RuntimeException e) {
                    echec.set(e);
                }
            });
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        } catch (java.lang.reflect.InvocationTargetException e) {
            Throwable cause = e.getCause();
            if (cause instanceof Error) {
                throw (Error) cause;
            }
            throw new IllegalStateException(cause);
        }
        if (echec.get() != null) {
            throw echec.get();
        }
        demonstration.demarre();
        return demonstration;
    }

    /**
     * On the event thread: the window, with the simulator's controls when the
     * mode has a simulator (loaded here, started later on its own thread).
     */
    private void construit() {
        String mode = textes.texte(options.mode().cleTexte(), options.module());
        String classe = options.mode().classeSimulateur();
        String sansSimulation = null;
        if (classe != null) {
            try {
                simulateur = new FilSimulateur(DemonstrationCommune.chargeSimulateur(classe));
            } catch (IllegalStateException e) {
                sansSimulation = textes.texte("demo.simulationIndisponible", e.getMessage());
            }
        }
        fenetre = new FenetrePrincipale(textes, mode, operations, this::lanceOperation, simulateur, this::quitte);
        fenetre.setVisible(true);
        journal(textes.texte("demo.titre"));
        journal(mode);
        if (sansSimulation != null) {
            journal(sansSimulation);
        }
        simulationIndisponible = sansSimulation != null;
    }

    /**
     * On the operations' thread: the simulator's scene, built before the
     * library binds the module (the test module is loaded there, so both share
     * it), on the simulator's thread.
     */
    private boolean prepareSimulateur() {
        if (options.mode().classeSimulateur() == null) {
            hote.setJetonInamovible(DemonstrationCommune.jetonLogiciel(options.module()));
            return true;
        }
        if (simulateur == null) {
            return false;
        }
        journal(textes.texte("demo.reglages", DemonstrationCommune.VARIABLE_CODE_PORTEUR,
                DemonstrationCommune.VARIABLE_CODE_DEBLOCAGE));
        try {
            simulateur.attend(() -> {
                simulateur.simulateur().demarre(options.module(),
                        DemonstrationCommune.reglage(DemonstrationCommune.VARIABLE_CODE_PORTEUR, DemonstrationCommune.DEFAUT_CODE_PORTEUR),
                        DemonstrationCommune.reglage(DemonstrationCommune.VARIABLE_CODE_DEBLOCAGE,
                                DemonstrationCommune.DEFAUT_CODE_DEBLOCAGE),
                        ValeurOctets.depuisTexte(DemonstrationCommune.VALEUR_INITIALE_OBJET));
                return null;
            });
        } catch (java.util.concurrent.CompletionException e) {
            journal(textes.texte("demo.simulationIndisponible", String.valueOf(e.getCause().getMessage())));
            return false;
        }
        hote.setExecuteurActions(simulateur);
        hote.setActionsMaterielles(simulateur.simulateur());
        SwingUtilities.invokeLater(fenetre::simulateurDemarre);
        return true;
    }

    /** Loads the library, sets the simulator up, then binds and initialises the module. */
    private void demarre() {
        enCours.set("connecte");
        fenetre.etat(textes.texte("fenetre.etat.enCours", textes.texte("operation.connecte")), false);
        fil.execute(() -> {
            boolean pret = false;
            try {
                pret = !simulationIndisponible && chargeLibrairie() && prepareSimulateur()
                        && execute("connecte", DemonstrationCommune.sansValeur(() -> hote.connecte(options.module())), false)
                                .succes()
                        && execute("initialiseLibrairie", DemonstrationCommune.sansValeur(hote::initialiseLibrairie),
                                false).succes();
            } catch (RuntimeException | Error e) {
                journal(textes.texte("issue.erreurJava", e.getClass().getName(), e.getMessage()));
            }
            // Free before the window says so: a click that follows is never refused.
            inutilisable = !pret;
            enCours.set(null);
            // When unusable, the outcome stays in the log; the status line says what follows.
            fenetre.etat(textes.texte(pret ? "fenetre.etat.pret" : "fenetre.etat.inutilisable"), !pret);
        });
    }

    private boolean chargeLibrairie() {
        try {
            TraitementsSpecifiquesImplementation.chargeLibrairie(options.librairie());
            return true;
        } catch (UnsatisfiedLinkError e) {
            journal(textes.texte("demo.librairieIntrouvable", e.getMessage()));
            return false;
        }
    }

    /** A click on an operation: run it on the operations' thread, or refuse it with a message. */
    private void lanceOperation(Operation operation) {
        String cle = operation.cle();
        if (inutilisable) {
            journal(textes.texte("fenetre.etat.inutilisable"));
            fenetre.etat(textes.texte("fenetre.etat.inutilisable"), true);
            return;
        }
        String autre = enCours.get();
        if (autre != null || !enCours.compareAndSet(null, cle)) {
            String refus = textes.texte("fenetre.refus", textes.texte("operation." + cle),
                    textes.texte("operation." + (autre == null ? enCours.get() : autre)));
            journal(refus);
            fenetre.etat(refus, true);
            return;
        }
        fenetre.etat(textes.texte("fenetre.etat.enCours", textes.texte("operation." + cle)), false);
        fil.execute(() -> {
            Issue issue = null;
            try {
                issue = execute(cle, operation.appel(), operation.rendValeur());
            } finally {
                // Free before the outcome shows: a click that follows it is never refused.
                enCours.set(null);
                if (issue != null) {
                    // A state of the card is an answer, not shown as an error.
                    fenetre.etat(issue.pourLigneEtat(), issue.genre() == DemonstrationCommune.Genre.ECHEC);
                }
            }
        });
    }

    /** On the operations' thread: runs one native call, its outcome in the log. */
    private Issue execute(String cle, OperationNative<byte[]> appel, boolean rendValeur) {
        return DemonstrationCommune.execute(new HoteFenetre.TerminalJournal(this::journal), textes, cle,
                () -> hote.execute(appel), rendValeur);
    }

    /** A line in the log, from any thread; the simulator's view follows what was done. */
    private void journal(String ligne) {
        SwingUtilities.invokeLater(() -> {
            fenetre.journal(ligne);
            fenetre.montreSimulateur();
        });
    }

    /**
     * Closing: the open prompt and any later one are given up, so the
     * operation in progress ends; the window goes once it has, or after
     * {@link #ATTENTE_FERMETURE} seconds if the module does not answer.
     */
    private void quitte() {
        if (!fermeture.compareAndSet(false, true)) {
            return;
        }
        hote.ferme();
        fenetre.setEnabled(false);
        fil.shutdown();
        Thread attente = new Thread(() -> {
            try {
                fil.awaitTermination(ATTENTE_FERMETURE, TimeUnit.SECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            SwingUtilities.invokeLater(() -> {
                fenetre.dispose();
                quandFermee.run();
            });
        }, "tsnative-fermeture");
        attente.setDaemon(true);
        attente.start();
    }

    // ---- For the tests that drive the window ----------------------------------------------

    public HoteFenetre hote() {
        return hote;
    }

    public Simulateur simulateur() {
        return simulateur == null ? null : simulateur.simulateur();
    }

    /** True while an operation runs (the start included). */
    public boolean occupee() {
        return enCours.get() != null;
    }
}
