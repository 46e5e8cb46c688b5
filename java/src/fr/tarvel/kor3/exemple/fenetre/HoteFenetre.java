package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.ActionsMaterielles;
import fr.tarvel.kor3.exemple.vue.DemandeMaterielle;
import fr.tarvel.kor3.exemple.vue.OperationNative;
import fr.tarvel.kor3.exemple.vue.SecretsRendus;
import fr.tarvel.kor3.exemple.vue.SuiviRetraits;
import fr.tarvel.kor3.exemple.vue.Terminal;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.awt.Window;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.CompletionException;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.Executor;
import java.util.function.Consumer;
import java.util.function.Supplier;
import javax.swing.SwingUtilities;

/**
 * Java host of the tsnative library for a desktop application: every prompt
 * of the library is a dialog.
 *
 * <p>The class extends the one class the library is bound to, which holds
 * its native methods and nothing else, and offers every method the library
 * calls back ({@link HoteTS}); the library looks each one up on the class of
 * the object of the call.
 *
 * <p>Threads. The library calls the prompt methods on the thread that made
 * the native call, and that thread must not be Swing's event thread: a native
 * operation can take seconds, and the window would freeze. Each prompt method
 * builds and shows its dialog on the event thread and waits for the answer
 * there; the event thread never waits for the library. A prompt that arrives
 * on the event thread all the same is answered "give up", with a log line,
 * since waiting there for a click would wait for ever.
 *
 * <p>Secrets. A code leaves its field as a new char[] that the library copies
 * once the prompt method has returned; the field's own buffer is wiped at once,
 * and the array at the next call from the library and when the operation ends
 * ({@link #execute}).
 */
public class HoteFenetre extends TraitementsSpecifiquesImplementation implements HoteTS {

    private final Textes textes;
    private final Consumer<String> journal;
    private final Supplier<Window> proprietaire;
    private final SecretsRendus secretsRendus = new SecretsRendus();
    /** On the thread of the native call, where each answer is waited for. */
    private final SuiviRetraits suiviRetraits = new SuiviRetraits();
    private ActionsMaterielles actionsMaterielles;
    private Executor executeurActions = Runnable::run;
    private String jetonInamovible;
    private volatile boolean ferme;
    private volatile DialogueDemande<?> dialogueOuvert;

    /**
     * @param journal receives each line to show in the log (the library's lines,
     *     what the simulator did), on whatever thread it comes from
     * @param proprietaire the window the dialogs belong to (asked on the event thread; null: none)
     */
    public HoteFenetre(Textes textes, Consumer<String> journal, Supplier<Window> proprietaire) {
        this.textes = textes;
        this.journal = journal;
        this.proprietaire = proprietaire;
    }

    /**
     * The log as a terminal, for what the demonstration shows of an operation
     * (its start, its outcome, the value read). It is never asked to read.
     */
    static final class TerminalJournal implements Terminal {
        private final Consumer<String> journal;

        TerminalJournal(Consumer<String> journal) {
            this.journal = journal;
        }

        @Override
        public void affiche(String ligne) {
            journal.accept(ligne);
        }

        @Override
        public String litLigne(String invite) {
            return null;
        }

        @Override
        public char[] litSecret(String invite) {
            return null;
        }
    }

    /** Actions offered inside the reader and card prompts (null: none). */
    public void setActionsMaterielles(ActionsMaterielles actionsMaterielles) {
        this.actionsMaterielles = actionsMaterielles;
    }

    /**
     * Where the actions on readers and cards run (the simulator's own thread):
     * the offers are asked for there by the thread of the native call, and the
     * dialog runs the one chosen there. By default, on the calling thread.
     */
    void setExecuteurActions(Executor executeur) {
        this.executeurActions = executeur;
    }

    /** Names a token that can be neither pulled out nor unplugged (SoftHSM2), or null: its removal dialogs say so. */
    public void setJetonInamovible(String nom) {
        this.jetonInamovible = nom;
    }

    /**
     * The window is closing: the open dialog, if any, and every later prompt
     * are answered "give up", so that the operation in progress ends.
     */
    public void ferme() {
        ferme = true;
        SwingUtilities.invokeLater(() -> {
            DialogueDemande<?> d = dialogueOuvert;
            if (d != null) {
                d.abandonne();
            }
        });
    }

    /** The dialog waiting for the holder, or null (for the event thread). */
    DialogueDemande<?> dialogueOuvert() {
        return dialogueOuvert;
    }

    /**
     * Runs a native operation, then wipes every code handed to the library
     * during it. Its first removal request is never taken for one asked again.
     */
    public <T> T execute(OperationNative<T> operation) throws PKCS11Exception {
        suiviRetraits.autreDemande();
        return secretsRendus.pendant(operation);
    }

    /** Overwrites every code handed to the library so far. */
    public void effaceSecretsRendus() {
        secretsRendus.efface();
    }

    // ---- Methods the library calls ---------------------------------------------

    @Override
    public void log(int niveau, String message) {
        effaceSecretsRendus();
        journal.accept(textes.ligneJournal(niveau, message));
    }

    @Override
    public int demandeConnexionLecteur() {
        debutDemande();
        return demandeMaterielle(DemandeMaterielle.CONNEXION_LECTEUR, 0, null, false);
    }

