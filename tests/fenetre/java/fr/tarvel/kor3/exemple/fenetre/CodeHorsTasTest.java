package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assertions.fail;

import com.sun.management.HotSpotDiagnosticMXBean;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Dialog;
import java.awt.event.KeyEvent;
import java.io.IOException;
import java.io.InputStream;
import java.lang.management.GarbageCollectorMXBean;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.SecureRandom;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;

/**
 * No code typed into the window host stays in the Java heap, where nothing can
 * wipe it: a PIN entry and an unblocking, each field confirmed with Enter (the
 * path that made Swing copy the field into a String), then a dump of the whole
 * heap searched for every code, as a String holds it (one byte a character)
 * and as a char[] or a two-byte String holds it. This JVM runs with the
 * Epsilon collector, which never frees anything: every object made on the
 * way, kept or dropped, is still in the dump, so a copy made once and let go
 * is found as surely as one kept. The codes are drawn here, at random, and
 * exist only as char[] (never a String, never in the environment), wiped
 * once checked; the host wipes its own.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
class CodeHorsTasTest {

    private static final char[] ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789".toCharArray();

    private final ExecutorService filNatif = Executors.newSingleThreadExecutor();
    private final List<String> journal = Collections.synchronizedList(new ArrayList<>());
    private final Path dossier = Path.of(System.getProperty("tsnative.captures"));
    private final PiloteFenetre pilote = new PiloteFenetre(dossier, List.of());
    private final HoteFenetre hote = new HoteFenetre(new Textes(Locale.FRENCH), journal::add, () -> null);
    private final SecureRandom alea = new SecureRandom();

    @AfterAll
    void arrete() {
        filNatif.shutdownNow();
    }

    /** Sixteen letters and digits: no other text of the heap can hold them by chance. */
    private char[] codeAleatoire() {
        char[] code = new char[16];
        for (int i = 0; i < code.length; i++) {
            code[i] = ALPHABET[alea.nextInt(ALPHABET.length)];
        }
        return code;
    }

    private <T> T reponse(CompletableFuture<T> f) {
        try {
            return f.get(PiloteFenetre.DELAI_MS, TimeUnit.MILLISECONDS);
        } catch (Exception e) {
            throw new AssertionError("pas de réponse : " + e + "\n--- fenetres ---\n"
                    + surEdt(PiloteFenetre::inventaire));
        }
    }

    /** Types the code, then Enter, in the field (which must have it then). */
    private void tapeEtEntree(String champ, char[] code) {
        pilote.tape(champ, code);
        pilote.toucheSeule(KeyEvent.VK_ENTER);
    }

    @Test
    void aucunCodeTapeNeResteDansLeTas() throws Exception {
        assertTrue(ManagementFactory.getGarbageCollectorMXBeans().stream()
                .map(GarbageCollectorMXBean::getName).anyMatch(n -> n.startsWith("Epsilon")),
                "ce test demande le ramasse-miettes Epsilon (-XX:+UseEpsilonGC) : un autre libérerait les copies");
        char[] porteur = codeAleatoire();
        char[] deblocage = codeAleatoire();
        char[] nouveau = codeAleatoire();
        List<char[]> codes = List.of(porteur, deblocage, nouveau);
        List<String> roles = List.of("le code porteur", "le code de déblocage", "le nouveau code");

        char[] serie = new char[16];
        Arrays.fill(serie, ' ');
        CompletableFuture<Object[]> saisie = CompletableFuture.supplyAsync(() -> hote.demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, serie), filNatif);
        dialogue("code");
        tapeEtEntree("code.champ", porteur);
        Object[] r = reponse(saisie);
        assertEquals(0, r[0], "Entrée valide la saisie");
        assertTrue(Arrays.equals(porteur, (char[]) r[1]), "le code porteur rendu n'est pas celui tapé");
        attend("dialogue du code fermé", () -> PiloteFenetre.composants(c -> c instanceof Dialog).isEmpty());

        CompletableFuture<Object[]> recyclage = CompletableFuture.supplyAsync(() -> hote.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_AUCUNE_ERREUR,
                serie), filNatif);
        dialogue("recyclage");
        tapeEtEntree("recyclage.deblocage", deblocage);
        tapeEtEntree("recyclage.nouveauCode", nouveau);
        tapeEtEntree("recyclage.confirmation", nouveau);
        Object[] d = reponse(recyclage);
        assertEquals(0, d[0], "Entrée dans la confirmation valide le déblocage");
        assertTrue(Arrays.equals(deblocage, (char[]) d[1]), "le code de déblocage rendu n'est pas celui tapé");
        assertTrue(Arrays.equals(nouveau, (char[]) d[2]) && Arrays.equals(nouveau, (char[]) d[3]),
                "le nouveau code rendu n'est pas celui tapé");
        attend("dialogue du déblocage fermé", () -> PiloteFenetre.composants(c -> c instanceof Dialog).isEmpty());
        // The operation's end, as the library's return makes it: the host wipes what it handed out.
        hote.execute(() -> null);

        // What to look for, masked (the forms themselves would be in the dump),
        // then the codes wiped: only the host's copies may remain.
        byte[] masque = new byte[64];
        alea.nextBytes(masque);
        List<byte[][]> motifs = new ArrayList<>();
        for (char[] code : codes) {
            motifs.add(formes(code, masque));
        }
        for (char[] code : codes) {
            Arrays.fill(code, '\0');
        }
        Path vidage = dossier.resolve("tas.hprof");
        Files.deleteIfExists(vidage);
        try {
            // Every object, reachable or not (Epsilon has freed none).
            ManagementFactory.getPlatformMXBean(HotSpotDiagnosticMXBean.class).dumpHeap(vidage.toString(), false);
            List<String> trouves = cherche(vidage, motifs, masque, roles);
            for (byte[][] m : motifs) {
                for (byte[] f : m) {
                    Arrays.fill(f, (byte) 0);
                }
            }
            if (!trouves.isEmpty()) {
                fail("des codes tapés restent dans le tas Java : " + String.join(" ; ", trouves));
            }
        } finally {
            Files.deleteIfExists(vidage);
        }
    }

    /**
     * The bytes a code takes in a heap dump: a String's one byte a character
     * (the JDK's compact Strings), a char[] (written big-endian by the dump),
     * and a two-byte String's array (in this machine's order, little-endian);
     * each byte i given masked, XOR masque[i].
     */
    private static byte[][] formes(char[] code, byte[] masque) {
        byte[] latin1 = new byte[code.length];
        byte[] grand = new byte[2 * code.length];
        byte[] petit = new byte[2 * code.length];
        for (int i = 0; i < code.length; i++) {
            latin1[i] = (byte) code[i];
            grand[2 * i] = (byte) (code[i] >> 8);
            grand[2 * i + 1] = (byte) code[i];
            petit[2 * i] = (byte) code[i];
            petit[2 * i + 1] = (byte) (code[i] >> 8);
        }
        for (byte[] forme : new byte[][] {latin1, grand, petit}) {
            for (int i = 0; i < forme.length; i++) {
                forme[i] ^= masque[i];
            }
        }
        return new byte[][] {latin1, grand, petit};
    }

    private static final String[] NOMS_FORMES = {"chaîne d'un octet par caractère", "char[]", "chaîne UTF-16"};

    /** Each code and form found in the file, by role and form (never the code), with how often and where first. */
    private static List<String> cherche(Path fichier, List<byte[][]> motifs, byte[] masque, List<String> roles)
            throws IOException {
        int recouvrement = 64;
        byte[] tampon = new byte[(8 << 20) + recouvrement];
        long debutTampon = 0;
        int garde = 0;
        long[][] nombre = new long[motifs.size()][NOMS_FORMES.length];
        long[][] premier = new long[motifs.size()][NOMS_FORMES.length];
        try (InputStream in = Files.newInputStream(fichier)) {
            while (true) {
                int lus = in.readNBytes(tampon, garde, tampon.length - garde);
                int fin = garde + lus;
                for (int c = 0; c < motifs.size(); c++) {
                    for (int f = 0; f < NOMS_FORMES.length; f++) {
                        byte[] motif = motifs.get(c)[f];
                        // A match lying wholly in the bytes kept from the last read was counted then.
                        for (int i = indice(tampon, 0, fin, motif, masque); i >= 0;
                                i = indice(tampon, i + 1, fin, motif, masque)) {
                            if (i + motif.length > garde) {
                                if (nombre[c][f]++ == 0) {
                                    premier[c][f] = debutTampon + i;
                                }
                            }
                        }
                    }
                }
                if (lus == 0 || fin < tampon.length) {
                    break;
                }
                // The last bytes again at the start, so that a match across two reads is seen.
                System.arraycopy(tampon, fin - recouvrement, tampon, 0, recouvrement);
                debutTampon += fin - recouvrement;
                garde = recouvrement;
            }
        }
        Arrays.fill(tampon, (byte) 0);
        List<String> trouves = new ArrayList<>();
        for (int c = 0; c < motifs.size(); c++) {
            for (int f = 0; f < NOMS_FORMES.length; f++) {
                if (nombre[c][f] > 0) {
                    trouves.add(roles.get(c) + " : " + nombre[c][f] + " fois en " + NOMS_FORMES[f]
                            + " (la première à l'octet " + premier[c][f] + " du vidage)");
                }
            }
        }
        return trouves;
    }

    /** The first place from {@code debut} where the masked pattern's bytes stand unmasked in t[0..fin), or -1. */
    private static int indice(byte[] t, int debut, int fin, byte[] motif, byte[] masque) {
        byte premier = (byte) (motif[0] ^ masque[0]);
        for (int i = debut; i + motif.length <= fin; i++) {
            if (t[i] != premier) {
                continue;
            }
            int j = 1;
            while (j < motif.length && (byte) (t[i + j] ^ masque[j]) == motif[j]) {
                j++;
            }
            if (j == motif.length) {
                return i;
            }
        }
        return -1;
    }
}
