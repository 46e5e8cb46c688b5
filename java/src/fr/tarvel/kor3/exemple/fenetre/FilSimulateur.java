package fr.tarvel.kor3.exemple.fenetre;

import fr.tarvel.kor3.exemple.demo.Simulateur;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.Executor;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.function.Consumer;
import java.util.function.Supplier;
import javax.swing.SwingUtilities;

/**
 * The simulator on a thread of its own, "tsnative-simulateur": every call to
 * it runs there, one at a time, so its state needs no lock, and the window's
 * event thread never waits for it (the virtual card's actions take a second,
 * and they go through a pilot process).
 */
final class FilSimulateur implements Executor {

    /** The readers and the card as shown: one line each, and the reader numbers. */
    record Vue(List<String> etat, List<Long> lecteurs) {
    }

    private final Simulateur simulateur;
    private final ExecutorService fil = Executors.newSingleThreadExecutor(r -> {
        Thread t = new Thread(r, "tsnative-simulateur");
        t.setDaemon(true);
        return t;
    });

    FilSimulateur(Simulateur simulateur) {
        this.simulateur = simulateur;
    }

    Simulateur simulateur() {
        return simulateur;
    }

    @Override
    public void execute(Runnable tache) {
        fil.execute(tache);
    }

    /** Runs there and waits; never from the event thread. */
    <T> T attend(Supplier<T> appel) {
        return CompletableFuture.supplyAsync(appel, fil).join();
    }

    /** Runs there; hands the result, or the failure's text, to the event thread. */
    <T> void puis(Supplier<T> appel, Consumer<T> surFileEvenements, Consumer<Throwable> surEchec) {
        CompletableFuture.supplyAsync(appel, fil).whenComplete((r, e) -> SwingUtilities.invokeLater(() -> {
            if (e == null) {
                surFileEvenements.accept(r);
            } else {
                surEchec.accept(e.getCause() == null ? e : e.getCause());
            }
        }));
    }

    Vue vue() {
        return new Vue(simulateur.etat(), simulateur.lecteurs());
    }
}
