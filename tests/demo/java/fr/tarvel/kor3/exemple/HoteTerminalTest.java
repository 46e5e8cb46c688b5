package fr.tarvel.kor3.exemple;

import static fr.tarvel.kor3.exemple.modele.jni.HoteTS.REPONSE_SUITE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_DEBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REBRANCHER_LECTEUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_REMETTRE_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.ACTION_RETIRER_CARTE;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_SAISIE_ABANDONNEE;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.ActionMaterielle;
import fr.tarvel.kor3.exemple.vue.DemandeMaterielle;
import fr.tarvel.kor3.exemple.vue.HoteTerminal;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import org.junit.jupiter.api.Test;

/** The prompts as the library calls them, answered through a scripted terminal. */
class HoteTerminalTest {

    private static final String CODE = "4082716";
    private static final String AUTRE_CODE = "9351604";
    private static final String DEBLOCAGE = "73920461";

    private final Textes textes = new Textes(Locale.ROOT);
    private final TerminalScripte terminal = new TerminalScripte();
    private final HoteTerminal hote = new HoteTerminal(terminal, textes);

    /** A serial number as the library passes it: 16 chars of bytes, blank-padded. */
    private static char[] serie(String texte) {
        char[] serie = new char[16];
        java.util.Arrays.fill(serie, ' ');
        texte.getChars(0, texte.length(), serie, 0);
        return serie;
    }

    private static boolean efface(char[] c) {
        for (char x : c) {
            if (x != '\0') {
                return false;
            }
        }
        return true;
    }

    @Test
    void lesCodesRendusSontEffacesAuPromptSuivantEtApresLOperation() throws Exception {
        terminal.secrets(AUTRE_CODE, CODE);
        Object[] premier = hote.demandeSaisieCodePorteur(MessagesTS.MSG_TS_SAISIE_CODE_A,
                MessagesTS.MSG_TS_AUCUNE_ERREUR, serie("SERIE42"));
        char[] codeFaux = (char[]) premier[1];
        assertEquals(REPONSE_SUITE, premier[0]);
        assertArrayEquals(AUTRE_CODE.toCharArray(), codeFaux, "la librairie lit le tableau apres le retour");

        Object[] second = hote.demandeSaisieCodePorteur(MessagesTS.MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI,
                MessagesTS.MSG_TS_CODE_FAUX, serie("SERIE42"));
        char[] bonCode = (char[]) second[1];
        assertTrue(efface(codeFaux), "code precedent efface au prompt suivant");
        assertArrayEquals(CODE.toCharArray(), bonCode);

        hote.execute(() -> null);
        assertTrue(efface(bonCode), "code efface une fois l'operation terminee");

        String ecran = terminal.ecran();
        assertFalse(ecran.contains(CODE) || ecran.contains(AUTRE_CODE));
        assertTrue(ecran.contains("! Code porteur faux"));
        assertTrue(ecran.contains("Carte SERIE42\n"), "numero de serie sans ses blancs");
        assertTrue(ecran.contains(textes.message(MessagesTS.MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI) + " : "));
        assertEquals(1, ecran.split("! ", -1).length - 1, "aucune erreur montree pour MSG_TS_AUCUNE_ERREUR");
    }

    @Test
    void laSaisieDuCodeSAbandonneOuSeRefuse() {
        terminal.secrets("", "a");
        assertArrayEquals(new Object[] {REPONSE_SAISIE_ABANDONNEE, null}, hote.demandeSaisieCodePorteur(0, 0, null));
        terminal.secrets("", "r");
        assertArrayEquals(new Object[] {REPONSE_ABANDON, null}, hote.demandeSaisieCodePorteur(0, 0, null));
        terminal.secrets("", "", CODE);
        Object[] reprise = hote.demandeSaisieCodePorteur(0, 0, null);
        assertEquals(REPONSE_SUITE, reprise[0]);
        assertArrayEquals(CODE.toCharArray(), (char[]) reprise[1]);
        // End of input (no terminal any more): the user is gone.
        assertArrayEquals(new Object[] {REPONSE_ABANDON, null}, hote.demandeSaisieCodePorteur(0, 0, null));
        assertTrue(terminal.ecran().contains(textes.message(0) + " : "), "invite sans message choisi");
    }

    /**
     * A terminal as the holder meets it: one keyboard, whatever the host reads
     * with; an ordinary line is echoed, a masked one is not. Keeps the arrays
     * it hands out, to check that they are wiped.
     */
    private static final class Clavier extends TerminalScripte {
        private final java.util.Deque<String> frappes;
        final List<char[]> masques = new ArrayList<>();

