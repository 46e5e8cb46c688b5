package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_OK;
import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_SESSION_CLOSED;
import static fr.tarvel.kor3.exemple.modele.jni.CodesRetour.CKR_SESSION_HANDLE_INVALID;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.HashMap;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;

/**
 * The sessions the library leaves open in the module, as OpenSC's pkcs11-spy
 * sees them: the spy, loaded in place of the module, logs every call, and
 * this class follows the openings and closings in that log.
 *
 * <p>The log holds what the calls carry, PINs included: it goes through a
 * named pipe read here, line by line, and nothing but function names,
 * handles, slots and results is kept. No file holds it.
 */
final class EspionSessions {
    private static final Pattern ENTREE = Pattern.compile("^\\d+: (C_\\w+)$");
    private static final Pattern PARAMETRE = Pattern.compile("^\\[(?:in|out)\\] \\*?(\\w+) = 0x([0-9a-f]+)$");
    private static final Pattern RESULTAT = Pattern.compile("^Returned:\\s+(\\d+)\\b");

    private final Object verrou = new Object();
    private final Map<Long, Long> ouvertes = new HashMap<>();  // session -> slot
    // The line being read; lines longer than this (dumps of values) are cut: only short lines matter.
    private final byte[] ligne = new byte[512];
    private int longueurLigne;
    private final Map<String, Long> parametres = new HashMap<>();
    private String fonction;
    private long nbOuvertures;
    private final java.util.List<Long> resultatsLogin = new java.util.ArrayList<>();
    private InputStream flux;
    private IOException panne;

    /** Makes the pipe the spy will write to (PKCS11SPY_OUTPUT) and starts reading it. */
    EspionSessions(Path tube) {
        try {
            Files.deleteIfExists(tube);
            Process p = new ProcessBuilder("mkfifo", "-m", "600", tube.toString()).inheritIO().start();
            if (p.waitFor() != 0) {
                throw new IllegalStateException("mkfifo " + tube);
            }
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        }
        Thread lecteur = new Thread(() -> lit(tube), "espion-pkcs11");
        lecteur.setDaemon(true);
        lecteur.start();
    }

    private void lit(Path tube) {
        try {
            // Returns once the spy opens the pipe for writing (at connecte).
            InputStream entree = new FileInputStream(tube.toFile());
            synchronized (verrou) {
                flux = entree;
                verrou.notifyAll();
            }
            // The pipe is drained under the lock, by small polls: a reader
            // blocked in read() would hold bytes that synchronise() cannot see.
            while (true) {
                synchronized (verrou) {
                    if (!draine()) {
                        return;
                    }
                }
                Thread.sleep(2);
            }
        } catch (IOException e) {
            synchronized (verrou) {
                panne = e;
                verrou.notifyAll();
            }
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }

    /** Reads and follows what the pipe holds now; false at its end. Under the lock. */
    private boolean draine() throws IOException {
        int disponibles = flux.available();
        if (disponibles == 0) {
            return true;
        }
        byte[] octets = new byte[disponibles];
        int n = flux.read(octets);
        if (n < 0) {
            return false;
        }
        for (int i = 0; i < n; i++) {
            if (octets[i] == '\n') {
                if (utile()) {
                    suit(new String(ligne, 0, longueurLigne, StandardCharsets.ISO_8859_1));
                }
                Arrays.fill(ligne, (byte) 0);
                longueurLigne = 0;
            } else if (longueurLigne < ligne.length) {
                ligne[longueurLigne++] = octets[i];
            }
        }
        // What the calls carried (a PIN among them) is not kept past its line.
        Arrays.fill(octets, (byte) 0);
        return true;
    }

    private static final String[] DEBUTS_UTILES = {"Returned:", "[in] slotID", "[in] hSession", "[out] *phSession"};

    /** Whether the line is one followed here: a function's number and name, a handle, a slot, a result. */
    private boolean utile() {
        if (longueurLigne > 0 && ligne[0] >= '0' && ligne[0] <= '9') {
            return true;
        }
        for (String debut : DEBUTS_UTILES) {
            if (longueurLigne >= debut.length()
                    && new String(ligne, 0, debut.length(), StandardCharsets.ISO_8859_1).equals(debut)) {
                return true;
            }
        }
        return false;
    }

    private void suit(String texte) {
        Matcher m = ENTREE.matcher(texte);
        if (m.find()) {
            fonction = m.group(1);
            parametres.clear();
            return;
        }
        m = PARAMETRE.matcher(texte);
        if (m.find()) {
            parametres.put(m.group(1), Long.parseUnsignedLong(m.group(2), 16));
            return;
        }
        m = RESULTAT.matcher(texte);
        if (!m.find() || fonction == null) {
            return;
        }
        long rv = Long.parseLong(m.group(1));
        switch (fonction) {
            case "C_Login":
                resultatsLogin.add(rv);
                break;
            case "C_OpenSession":
                if (rv == CKR_OK) {
                    ouvertes.put(parametres.get("phSession"), parametres.get("slotID"));
                    nbOuvertures++;
                }
                break;
            case "C_CloseSession":
                if (rv == CKR_OK || rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED) {
                    ouvertes.remove(parametres.get("hSession"));
                }
                break;
            case "C_CloseAllSessions":
                if (rv == CKR_OK) {
                    ouvertes.values().removeIf(slot -> slot.equals(parametres.get("slotID")));
                }
                break;
            default:
                // Any call on a session the module no longer knows (closed
                // when its card was pulled) tells it is gone.
                if (parametres.containsKey("hSession")
                        && (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED)) {
                    ouvertes.remove(parametres.get("hSession"));
                }
                break;
        }
        fonction = null;
    }

    /** Waits until everything the spy has written is followed (call it once a native call has returned). */
    void synchronise() {
        synchronized (verrou) {
            try {
                while (flux == null && panne == null) {
                    verrou.wait();
                }
                if (panne != null) {
                    throw new UncheckedIOException(panne);
                }
                // The spy flushes before each call returns: the pipe holds all of it.
                draine();
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IllegalStateException(e);
            }
        }
    }

    /** Sessions open now, per slot. */
    Map<Long, Integer> ouvertesParSlot() {
        synchronise();
        synchronized (verrou) {
            Map<Long, Integer> parSlot = new TreeMap<>();
            for (long slot : ouvertes.values()) {
                parSlot.merge(slot, 1, Integer::sum);
            }
            return parSlot;
        }
    }

    /** Results of the C_Login calls since the last call of this method, in order. */
    java.util.List<Long> resultatsLogin() {
        synchronise();
        synchronized (verrou) {
            java.util.List<Long> copie = java.util.List.copyOf(resultatsLogin);
            resultatsLogin.clear();
            return copie;
        }
    }

    long nbOuvertures() {
        synchronise();
        synchronized (verrou) {
            return nbOuvertures;
        }
    }
}
