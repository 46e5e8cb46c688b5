package fr.tarvel.kor3.test.carte;

import java.io.BufferedReader;
import java.io.BufferedWriter;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;

/**
 * Java side of the card stack's pilot (pile_carte.py): starts it, asks it to
 * start services and to put cards in, pull them out and unplug readers, and
 * stops it. Each request returns once the stack has done it (pcscd sees the
 * card, or sees it gone), so what follows meets the new state.
 *
 * <p>The pilot must run in the private namespaces of espace_prive.py, as the
 * JVM itself: the services are then this JVM's alone.
 *
 * <p>Cards are JSON state files in the pilot's folder, written by
 * {@link #ecritCarte}; a card's file keeps its codes and counters across
 * pulls, as a real card does.
 */
public final class PileCarte implements AutoCloseable {

    /** Readers of the stack, as the pilot names them. */
    public static final String LECTEUR_A = "A";
    public static final String LECTEUR_B = "B";

    /** Longest the pilot may take over one request (it waits on pcscd, never on a person). */
    private static final long DELAI_S = 180;
    private static final String FIN = "\u0000fin";

    private final Path dossier;
    private final Process pilote;
    private final BufferedWriter entree;
    private final BlockingQueue<String> reponses = new LinkedBlockingQueue<>();
    private final List<Path> cartesEcrites = new ArrayList<>();

    private PileCarte(Path dossier, Process pilote) {
        this.dossier = dossier;
        this.pilote = pilote;
        this.entree = new BufferedWriter(new OutputStreamWriter(pilote.getOutputStream(), StandardCharsets.UTF_8));
        Thread lecteur = new Thread(this::litReponses, "pile-carte");
        lecteur.setDaemon(true);
        lecteur.start();
    }

    /** Starts the pilot on a working folder (created if needed); its own messages go to pile.log there. */
    public static PileCarte demarre(Path script, Path dossier) {
        try {
            Files.createDirectories(dossier);
            ProcessBuilder pb = new ProcessBuilder(script.toString(), "--dossier", dossier.toString());
            // The demonstration's codes may sit in this JVM's environment (its
            // settings): the pilot gets codes on its standard input only, so
            // neither it nor the services it starts (pcscd, the card) inherit them.
            pb.environment().keySet().removeAll(VARIABLES_CODES);
            pb.redirectError(ProcessBuilder.Redirect.appendTo(dossier.resolve("pile.log").toFile()));
            return new PileCarte(dossier, pb.start());
        } catch (IOException e) {
            throw new UncheckedIOException("pilote de la pile carte: " + script, e);
        }
    }

    private void litReponses() {
        try (BufferedReader sortie = new BufferedReader(
                new InputStreamReader(pilote.getInputStream(), StandardCharsets.UTF_8))) {
            for (String ligne; (ligne = sortie.readLine()) != null; ) {
                reponses.add(ligne);
            }
        } catch (IOException e) {
            // The pilot is gone; the waiting request reports it.
        }
        reponses.add(FIN);
    }

    /** The environment variables of the demonstration that hold codes: never passed to the pilot. */
    public static final List<String> VARIABLES_CODES = List.of("TSNATIVE_DEMO_PIN", "TSNATIVE_DEMO_CODE_DEBLOCAGE");

    /** The pilot's process (the services it starts are its descendants). */
    public ProcessHandle processus() {
        return pilote.toHandle();
    }

    public Path dossier() {
        return dossier;
    }

    /**
     * One request, words separated by spaces; returns the detail of the "ok"
     * answer. A refusal, or a pilot that stopped, is an IllegalStateException
     * carrying the pilot's words (which never hold a code).
     */
    public synchronized String commande(String... mots) {
        String ligne = String.join(" ", mots);
        try {
            entree.write(ligne);
            entree.newLine();
            entree.flush();
            String reponse = reponses.poll(DELAI_S, TimeUnit.SECONDS);
            if (reponse == null || reponse.equals(FIN)) {
                throw new IllegalStateException("pilote muet apres \"" + mots[0] + "\" (voir " + dossier.resolve("pile.log") + ")");
            }
            if (reponse.equals("ok")) {
                return "";
            }
            if (reponse.startsWith("ok ")) {
                return reponse.substring(3);
            }
            throw new IllegalStateException("pile carte, " + mots[0] + ": " + reponse);
        } catch (IOException e) {
            throw new UncheckedIOException("pilote de la pile carte", e);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException("attente du pilote interrompue", e);
        }
    }

    public void demarrePcsc() {
        commande("pcsc");
    }

    public void insere(String carte, String lecteur) {
        commande("insere", carte, lecteur);
    }

    public void retire(String carte) {
        commande("retire", carte);
    }

    public void debranche(String lecteur) {
        commande("debranche", lecteur);
    }

    public void rebranche(String lecteur) {
        commande("rebranche", lecteur);
    }

    /** Per reader: its letter, whether it is plugged in, the card in it or null. */
    public record EtatLecteur(String lecteur, boolean branche, String carte) {}

    public List<EtatLecteur> etat() {
        List<EtatLecteur> etats = new ArrayList<>();
        for (String partie : commande("etat").split(" ")) {
            String[] champs = partie.split(":");
            etats.add(new EtatLecteur(champs[0], champs[1].equals("branche"), champs[2].equals("-") ? null : champs[2]));
        }
        return etats;
    }

    /** A fresh card: its state file, every counter full. Codes are 1 to 8 digits. */
    public Path ecritCarte(String carte, String numeroSerieHex, String libelle, String codePorteur,
            String codeDeblocage, byte[] valeurKorData) {
        String json = "{\"serie\": \"" + numeroSerieHex + "\", \"libelle\": \"" + libelle + "\", \"codes\": {"
                + "\"1\": {\"valeur\": \"" + codePorteur + "\", \"essaisMax\": 3, \"essaisRestants\": 3}, "
                + "\"2\": {\"valeur\": \"" + codeDeblocage + "\", \"essaisMax\": 3, \"essaisRestants\": 3}}, "
                + "\"korData\": \"" + hex(valeurKorData) + "\"}";
        Path fichier = dossier.resolve(carte + ".json");
        try {
            Files.writeString(fichier, json, StandardCharsets.UTF_8);
            if (!cartesEcrites.contains(fichier)) {
                cartesEcrites.add(fichier);
            }
        } catch (IOException e) {
            throw new UncheckedIOException("carte " + carte, e);
        }
        return fichier;
    }

    public static String hex(byte[] octets) {
        StringBuilder sb = new StringBuilder();
        for (byte b : octets) {
            sb.append(String.format("%02x", b & 0xFF));
        }
        return sb.toString();
    }

    /**
     * Stops every service, then the pilot, and deletes the cards' state files:
     * they hold the cards' codes, as a card's memory does.
     */
    @Override
    public void close() {
        try {
            commande("fin");
        } catch (IllegalStateException | UncheckedIOException e) {
            // Already gone: nothing left to stop through it.
        }
        try {
            if (!pilote.waitFor(DELAI_S, TimeUnit.SECONDS)) {
                pilote.destroyForcibly();
            }
        } catch (InterruptedException e) {
            pilote.destroyForcibly();
            Thread.currentThread().interrupt();
        }
        for (Path carte : cartesEcrites) {
            try {
                Files.deleteIfExists(carte);
            } catch (IOException e) {
                // Left in the test's own folder.
            }
        }
    }
}