        Clavier(String... frappes) {
            this.frappes = new java.util.ArrayDeque<>(List.of(frappes));
        }

        @Override
        public String litLigne(String invite) {
            affichage.add(invite);
            String ligne = frappes.poll();
            if (ligne != null) {
                affichage.add(ligne);
            }
            return ligne;
        }

        @Override
        public char[] litSecret(String invite) {
            affichage.add(invite);
            String secret = frappes.poll();
            char[] c = secret == null ? null : secret.toCharArray();
            if (c != null) {
                masques.add(c);
            }
            return c;
        }
    }

    /**
     * After an empty code entry, the question that follows is no code prompt,
     * but a holder may well type the code there again: it is not shown, and
     * is wiped; then the code is asked again. For the PIN entry and each of
     * the three unblocking fields.
     */
    @Test
    void leCodeTapeALaQuestionApresUneSaisieVideNeSAffichePas() {
        Clavier c = new Clavier("", CODE, CODE);
        Object[] r = new HoteTerminal(c, textes).demandeSaisieCodePorteur(
                MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
        assertEquals(REPONSE_SUITE, r[0]);
        assertArrayEquals(CODE.toCharArray(), (char[]) r[1]);
        assertFalse(c.ecran().contains(CODE), "le code tapé à la question est affiché");
        assertEquals(3, c.masques.size(), "la question n'est pas lue masquée");
        assertTrue(efface(c.masques.get(1)), "la réponse à la question n'est pas effacée");

        String[][] recyclages = {
            {"", DEBLOCAGE, DEBLOCAGE, CODE, CODE},
            {DEBLOCAGE, "", CODE, CODE, CODE},
            {DEBLOCAGE, CODE, "", CODE, CODE},
        };
        for (String[] frappes : recyclages) {
            Clavier d = new Clavier(frappes);
            Object[] rd = new HoteTerminal(d, textes).demandeRecyclageCodePorteur(
                    MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
                    MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
            assertEquals(REPONSE_SUITE, rd[0]);
            assertArrayEquals(DEBLOCAGE.toCharArray(), (char[]) rd[1]);
            assertArrayEquals(CODE.toCharArray(), (char[]) rd[2]);
            assertArrayEquals(CODE.toCharArray(), (char[]) rd[3]);
            assertFalse(d.ecran().contains(CODE) || d.ecran().contains(DEBLOCAGE),
                    "un code tapé à la question est affiché");
            int question = Arrays.asList(frappes).indexOf("") + 1;
            assertTrue(efface(d.masques.get(question)), "la réponse à la question n'est pas effacée");
        }
    }

    @Test
    void leRecyclageRendTroisCodesEffacesEnsuite() throws Exception {
        terminal.secrets(DEBLOCAGE, CODE, CODE);
        Object[] reponse = hote.demandeRecyclageCodePorteur(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE,
                MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_CONFIRMATION_DIFFERENTE, serie("S1"));
        assertEquals(4, reponse.length);
        assertEquals(REPONSE_SUITE, reponse[0]);
        assertArrayEquals(DEBLOCAGE.toCharArray(), (char[]) reponse[1]);
        assertArrayEquals(CODE.toCharArray(), (char[]) reponse[2]);
        assertArrayEquals(CODE.toCharArray(), (char[]) reponse[3]);
        assertTrue(terminal.ecran().contains("! Le nouveau code porteur et sa confirmation sont différents"));
        hote.execute(() -> null);
        for (int i = 1; i <= 3; i++) {
            assertTrue(efface((char[]) reponse[i]), "element " + i);
        }
    }

    @Test
    void renoncerEnCoursDeRecyclageEffaceCeQuiEtaitSaisi() {
        char[][] lus = new char[1][];
        TerminalScripte espion = new TerminalScripte() {
            @Override
            public char[] litSecret(String invite) {
                char[] secret = super.litSecret(invite);
                if (lus[0] == null) {
                    lus[0] = secret;
                }
                return secret;
            }
        };
        HoteTerminal h = new HoteTerminal(espion, textes);
        espion.secrets(DEBLOCAGE, "", "a");
        assertArrayEquals(new Object[] {REPONSE_ABANDON, null, null, null},
                h.demandeRecyclageCodePorteur(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
                        MessagesTS.MSG_TS_AUCUNE_ERREUR, null));
        assertTrue(efface(lus[0]), "code de deblocage deja saisi efface");
    }

    @Test
    void leChoixDuJeuDeMessagesMontreCeQueLePorteurLira() {
        terminal.lignes("1");
        hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur();
        String ecran = terminal.ecran();
        assertTrue(ecran.contains("  1 : « " + textes.message(MessagesTS.MSG_TS_SAISIE_CODE_B) + " » (jeu B)"), ecran);
        assertTrue(ecran.contains("  2 : « " + textes.message(MessagesTS.MSG_TS_SAISIE_CODE_A) + " » (jeu A)"), ecran);
    }

    /** Which prompts carry the locked-code hint: only those whose message says locked. */
    @Test
    void unCodeBloqueLeDitEtIndiqueLeDeblocage() {
        String indiceCode = "Le code porteur est bloqué : la carte refuse désormais tout code";
        String indiceDeblocage = "Le code de déblocage est bloqué";
        long[][] saisies = {
            // message, error, hint expected (1) or not (0)
            {MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_AUCUNE_ERREUR, 1},
            {MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_CODE_FAUX, 1},
            {MessagesTS.MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI, MessagesTS.MSG_TS_CODE_FAUX, 0},
            {MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, 0},
        };
        for (long[] cas : saisies) {
            TerminalScripte t = new TerminalScripte().secrets("");
            new HoteTerminal(t, textes).demandeSaisieCodePorteur(cas[0], cas[1], null);
            assertEquals(cas[2] == 1, t.ecran().contains(indiceCode), t.ecran());
            assertEquals(cas[2] == 1, t.ecran().contains("« Déblocage du code porteur » du menu"), t.ecran());
        }
        for (long message : new long[] {MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE, MessagesTS.MSG_TS_SAISIE_DEBLOCAGE}) {
            TerminalScripte t = new TerminalScripte().secrets("");
            new HoteTerminal(t, textes).demandeRecyclageCodePorteur(message,
                    MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
            assertEquals(message == MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE, t.ecran().contains(indiceDeblocage), t.ecran());
        }
    }

    /**
     * A locked code asks for no code: the card would refuse even the right
     * one, and the holder would read "wrong code". Whatever is typed at the
     * question (the code itself, by habit) only gives up, and is wiped; "r"
     * or the end of the input gives up the operation.
     */
    @Test
    void unCodeBloqueNeDemandePlusDeCode() {
        Object[][] cas = {
            // what is typed (null: end of input), answer expected
            {CODE, REPONSE_SAISIE_ABANDONNEE},
            {"", REPONSE_SAISIE_ABANDONNEE},
            {" R ", REPONSE_ABANDON},
            {null, REPONSE_ABANDON},
        };
        for (Object[] c : cas) {
            Clavier clavier = c[0] == null ? new Clavier() : new Clavier((String) c[0]);
            Object[] r = new HoteTerminal(clavier, textes).demandeSaisieCodePorteur(MessagesTS.MSG_TS_CODE_BLOQUE,
                    MessagesTS.MSG_TS_CODE_FAUX, serie("S1"));
            String description = c[0] + "\n" + clavier.ecran();
            assertArrayEquals(new Object[] {c[1], null}, r, description);
            assertFalse(clavier.affichage.contains(textes.texte("saisie.invite",
                    textes.message(MessagesTS.MSG_TS_CODE_BLOQUE))), "un code est demandé : " + description);
            assertTrue(clavier.affichage.contains(textes.texte("saisie.bloque.question")), description);
            clavier.masques.forEach(m -> assertTrue(efface(m), "réponse non effacée : " + description));
        }
        Clavier clavier = new Clavier(DEBLOCAGE, CODE, CODE);
        assertArrayEquals(new Object[] {REPONSE_ABANDON, null, null, null},
                new HoteTerminal(clavier, textes).demandeRecyclageCodePorteur(MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE,
                        MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_DEBLOCAGE_FAUX, null));
        assertEquals(1, clavier.masques.size(), "un seul essai de réponse, aucun code demandé");
        assertTrue(efface(clavier.masques.get(0)));
    }

    /**
     * A new PIN and a confirmation that differ are asked again at once, and
     * only they: the unblocking code typed is kept, the two that differed are
     * wiped; the library never sees them.
     */
    @Test
    void uneConfirmationDifferenteRedemandeLesDeuxNouveauxCodesSeulement() {
        Clavier clavier = new Clavier(DEBLOCAGE, CODE, AUTRE_CODE, AUTRE_CODE, AUTRE_CODE);
        Object[] r = new HoteTerminal(clavier, textes).demandeRecyclageCodePorteur(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE,
                MessagesTS.MSG_TS_NOUVEAU_CODE, MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
        assertEquals(REPONSE_SUITE, r[0]);
        assertArrayEquals(DEBLOCAGE.toCharArray(), (char[]) r[1]);
        assertArrayEquals(AUTRE_CODE.toCharArray(), (char[]) r[2]);
        assertArrayEquals(AUTRE_CODE.toCharArray(), (char[]) r[3]);
        String ecran = clavier.ecran();
        assertTrue(ecran.contains("! " + textes.message(MessagesTS.MSG_TS_CONFIRMATION_DIFFERENTE)), ecran);
        assertTrue(ecran.contains("le code de déblocage tapé est gardé"), ecran);
        String invite = textes.texte("saisie.invite", textes.message(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE));
        assertEquals(1, ecran.split(java.util.regex.Pattern.quote(invite), -1).length - 1,
                "le code de déblocage redemandé");
        assertTrue(efface(clavier.masques.get(1)) && efface(clavier.masques.get(2)),
                "les deux codes différents ne sont pas effacés");
    }

    /**
     * The removal prompts: a token that cannot be removed says so at the removal,
     * and putting back warns that the card is looked for once, in the words
     * of what is put back (the card, or the reader holding it).
     */
    @Test
    void lesDemandesDeRetraitPreviennentDeCeQuiVaSePasser() {
        String inamovible = "Ce jeton (SoftHSM2) est logiciel";
        String uneFois = "La carte est cherchée une seule fois, quand vous validez : ";
        String laCarte = uneFois + "remettez-la d'abord";
        String leLecteur = uneFois + "rebranchez d'abord le lecteur, la carte dedans";
        Object[][] cas = {
            // action, software token named, removal hint, put-back hint (the words expected)
            {ACTION_RETIRER_CARTE, true, true, null},
            {ACTION_DEBRANCHER_LECTEUR, true, true, null},
            {ACTION_REMETTRE_CARTE, true, false, laCarte},
            {ACTION_REBRANCHER_LECTEUR, true, false, leLecteur},
            {ACTION_RETIRER_CARTE, false, false, null},
            {ACTION_DEBRANCHER_LECTEUR, false, false, null},
            {ACTION_REMETTRE_CARTE, false, false, laCarte},
            {ACTION_REBRANCHER_LECTEUR, false, false, leLecteur},
        };
        for (Object[] c : cas) {
            TerminalScripte t = new TerminalScripte().lignes("a");
            HoteTerminal h = new HoteTerminal(t, textes);
            if ((Boolean) c[1]) {
                h.setJetonInamovible("SoftHSM2");
            }
            assertEquals(REPONSE_ABANDON, h.demandeActionLecteurCarte((Integer) c[0], serie("S1")));
            String description = java.util.Arrays.toString(c) + "\n" + t.ecran();
            assertEquals(c[2], t.ecran().contains(inamovible), description);
            assertEquals(c[3] != null, t.ecran().contains(uneFois), description);
            if (c[3] != null) {
                assertTrue(t.ecran().contains((String) c[3]), description);
                assertFalse(t.ecran().contains(c[3] == laCarte ? leLecteur : laCarte), description);
            }
        }
    }

    /**
     * A removal asked again at once after "done" is the library saying the card
     * (or the reader) is still there: the second showing says so. Not after
     * a give-up, another prompt, or a new operation; never for putting back.
     */
    @Test
    void unRetraitRedemandeApresCEstFaitDitQueRienNAEteRetire() throws Exception {
        String carte = "La carte est toujours là : la librairie la voit encore dans son lecteur";
        String lecteur = "Le lecteur est toujours là : la librairie le voit encore branché";
        Object[][] cas = {
            // first action, its answer ("" done, "a" give up), what comes between, second action, text expected
            {ACTION_RETIRER_CARTE, "", null, ACTION_RETIRER_CARTE, carte},
            {ACTION_DEBRANCHER_LECTEUR, "", null, ACTION_DEBRANCHER_LECTEUR, lecteur},
            {ACTION_RETIRER_CARTE, "a", null, ACTION_RETIRER_CARTE, null},
            {ACTION_RETIRER_CARTE, "", null, ACTION_DEBRANCHER_LECTEUR, null},
            {ACTION_REMETTRE_CARTE, "", null, ACTION_REMETTRE_CARTE, null},
            {ACTION_REBRANCHER_LECTEUR, "", null, ACTION_REBRANCHER_LECTEUR, null},
            {ACTION_RETIRER_CARTE, "", "code", ACTION_RETIRER_CARTE, null},
            {ACTION_RETIRER_CARTE, "", "alerte", ACTION_RETIRER_CARTE, null},
            {ACTION_RETIRER_CARTE, "", "operation", ACTION_RETIRER_CARTE, null},
            {ACTION_RETIRER_CARTE, "", "journal", ACTION_RETIRER_CARTE, carte},
        };
        for (Object[] c : cas) {
            TerminalScripte t = new TerminalScripte().lignes((String) c[1], "a").secrets(CODE);
            HoteTerminal h = new HoteTerminal(t, textes);
            h.demandeActionLecteurCarte((Integer) c[0], null);
            if ("code".equals(c[2])) {
                h.demandeSaisieCodePorteur(MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
            } else if ("alerte".equals(c[2])) {
                h.alerteCarteRetrouvee();
            } else if ("operation".equals(c[2])) {
                h.execute(() -> null);
            } else if ("journal".equals(c[2])) {
                h.log(2, "une ligne du journal");
            }
            int debut = t.affichage.size();
            h.demandeActionLecteurCarte((Integer) c[3], serie("S1"));
            String seconde = String.join("\n", t.affichage.subList(debut, t.affichage.size()));
            String description = Arrays.toString(c) + "\n" + seconde;
            assertEquals(c[4] != null, seconde.contains("toujours là"), description);
            if (c[4] != null) {
                assertTrue(seconde.contains((String) c[4]), description);
            }
        }
    }

    @Test
    void leChoixDuJeuDeMessagesPasseLaReponseTelleQuelle() {
        terminal.lignes("1", "2", "a", "7", "x", "2");
        assertEquals(CHOIX_JEU_B,
                hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur());
        assertEquals(CHOIX_JEU_A,
                hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur());
        assertEquals(REPONSE_ABANDON, hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur());
        assertEquals(7, hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(), "la librairie juge le choix");
        assertEquals(2, hote.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(), "saisie non numerique redemandee");
    }

    @Test
    void laNouvelleValeurSeSaisitEnTexteOuEnHexadecimal() {
        byte[] actuelle = {0x4B, 0x4F, 0x52};
        terminal.lignes("h", "4b 4f:52 0a");
        assertArrayEquals(new Object[] {REPONSE_SUITE, new byte[] {0x4B, 0x4F, 0x52, 0x0A}},
                hote.demandeModificationObjetDonneesApplicatives(actuelle));
        assertTrue(terminal.ecran().contains("texte : \"KOR\""));
        assertTrue(terminal.ecran().contains("4B 4F 52 (3 octets)"));

        terminal.lignes("h", "4G", "h", "0x00FF", "t", "\u00e9t\u00e9");
        assertArrayEquals(new Object[] {REPONSE_SUITE, new byte[] {0x00, (byte) 0xFF}},
                hote.demandeModificationObjetDonneesApplicatives(new byte[0]));
        assertTrue(terminal.ecran().contains(textes.texte("modification.hexadecimalInvalide")));
        assertArrayEquals(new Object[] {REPONSE_SUITE, "\u00e9t\u00e9".getBytes(StandardCharsets.UTF_8)},
                hote.demandeModificationObjetDonneesApplicatives(new byte[] {0x01}));
        assertTrue(terminal.ecran().contains("texte : \".\""), "caractere de controle masque");

        terminal.lignes("a");
        assertArrayEquals(new Object[] {REPONSE_ABANDON, null}, hote.demandeModificationObjetDonneesApplicatives(actuelle));
    }

    @Test
    void lesDemandesMateriellesProposentLesActionsDuSimulateur() {
        List<String> vus = new ArrayList<>();
        List<String> faits = new ArrayList<>();
        hote.setActionsMaterielles((demande, numeroSerie) -> {
            vus.add(demande + "/" + numeroSerie);
            return List.of(new ActionMaterielle("action " + demande, () -> {
                faits.add(demande.name());
                return "fait";
            }));
        });
        terminal.lignes("1", "", "a", "9", "1");
        assertEquals(REPONSE_SUITE, hote.demandeActionLecteurCarte(ACTION_RETIRER_CARTE, null));
        assertEquals(REPONSE_SUITE, hote.demandeActionLecteurCarte(ACTION_REMETTRE_CARTE, serie("SERIE\u00e942")));
        assertEquals(REPONSE_ABANDON, hote.demandeActionLecteurCarte(ACTION_DEBRANCHER_LECTEUR, null));
        assertEquals(REPONSE_SUITE, hote.demandeActionLecteurCarte(ACTION_REBRANCHER_LECTEUR, serie("X")), "choix hors liste redemande");
        assertEquals(List.of("RETRAIT_CARTE/null", "REMISE_CARTE/SERIE\u00e942", "DEBRANCHEMENT_LECTEUR/null",
                "REBRANCHEMENT_LECTEUR/X"), vus);
        assertEquals(List.of(DemandeMaterielle.RETRAIT_CARTE.name(), DemandeMaterielle.REBRANCHEMENT_LECTEUR.name()),
                faits);
        assertTrue(terminal.ecran().contains("Remettez la carte SERIE\u00e942 dans un lecteur"));

        terminal.lignes("", "a");
        assertEquals(REPONSE_SUITE, hote.demandeConnexionLecteur());
        assertEquals(REPONSE_ABANDON, hote.demandeInsertionCarte());
        assertEquals(REPONSE_ABANDON, hote.demandeActionLecteurCarte(ACTION_REBRANCHER_LECTEUR, null), "fin de l'entree");
    }

    /**
     * English has no blank before a colon: every prompt, question and line the
     * host shows, the result line included, as an English reader sees them.
     */
    @Test
    void enAnglaisPasDEspaceAvantLesDeuxPoints() throws Exception {
        Textes anglais = new Textes(Locale.ENGLISH);
        TerminalScripte t = new TerminalScripte().lignes("2", "", "a", "", "h", "4B")
                .secrets(CODE, "", "a", "", DEBLOCAGE, CODE, AUTRE_CODE, CODE, CODE);
        HoteTerminal h = new HoteTerminal(t, anglais);
        h.setJetonInamovible("SoftHSM2");
        h.demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur();
        h.demandeSaisieCodePorteur(MessagesTS.MSG_TS_SAISIE_CODE_B, MessagesTS.MSG_TS_CODE_FAUX, serie("S1"));
        h.demandeSaisieCodePorteur(MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR, null);
        h.demandeSaisieCodePorteur(MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_CODE_FAUX, null);
        h.demandeRecyclageCodePorteur(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
                MessagesTS.MSG_TS_AUCUNE_ERREUR, serie("S1"));
        h.demandeActionLecteurCarte(ACTION_RETIRER_CARTE, null);
        h.demandeActionLecteurCarte(ACTION_RETIRER_CARTE, null);
        h.demandeModificationObjetDonneesApplicatives(new byte[] {0x4B});
        t.affiche(anglais.texte("issue.echec", anglais.resultat(fr.tarvel.kor3.exemple.modele.jni.CodesRetour
                .CKR_ATTRIBUTE_READ_ONLY)));
        HoteTerminal.afficheValeur(t, anglais, new byte[] {0x4B});
        String ecran = t.ecran();
        java.util.regex.Matcher m = java.util.regex.Pattern.compile("(?<=\\S)[ \u00a0\u202f]+[:;!?]").matcher(ecran);
        assertFalse(m.find(), () -> "« " + ecran.substring(Math.max(0, m.start() - 40), m.end()) + " »");
        assertTrue(ecran.contains("Type the card's secret code: "), ecran);
        assertTrue(ecran.contains("0x00000010 CKR_ATTRIBUTE_READ_ONLY: attribute read-only"), ecran);
    }

    @Test
    void leJournalMontreLeNiveau() {
        hote.log(2, "Librairie chargee avec succes!");
        hote.log(4, "Librairie non chargee");
        hote.log(7, "autre");
        assertEquals(List.of("[journal information] Librairie chargee avec succes!",
                "[journal erreur] Librairie non chargee", "[journal niveau 7] autre"), terminal.affichage);
    }

    @Test
    void numeroDeSerieOctetParOctet() {
        char[] brut = serie("AB");
        brut[2] = (char) 0xE9;
        brut[3] = (char) 0x01;
        assertEquals("AB\u00e9.", ValeurOctets.numeroSerie(brut));
        assertNull(ValeurOctets.numeroSerie(null));
    }
}
