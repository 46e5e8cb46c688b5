package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.contient;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.dialogue;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.texte;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.trouve;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.awt.Dialog;
import java.awt.event.KeyEvent;
import java.awt.event.WindowEvent;
import java.lang.reflect.Field;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.TimeUnit;
import java.util.function.Supplier;
import javax.swing.JButton;
import javax.swing.text.AbstractDocument;
import javax.swing.text.GapContent;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestInstance;

/**
 * The dialogs of the window host, one prompt at a time as the library makes
 * them (from a thread that is not the event thread), answered with the mouse
 * and the keyboard. No library here: the answers are those the host hands back.
 */
@TestInstance(TestInstance.Lifecycle.PER_CLASS)
class DialoguesTest {

    private static final String CODE = "4082716";
    private static final String AUTRE_CODE = "9351604";
    private static final String DEBLOCAGE = "73920461";

    private final Textes textes = new Textes(Locale.FRENCH);
    private final List<String> journal = Collections.synchronizedList(new ArrayList<>());
    private final ExecutorService filNatif = Executors.newSingleThreadExecutor();
    private final PiloteFenetre pilote = new PiloteFenetre(Path.of(System.getProperty("tsnative.captures")),
            List.of(CODE, AUTRE_CODE, DEBLOCAGE));
    private HoteFenetre hote = new HoteFenetre(textes, journal::add, () -> null);

    /** A prompt made as the library makes it: on a thread of its own, waiting for the answer. */
    private <T> CompletableFuture<T> demande(Supplier<T> prompt) {
        return CompletableFuture.supplyAsync(prompt, filNatif);
    }

    private static <T> T reponse(CompletableFuture<T> f) {
        try {
            return f.get(PiloteFenetre.DELAI_MS, TimeUnit.MILLISECONDS);
        } catch (Exception e) {
            throw new AssertionError("pas de réponse : " + e + "\n--- fenetres ---\n"
                    + surEdt(PiloteFenetre::inventaire));
        }
    }

    private static char[] serie(String texte) {
        char[] serie = new char[16];
        Arrays.fill(serie, ' ');
        texte.getChars(0, texte.length(), serie, 0);
        return serie;
    }

    private static boolean efface(char[] c) {
        return Arrays.equals(c, new char[c.length]);
    }

    /** Every character of the field's buffer, past the document's end mark, is zero. */
    private static boolean tamponEfface(ChampCode champ) {
        return surEdt(() -> {
            GapContent contenu = (GapContent) contenuDe(champ);
            Field tableau = Class.forName("javax.swing.text.GapVector").getDeclaredField("array");
            tableau.setAccessible(true);
            char[] tampon = (char[]) tableau.get(contenu);
            // An empty document holds only its end mark, one '\n'.
            long nonNuls = new String(tampon).chars().filter(c -> c != 0).count();
            return champ.getDocument().getLength() == 0 && nonNuls == 1;
        });
    }

    private static Object contenuDe(ChampCode champ) throws ReflectiveOperationException {
        Field data = AbstractDocument.class.getDeclaredField("data");
        data.setAccessible(true);
        return data.get(champ.getDocument());
    }

    @AfterEach
    void rienNeResteOuvert() {
        attend("plus de demande ouverte", () -> {
            DialogueDemande<?> d = hote.dialogueOuvert();
            if (d != null) {
                d.abandonne();
            }
            return PiloteFenetre.composants(c -> c instanceof Dialog).isEmpty();
        });
        for (String ligne : journal) {
            for (String secret : List.of(CODE, AUTRE_CODE, DEBLOCAGE)) {
                assertFalse(ligne.contains(secret), "un code au journal");
            }
        }
    }

    @AfterAll
    void arrete() {
        filNatif.shutdownNow();
    }

    @Test
    void leCodeTapeEstMasqueRenduPuisEfface() throws Exception {
        CompletableFuture<Object[]> premier = demande(() -> hote.demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, serie("SERIE<b>42")));
        Dialog d1 = dialogue("code");
        // The serial number comes from the card: shown as it is, never read as markup.
        assertEquals("Carte SERIE<b>42", texte("code.carte"));
        assertFalse(contient(d1, "code.erreur"));
        ChampCode champ = trouve("code.champ", ChampCode.class);
        JButton valider = trouve("code.valider", JButton.class);
        assertFalse(surEdt(valider::isEnabled), "rien à valider tant que le champ est vide");
        pilote.tape("code.champ", AUTRE_CODE);
        assertEquals(ChampCode.CARACTERE_MASQUE, (char) surEdt(champ::getEchoChar));
        pilote.capture("dialogue-code-masque");
        pilote.clique("code.valider");
        Object[] r1 = reponse(premier);
        char[] rendu = (char[]) r1[1];
        assertEquals(0, r1[0]);
        assertArrayEquals(AUTRE_CODE.toCharArray(), rendu, "la librairie copie le tableau après le retour");
        assertTrue(tamponEfface(champ), "le champ garde le code tapé");

