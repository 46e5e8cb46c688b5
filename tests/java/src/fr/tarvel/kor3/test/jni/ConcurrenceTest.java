package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.test.jni.Scenario.code;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.test.ModuleP11Test;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicBoolean;
import java.util.concurrent.atomic.AtomicInteger;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/**
 * Native methods called from several Java threads at once: one runs, the
 * others are refused at once with CKR_TS_OPERATION_EN_COURS (never made to
 * wait), and every call that runs gives the right result.
 */
class ConcurrenceTest extends BaseModule {

    /** Bound on any single wait, so that a broken guard fails the test instead of hanging it. */
    private static final long ATTENTE_MAX_SECONDES = 60;

    /** What the threads saw that they should not have: codes, or a late wait. */
    private final List<String> anomalies = Collections.synchronizedList(new ArrayList<>());

    @BeforeEach
    void porteurConnecte() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    /** A state query that must find the holder logged in, or be refused: false when refused. */
    private boolean etatAccepte(TraitementsSpecifiquesImplementation h) {
        try {
            h.etatConnexionCarte();
            return true;
        } catch (PKCS11Exception e) {
            if (e.getErrorCode() != CodesRetour.CKR_TS_OPERATION_EN_COURS) anomalies.add("etat: code " + e.getErrorCode());
            return false;
        }
    }

    /** Waits, bounded, until the counter has moved past `depuis`. */
    private void attendPlusQue(AtomicInteger compteur, int depuis, String quoi) {
        long fin = System.nanoTime() + TimeUnit.SECONDS.toNanos(ATTENTE_MAX_SECONDES);
        synchronized (compteur) {
            while (compteur.get() <= depuis) {
                long reste = fin - System.nanoTime();
                if (reste <= 0) {
                    anomalies.add("attente trop longue: " + quoi);
                    return;
                }
                try {
                    TimeUnit.NANOSECONDS.timedWait(compteur, reste);
                } catch (InterruptedException e) {
                    Thread.currentThread().interrupt();
                    anomalies.add("interrompu: " + quoi);
                    return;
                }
            }
        }
    }

    private static void incremente(AtomicInteger compteur) {
        synchronized (compteur) {
            compteur.incrementAndGet();
            compteur.notifyAll();
        }
    }

    /**
     * One thread sits in the PIN prompt of etatSaisieCodePorteur until the
     * other thread, polling etatConnexionCarte, has been refused; between two
     * rounds it waits until a poll went through and found the holder logged in.
     */
    @Test
    void unFilDansLInviteDuCode_unAutreInterrogeLEtat() throws Exception {
        final int tours = 300;
        AtomicInteger refusSonde = new AtomicInteger();
        AtomicInteger acceptesSonde = new AtomicInteger();
        AtomicInteger refusSaisie = new AtomicInteger();
        AtomicBoolean fini = new AtomicBoolean();

        TraitementsSpecifiquesImplementation saisie = new TraitementsSpecifiquesImplementation() {
            public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
                return 2;
            }

            public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] serie) {
                attendPlusQue(refusSonde, refusSonde.get(), "un refus pendant l'invite");
                return new Object[] {0, CODE.toCharArray()};
            }
        };
        TraitementsSpecifiquesImplementation sonde = new HoteScripte(new Scenario());

        Thread filSonde = new Thread(() -> {
            while (!fini.get()) {
                if (!etatAccepte(sonde)) {
                    incremente(refusSonde);
                    continue;
                }
                incremente(acceptesSonde);
                // A breath after each poll that ran, so that the PIN entry's next
                // round is not refused for long behind a poll that never pauses.
                try {
                    Thread.sleep(1);
                } catch (InterruptedException e) {
                    return;
                }
            }
        });
        filSonde.start();
        try {
            for (int tour = 0; tour < tours && anomalies.isEmpty(); tour++) {
                int acceptes = acceptesSonde.get();
                // The poll may hold the flag when the round starts: refused too, tried again.
                while (true) {
                    try {
                        saisie.etatSaisieCodePorteur();
                        break;
                    } catch (PKCS11Exception e) {
                        if (e.getErrorCode() != CodesRetour.CKR_TS_OPERATION_EN_COURS) {
                            anomalies.add("saisie: code " + e.getErrorCode());
                            break;
                        }
                        refusSaisie.incrementAndGet();
                    }
                }
                attendPlusQue(acceptesSonde, acceptes, "un etat accepte entre deux tours");
            }
        } finally {
            fini.set(true);
            filSonde.join(TimeUnit.SECONDS.toMillis(ATTENTE_MAX_SECONDES));
        }
        assertEquals(List.of(), anomalies);
        assertTrue(refusSonde.get() >= tours, "un refus par tour au moins: " + refusSonde.get());
        assertTrue(acceptesSonde.get() >= tours, "un etat accepte par tour au moins: " + acceptesSonde.get());
        assertEquals(tours, ModuleP11Test.journalCompte(ModuleP11Test.C_CloseAllSessions), "une saisie par tour");
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    /** Four threads polling the state at once: each call runs and finds the holder logged in, or is refused. */
    @Test
    void quatreFilsInterrogentLEtat() throws Exception {
        final int appels = 500;
        AtomicInteger acceptes = new AtomicInteger();
        AtomicInteger refuses = new AtomicInteger();
        List<Thread> fils = new ArrayList<>();
        for (int i = 0; i < 4; i++) {
            TraitementsSpecifiquesImplementation h = new HoteScripte(new Scenario());
            fils.add(new Thread(() -> {
                for (int n = 0; n < appels; n++) (etatAccepte(h) ? acceptes : refuses).incrementAndGet();
            }));
        }
        fils.forEach(Thread::start);
        for (Thread f : fils) f.join(TimeUnit.SECONDS.toMillis(ATTENTE_MAX_SECONDES));
        assertEquals(List.of(), anomalies);
        assertEquals(4 * appels, acceptes.get() + refuses.get(), "chaque appel a rendu la main");
        // A refusal needs a call running at that moment: at least one went through.
        assertTrue(acceptes.get() > 0);
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }
}