    @Override
    public int demandeInsertionCarte() {
        debutDemande();
        return demandeMaterielle(DemandeMaterielle.INSERTION_CARTE, 0, null, false);
    }

    @Override
    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        debutDemande();
        return attend(fenetre -> new DialogueChoixJeu(fenetre, textes), REPONSE_ABANDON);
    }

    @Override
    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        debutDemande();
        String serie = ValeurOctets.numeroSerie(numeroSerie);
        return garde(attend(fenetre -> new DialogueCode(fenetre, textes, msgSaisie, msgErreur, serie),
                new Object[] {REPONSE_ABANDON, null}));
    }

    @Override
    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveauCode, long msgErreur,
            char[] numeroSerie) {
        debutDemande();
        String serie = ValeurOctets.numeroSerie(numeroSerie);
        return garde(attend(fenetre -> new DialogueRecyclage(fenetre, textes, msgDeblocage, msgNouveauCode,
                msgErreur, serie), new Object[] {REPONSE_ABANDON, null, null, null}));
    }

    @Override
    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        effaceSecretsRendus();
        DemandeMaterielle demande = DemandeMaterielle.depuisAction(action);
        int reponse = demandeMaterielle(demande, action, ValeurOctets.numeroSerie(numeroSerie),
                suiviRetraits.estRedemande(demande));
        suiviRetraits.repondue(demande, reponse);
        return reponse;
    }

    /** Not a question: the log and the status line say it, and the library goes on at once. */
    @Override
    public void alerteCarteRetrouvee() {
        debutDemande();
        journal.accept(textes.texte("fenetre.alerte.carteRetrouvee"));
    }

    @Override
    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeurActuelle) {
        debutDemande();
        return attend(fenetre -> new EditeurObjet(fenetre, textes, valeurActuelle),
                new Object[] {REPONSE_ABANDON, null});
    }

    // ---- Dialogs on the event thread -----------------------------------------------

    /** A prompt of the library other than a removal request: codes wiped, no removal asked again. */
    private void debutDemande() {
        effaceSecretsRendus();
        suiviRetraits.autreDemande();
    }

    /** @param redemande the same removal was asked for just before and answered "done" */
    private int demandeMaterielle(DemandeMaterielle demande, int action, String serie, boolean redemande) {
        List<ActionMaterielle> propositions = List.of();
        if (demande != null && actionsMaterielles != null && !SwingUtilities.isEventDispatchThread()) {
            try {
                propositions = CompletableFuture.supplyAsync(() -> actionsMaterielles.propositions(demande, serie),
                        executeurActions).join();
            } catch (CompletionException e) {
                journal.accept(textes.texte("fenetre.erreur.simulateur", String.valueOf(e.getCause())));
            }
        }
        List<ActionMaterielle> offertes = propositions;
        return attend(fenetre -> new DialogueMateriel(fenetre, textes, demande, action, serie, redemande,
                jetonInamovible, offertes, executeurActions, journal), REPONSE_ABANDON);
    }

    /** Keeps every code handed to the library, to wipe it once the library has copied it. */
    private Object[] garde(Object[] reponse) {
        for (int i = 1; i < reponse.length; i++) {
            if (reponse[i] instanceof char[]) {
                secretsRendus.garde((char[]) reponse[i]);
            }
        }
        return reponse;
    }

    @FunctionalInterface
    private interface FabriqueDialogue<T> {
        DialogueDemande<T> cree(Window proprietaire);
    }

    /**
     * Shows the dialog on the event thread and waits for its answer on this
     * one. Gives up (the abandon answer) when closing, when called on the event
     * thread, when this thread is interrupted, or when the dialog cannot be built.
     */
    private <T> T attend(FabriqueDialogue<T> fabrique, T abandon) {
        if (SwingUtilities.isEventDispatchThread()) {
            journal.accept(textes.texte("fenetre.erreur.filEvenements"));
            return abandon;
        }
        if (ferme) {
            return abandon;
        }
        CompletableFuture<DialogueDemande<T>> ouvert = new CompletableFuture<>();
        SwingUtilities.invokeLater(() -> {
            try {
                DialogueDemande<T> dialogue = fabrique.cree(proprietaire == null ? null : proprietaire.get());
                dialogueOuvert = dialogue;
                dialogue.reponse().whenComplete((r, e) -> {
                    if (dialogueOuvert == dialogue) {
                        dialogueOuvert = null;
                    }
                });
                ouvert.complete(dialogue);
                if (ferme) {
                    dialogue.abandonne();
                } else {
                    dialogue.affiche();
                }
            } catch (RuntimeException | Error e) {
                ouvert.completeExceptionally(e);
            }
        });
        try {
            return ouvert.get().reponse().get();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            // Queued after the task that builds the dialog, so it finds it built.
            SwingUtilities.invokeLater(() -> {
                if (ouvert.isDone() && !ouvert.isCompletedExceptionally()) {
                    ouvert.join().abandonne();
                }
            });
            return abandon;
        } catch (ExecutionException e) {
            journal.accept(textes.texte("fenetre.erreur.dialogue", String.valueOf(e.getCause())));
            return abandon;
        }
    }
}