        CompletableFuture<Object[]> second = demande(() -> hote.demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, MessagesTS.MSG_TS_CODE_FAUX, null));
        Dialog d2 = dialogue("code", d1);
        assertTrue(efface(rendu), "code précédent effacé à la demande suivante");
        assertEquals("Code porteur faux", texte("code.erreur"));
        assertFalse(contient(d2, "code.carte"), "sans numéro de série, pas de carte");
        pilote.tape("code.champ", CODE);
        pilote.toucheSeule(KeyEvent.VK_ENTER);
        char[] bon = (char[]) reponse(second)[1];
        assertArrayEquals(CODE.toCharArray(), bon);
        hote.execute(() -> null);
        assertTrue(efface(bon), "code effacé une fois l'opération finie");
    }

    /** A code corrected in its middle: the buffer then holds it on both sides of its gap. */
    @Test
    void unCodeCorrigeEnSonMilieuEstRenduTelQuelPuisEfface() throws Exception {
        CompletableFuture<Object[]> f = demande(() -> hote.demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, null));
        dialogue("code");
        ChampCode champ = trouve("code.champ", ChampCode.class);
        pilote.tape("code.champ", CODE);
        pilote.toucheSeule(KeyEvent.VK_LEFT);
        pilote.toucheSeule(KeyEvent.VK_LEFT);
        pilote.toucheSeule(KeyEvent.VK_BACK_SPACE);
        pilote.toucheSeule(KeyEvent.VK_9);
        pilote.toucheSeule(KeyEvent.VK_8);
        String corrige = CODE.substring(0, CODE.length() - 3) + "98" + CODE.substring(CODE.length() - 2);
        PiloteFenetre.attend("code corrigé", () -> champ.getDocument().getLength() == corrige.length());
        pilote.clique("code.valider");
        char[] rendu = (char[]) reponse(f)[1];
        assertArrayEquals(corrige.toCharArray(), rendu);
        assertTrue(tamponEfface(champ), "le champ garde le code tapé");
        hote.execute(() -> null);
        assertTrue(efface(rendu), "code effacé une fois l'opération finie");
    }

    @Test
    void laSaisieSAbandonneOuSeRefuse() {
        // button, or key, or closing -> answer expected
        Object[][] cas = {
            {"code.abandonnerSaisie", 3},
            {"code.abandonner", -1},
            {"Echap", -1},
            {"fermeture", -1},
        };
        for (Object[] c : cas) {
            CompletableFuture<Object[]> f = demande(() -> hote.demandeSaisieCodePorteur(
                    MessagesTS.MSG_TS_SAISIE_CODE_B, MessagesTS.MSG_TS_AUCUNE_ERREUR, null));
            Dialog d = dialogue("code");
            pilote.tape("code.champ", CODE);
            ChampCode champ = trouve("code.champ", ChampCode.class);
            if ("Echap".equals(c[0])) {
                pilote.toucheSeule(KeyEvent.VK_ESCAPE);
            } else if ("fermeture".equals(c[0])) {
                PiloteFenetre.faitSurEdt(() -> d.dispatchEvent(new WindowEvent(d, WindowEvent.WINDOW_CLOSING)));
            } else {
                pilote.clique((String) c[0]);
            }
            assertArrayEquals(new Object[] {c[1], null}, reponse(f), String.valueOf(c[0]));
            assertTrue(tamponEfface(champ), c[0] + " : le code tapé reste dans le champ");
        }
    }

    @Test
    void leDeblocageRendTroisCodesEffacesEnsuite() throws Exception {
        CompletableFuture<Object[]> f = demande(() -> hote.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
                MessagesTS.MSG_TS_CONFIRMATION_DIFFERENTE, serie("S1")));
        dialogue("recyclage");
        assertEquals("Le nouveau code porteur et sa confirmation sont différents", texte("recyclage.erreur"));
        assertEquals(textes.message(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE), texte("recyclage.deblocage.invite"));
        assertEquals(textes.message(MessagesTS.MSG_TS_NOUVEAU_CODE), texte("recyclage.nouveauCode.invite"));
        JButton valider = trouve("recyclage.valider", JButton.class);
        pilote.tape("recyclage.deblocage", DEBLOCAGE);
        pilote.tape("recyclage.nouveauCode", CODE);
        assertFalse(surEdt(valider::isEnabled), "la confirmation manque");
        pilote.tape("recyclage.confirmation", CODE);
        pilote.capture("dialogue-deblocage");
        pilote.clique("recyclage.valider");
        Object[] r = reponse(f);
        assertEquals(4, r.length);
        assertEquals(0, r[0]);
        assertArrayEquals(DEBLOCAGE.toCharArray(), (char[]) r[1]);
        assertArrayEquals(CODE.toCharArray(), (char[]) r[2]);
        assertArrayEquals(CODE.toCharArray(), (char[]) r[3]);
        hote.execute(() -> null);
        for (int i = 1; i <= 3; i++) {
            assertTrue(efface((char[]) r[i]), "élément " + i);
        }

        CompletableFuture<Object[]> abandon = demande(() -> hote.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI, MessagesTS.MSG_TS_NOUVEAU_CODE,
                MessagesTS.MSG_TS_AUCUNE_ERREUR, null));
        Dialog d = dialogue("recyclage");
        assertFalse(contient(d, "recyclage.bloque"));
        pilote.tape("recyclage.deblocage", DEBLOCAGE);
        ChampCode deja = trouve("recyclage.deblocage", ChampCode.class);
        pilote.clique("recyclage.abandonner");
        assertArrayEquals(new Object[] {-1, null, null, null}, reponse(abandon));
        assertTrue(tamponEfface(deja), "le code de déblocage déjà tapé est effacé");
    }

    /**
     * A new PIN and a confirmation that differ stay in the dialog: it says so,
     * empties those two fields (their buffers wiped) and keeps the unblocking
     * code typed; the library gets only codes that match.
     */
    @Test
    void uneConfirmationDifferenteGardeLeCodeDeDeblocage() {
        CompletableFuture<Object[]> f = demande(() -> hote.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_AUCUNE_ERREUR,
                serie("DEMO-KOR-0001")));
        Dialog d = dialogue("recyclage");
        assertFalse(contient(d, "recyclage.differents"));
        ChampCode deblocage = trouve("recyclage.deblocage", ChampCode.class);
        ChampCode nouveau = trouve("recyclage.nouveauCode", ChampCode.class);
        ChampCode confirmation = trouve("recyclage.confirmation", ChampCode.class);
        pilote.tape("recyclage.deblocage", DEBLOCAGE);
        pilote.tape("recyclage.nouveauCode", CODE);
        pilote.tape("recyclage.confirmation", AUTRE_CODE);
        pilote.clique("recyclage.valider");
        attend("la différence est dite", () -> contient(d, "recyclage.differents"));
        assertTrue(texte("recyclage.differents").startsWith("Le nouveau code porteur et sa confirmation sont différents"));
        assertFalse(f.isDone(), "des codes différents remis à la librairie");
        assertEquals(DEBLOCAGE.length(), (int) surEdt(() -> deblocage.getDocument().getLength()),
                "le code de déblocage tapé n'est pas gardé");
        assertTrue(tamponEfface(nouveau), "le nouveau code reste");
        assertTrue(tamponEfface(confirmation), "la confirmation reste");
        attend("le nouveau code à retaper a le focus", nouveau::isFocusOwner);
        pilote.capture("dialogue-confirmation-differente");
        pilote.tape("recyclage.nouveauCode", CODE);
        pilote.tape("recyclage.confirmation", CODE);
        pilote.clique("recyclage.valider");
        Object[] r = reponse(f);
        assertEquals(0, r[0]);
        assertArrayEquals(DEBLOCAGE.toCharArray(), (char[]) r[1]);
        assertArrayEquals(CODE.toCharArray(), (char[]) r[2]);
        assertArrayEquals(CODE.toCharArray(), (char[]) r[3]);
    }

    /**
     * A locked code gets a prompt where no code can succeed: no field to type
     * one, the way out (the unblocking, for the PIN) said, and giving up the
     * only answer offered, Enter included.
     */
    @Test
    void unCodeBloqueNOffreQueDAbandonner() {
        CompletableFuture<Object[]> f = demande(() -> hote.demandeSaisieCodePorteur(MessagesTS.MSG_TS_CODE_BLOQUE,
                MessagesTS.MSG_TS_CODE_FAUX, serie("DEMO-KOR-0001")));
        Dialog d = dialogue("code");
        assertEquals("Code porteur faux", texte("code.erreur"));
        assertTrue(texte("code.bloque").contains("lancez l'opération « Déblocage du code porteur » de la fenêtre"),
                texte("code.bloque"));
        assertEquals(List.of(), champsEtBoutons(d, javax.swing.text.JTextComponent.class), "un champ de code");
        assertEquals(List.of("code.abandonnerSaisie"), champsEtBoutons(d, javax.swing.AbstractButton.class));
        assertEquals("Abandonner", texte("code.abandonnerSaisie"));
        assertEquals("code.abandonnerSaisie", boutonParDefaut(d));
        pilote.capture("dialogue-code-bloque");
        attend("la demande a le focus", d::isFocused);
        pilote.toucheSeule(KeyEvent.VK_ENTER);
        assertArrayEquals(new Object[] {3, null}, reponse(f), "Entrée abandonne la saisie");

        CompletableFuture<Object[]> g = demande(() -> hote.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE, MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_DEBLOCAGE_FAUX,
                null));
        Dialog r = dialogue("recyclage");
        assertTrue(texte("recyclage.bloque").startsWith("Le code de déblocage est bloqué"));
        assertEquals(List.of(), champsEtBoutons(r, javax.swing.text.JTextComponent.class), "un champ de code");
        assertEquals(List.of("recyclage.abandonner"), champsEtBoutons(r, javax.swing.AbstractButton.class));
        assertEquals("recyclage.abandonner", boutonParDefaut(r));
        pilote.clique("recyclage.abandonner");
        assertArrayEquals(new Object[] {-1, null, null, null}, reponse(g));
    }

    /** The names of the dialog's showing components of that type. */
    private static List<String> champsEtBoutons(Dialog d, Class<?> type) {
        return surEdt(() -> {
            List<String> noms = new ArrayList<>();
            for (java.awt.Component c : PiloteFenetre.composants(c -> type.isInstance(c) && c.isShowing())) {
                if (javax.swing.SwingUtilities.getWindowAncestor(c) == d) {
                    noms.add(c.getName());
                }
            }
            return noms;
        });
    }

    private static String boutonParDefaut(Dialog d) {
        return surEdt(() -> {
            JButton b = ((javax.swing.JDialog) d).getRootPane().getDefaultButton();
            return b == null ? null : b.getName();
        });
    }

    @Test
    void leChoixDuJeuMontreLesPhrasesQueLePorteurLira() {
        Object[][] cas = {{"choixJeu.jeuB", 1}, {"choixJeu.jeuA", 2}, {"choixJeu.abandonner", -1}};
        for (Object[] c : cas) {
            CompletableFuture<Integer> f = demande(hote::demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur);
            dialogue("choixJeu");
            assertEquals("« Entrez le code confidentiel de la carte »", texte("choixJeu.jeuB"));
            assertEquals("« Saisissez votre code porteur »", texte("choixJeu.jeuA"));
            pilote.clique((String) c[0]);
            assertEquals(c[1], reponse(f), String.valueOf(c[0]));
        }
    }

    /** The reader and card requests: their buttons, the card named, what is said about the search. */
    @Test
    void lesDemandesMaterielles() {
        List<String> faits = Collections.synchronizedList(new ArrayList<>());
        hote.setActionsMaterielles((demande, numeroSerie) -> List.of(new ActionMaterielle(
                "agir sur " + demande + "/" + numeroSerie, () -> {
                    faits.add(demande.name());
                    return "fait : " + demande;
                })));
        hote.setJetonInamovible("SoftHSM2");
        String remiseCarte = "La carte est cherchée une seule fois, quand vous cliquez : remettez-la d'abord.";
        String remiseLecteur = "La carte est cherchée une seule fois, quand vous cliquez : "
                + "rebranchez d'abord le lecteur, la carte dedans.";
        // action (0: reader request, -1: card request), serial, label of the go-on button,
        // card shown, one search (its text), software-token warning, default button,
        // what the same request asked again after "done" says first (null: nothing)
        Object[][] cas = {
            {0, null, "Réessayer", false, null, false, "materiel.suite", null},
            {-1, null, "Réessayer", false, null, false, "materiel.suite", null},
            {1, null, "C'est fait", false, null, true, "materiel.abandonner",
                "La carte est toujours là : la librairie la voit encore dans son lecteur"},
            {2, "DEMO-KOR-0001", "C'est fait", true, remiseCarte, false, "materiel.suite", null},
            {3, null, "C'est fait", false, null, true, "materiel.abandonner",
                "Le lecteur est toujours là : la librairie le voit encore branché"},
            {4, "DEMO-KOR-0001", "C'est fait", true, remiseLecteur, false, "materiel.suite", null},
        };
        for (Object[] c : cas) {
            int action = (Integer) c[0];
            char[] numero = c[1] == null ? null : serie((String) c[1]);
            Supplier<Integer> prompt = action == 0 ? hote::demandeConnexionLecteur
                    : action == -1 ? hote::demandeInsertionCarte : () -> hote.demandeActionLecteurCarte(action, numero);
            String description = Arrays.toString(c);

            CompletableFuture<Integer> f = demande(prompt);
            Dialog d = dialogue("materiel");
            assertEquals(c[2], texte("materiel.suite"), description);
            assertEquals(c[3], contient(d, "materiel.carte"), description);
            assertEquals(c[4] != null, contient(d, "materiel.rechercheUnique"), description);
            if (c[4] != null) {
                assertEquals(c[4], texte("materiel.rechercheUnique"), description);
            }
            assertEquals(c[5], contient(d, "materiel.inamovible"), description);
            assertEquals(c[6], boutonParDefaut(d), description);
            assertFalse(contient(d, "materiel.toujoursPresent"), description);
            if (c[1] != null) {
                assertTrue(texte("materiel.consigne").contains("DEMO-KOR-0001"), description);
            }
            pilote.clique("materiel.suite");
            assertEquals(0, reponse(f), description);

            f = demande(prompt);
            Dialog encore = dialogue("materiel", d);
            assertEquals(c[7] != null, contient(encore, "materiel.toujoursPresent"), description);
            if (c[7] != null) {
                assertTrue(texte("materiel.toujoursPresent").startsWith((String) c[7]), description);
            }
            pilote.clique("materiel.abandonner");
            assertEquals(-1, reponse(f), description);

            // After a give-up, the same request is a new one.
            f = demande(prompt);
            Dialog apresAbandon = dialogue("materiel", d, encore);
            assertFalse(contient(apresAbandon, "materiel.toujoursPresent"), description);
            pilote.clique("materiel.abandonner");
            assertEquals(-1, reponse(f), description);
        }
        pilote.capture("dialogue-remise-carte");

        CompletableFuture<Integer> f = demande(() -> hote.demandeActionLecteurCarte(2, serie("DEMO-KOR-0001")));
        dialogue("materiel");
        assertEquals("agir sur REMISE_CARTE/DEMO-KOR-0001", texte("materiel.proposition.1"));
        pilote.clique("materiel.proposition.1");
        assertEquals(0, reponse(f), "agir, c'est répondre « fait »");
        assertEquals(List.of("REMISE_CARTE"), faits);
        attend("effet au journal", () -> journal.contains("fait : REMISE_CARTE"));

        f = demande(() -> hote.demandeActionLecteurCarte(7, null));
        dialogue("materiel");
        assertEquals("Action 7 demandée sur le lecteur ou la carte.", texte("materiel.consigne"));
        pilote.clique("materiel.abandonner");
        assertEquals(-1, reponse(f));
    }

    /**
     * The card pulled out at the simulator's offer after "Done" was pressed too
     * early: the second showing says the card is still there, and its offers stay.
     * A removal that can happen keeps "Done" as what Enter does.
     */
    @Test
    void unRetraitRedemandeDitQueLaCarteEstToujoursLa() {
        HoteFenetre simule = new HoteFenetre(textes, journal::add, () -> null);
        simule.setActionsMaterielles((demande, numeroSerie) -> List.of(new ActionMaterielle(
                "retirer la carte du lecteur 1 (simulateur)", () -> "Carte retirée du lecteur 1.")));
        CompletableFuture<Integer> f = demande(() -> simule.demandeActionLecteurCarte(1, null));
        Dialog premier = dialogue("materiel");
        assertEquals("materiel.suite", boutonParDefaut(premier));
        pilote.clique("materiel.suite");
        assertEquals(0, reponse(f));
        f = demande(() -> simule.demandeActionLecteurCarte(1, null));
        Dialog second = dialogue("materiel", premier);
        assertTrue(texte("materiel.toujoursPresent").startsWith("La carte est toujours là"));
        assertTrue(contient(second, "materiel.proposition.1"));
        pilote.capture("dialogue-retrait-toujours-present");
        pilote.clique("materiel.proposition.1");
        assertEquals(0, reponse(f));
    }

    @Test
    void lEditeurMontreTexteEtHexadecimalEtRendLaNouvelleValeur() {
        CompletableFuture<Object[]> f = demande(() -> hote.demandeModificationObjetDonneesApplicatives(
                new byte[] {0x4B, 0x4F, 0x52, 0x01}));
        dialogue("objet");
        assertEquals("KOR.", texte("objet.actuelle.texte"));
        assertEquals("4B 4F 52 01", texte("objet.actuelle.hexadecimal"));
        assertTrue(texte("objet.etat").contains("modifiez-la en hexadécimal"), "un octet que le texte ne montre pas");
        JButton ecrire = trouve("objet.ecrire", JButton.class);

        pilote.remplace("objet.hexadecimal", "41 42 4g");
        assertFalse(surEdt(ecrire::isEnabled), "hexadécimal invalide");
        assertTrue(texte("objet.etat").startsWith("Valeur hexadécimale invalide"));
        pilote.remplace("objet.hexadecimal", "41 42 43");
        attend("le texte suit", () -> "ABC".equals(PiloteFenetre.texte("objet.texte")));
        assertTrue(surEdt(ecrire::isEnabled));
        pilote.remplace("objet.texte", "xyz 2");
        attend("l'hexadécimal suit", () -> "78 79 7A 20 32".equals(PiloteFenetre.texte("objet.hexadecimal")));
        assertEquals("Nouvelle valeur : 5 octets.", texte("objet.etat"));
        pilote.capture("dialogue-editeur");
        pilote.clique("objet.ecrire");
        assertArrayEquals(new Object[] {0, "xyz 2".getBytes(java.nio.charset.StandardCharsets.UTF_8)}, reponse(f));

        f = demande(() -> hote.demandeModificationObjetDonneesApplicatives(null));
        dialogue("objet");
        assertEquals("", texte("objet.actuelle.hexadecimal"));
        pilote.clique("objet.abandonner");
        assertArrayEquals(new Object[] {-1, null}, reponse(f));
    }

    /** On the event thread a prompt cannot wait for a click: it gives up at once, and says why. */
    @Test
    void uneDemandeSurLeFilDesEvenementsAbandonneSansAttendre() {
        Object[] r = surEdt(() -> hote.demandeSaisieCodePorteur(0, 0, null));
        assertArrayEquals(new Object[] {-1, null}, r);
        assertTrue(journal.contains(textes.texte("fenetre.erreur.filEvenements")));
        assertEquals(-1, (int) surEdt(hote::demandeInsertionCarte));
    }

    @Test
    void fermerAbandonneLaDemandeOuverteEtLesSuivantes() {
        HoteFenetre ferme = new HoteFenetre(textes, journal::add, () -> null);
        CompletableFuture<Object[]> f = demande(() -> ferme.demandeRecyclageCodePorteur(
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE, 0, null));
        dialogue("recyclage");
        ferme.ferme();
        assertArrayEquals(new Object[] {-1, null, null, null}, reponse(f));
        assertEquals(-1, reponse(demande(ferme::demandeConnexionLecteur)), "plus aucune demande après");
        assertNull(surEdt(() -> PiloteFenetre.nomme("dialogue.materiel")));
    }

    @Test
    void enAnglais() {
        HoteFenetre anglais = new HoteFenetre(new Textes(Locale.ENGLISH), journal::add, () -> null);
        CompletableFuture<Object[]> f = demande(() -> anglais.demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, MessagesTS.MSG_TS_CODE_FAUX, serie("DEMO-KOR-0001")));
        dialogue("code");
        assertEquals("Card DEMO-KOR-0001", texte("code.carte"));
        assertEquals("Wrong PIN", texte("code.erreur"));
        assertEquals("Enter your PIN (careful: few tries left)", texte("code.invite"));
        assertEquals("OK", texte("code.valider"));
        assertEquals("Give up the operation", texte("code.abandonner"));
        pilote.tape("code.champ", CODE);
        pilote.capture("dialogue-code-anglais");
        pilote.clique("code.abandonner");
        assertArrayEquals(new Object[] {-1, null}, reponse(f));
    }
}
