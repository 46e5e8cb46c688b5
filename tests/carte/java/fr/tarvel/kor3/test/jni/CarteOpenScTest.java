package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.test.carte.PileCarte;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/** The library through OpenSC on the virtual card: every native method, codes, removals. */
class CarteOpenScTest extends BaseOpenSc {
    @BeforeAll
    static void demarre() throws Exception {
        demarrePileOpenSc();
        connecteOpenSc(Banc.chemin("tsnative.opensc"));
    }

    /**
     * The demonstration's codes, set in this JVM's environment as the
     * demonstration sets them (the test's own values), reach neither the
     * pilot nor any service it started: none of their environments holds them.
     */
    @Test
    void lesCodesDeLaDemonstrationNePassentPasALaPile() throws Exception {
        for (String variable : PileCarte.VARIABLES_CODES) {
            assertNotNull(System.getenv(variable), variable + " absente de l'environnement du test : il ne prouverait rien");
        }
        // The processes are looked up in /proc by their IDs: it must show this
        // JVM's own process IDs, which a chroot without a mount namespace of
        // its own (the fresh-machine check) does not give.
        Assumptions.assumeTrue(Files.readSymbolicLink(Path.of("/proc/self")).toString()
                .equals(Long.toString(ProcessHandle.current().pid())),
                "/proc n'est pas celui de l'espace de processus de la JVM : les processus de la pile n'y sont pas lisibles");
        List<ProcessHandle> processus = new ArrayList<>();
        processus.add(pile.processus());
        pile.processus().descendants().forEach(processus::add);
        assertTrue(processus.size() > 1, "aucun service de la pile vu");
        for (ProcessHandle p : processus) {
            byte[] environnement;
            try {
                environnement = Files.readAllBytes(Path.of("/proc", Long.toString(p.pid()), "environ"));
            } catch (java.nio.file.NoSuchFileException e) {
                continue;  // ended meanwhile
            }
            String nom = p.info().command().orElse("processus " + p.pid());
            for (String entree : new String(environnement, StandardCharsets.ISO_8859_1).split("\0")) {
                for (String variable : PileCarte.VARIABLES_CODES) {
                    assertFalse(entree.startsWith(variable + "="), variable + " dans l'environnement de " + nom);
                }
            }
        }
    }

    @Test
    void chaqueMethodeNative() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);

        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        raconte(MODULE, "assistant", hote::assistantAuthentification);
        Appel saisie = scenario.appelsDe("demandeSaisieCodePorteur").get(0);
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_B, MessagesTS.MSG_TS_AUCUNE_ERREUR}, saisie.messages());
        assertEquals(SERIE, saisie.serie());
        hote.etatConnexionCarte();

        assertArrayEquals(VALEUR, hote.lectureObjetDonneesApplicatives());

        nouveauScenario();
        scenario.repond("demandeModificationObjetDonneesApplicatives",
                valeur(0, "Nouvelle valeur".getBytes(StandardCharsets.ISO_8859_1)));
        Banc.echoueAvec(CodesRetour.CKR_FUNCTION_NOT_SUPPORTED,
                () -> raconte(MODULE, "modification", hote::modificationObjetDonneesApplicatives));
        assertArrayEquals(VALEUR, scenario.appelsDe("demandeModificationObjetDonneesApplicatives").get(0).valeur());
        assertEquals(PileCarte.hex(VALEUR), korData(CARTE));

        nouveauScenario();
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        raconte(MODULE, "saisie du code, jeu A", hote::etatSaisieCodePorteur);
        assertEquals(MessagesTS.MSG_TS_SAISIE_CODE_A, scenario.appelsDe("demandeSaisieCodePorteur").get(0).messages()[0]);

        nouveauScenario();
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, NOUVEAU_CODE, NOUVEAU_CODE));
        raconte(MODULE, "deblocage", hote::recyclageCodePorteur);
        assertEquals(true, codePorteurEst(CARTE, NOUVEAU_CODE));
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);

        nouveauScenario();
        scenario.repond("demandeActionLecteurCarte", apresAction(() -> pile.retire(CARTE), entier(0)),
                apresAction(() -> pile.insere(CARTE, PileCarte.LECTEUR_A), entier(0)));
        scenario.repond("alerteCarteRetrouvee", Scenario.brut(null));
        scenario.repond("demandeSaisieCodePorteur", code(NOUVEAU_CODE));
        raconte(MODULE, "retrait de la carte, remise au meme lecteur", hote::authentificationApresRetraitCarte);
        hote.etatConnexionCarte();
    }

    @Test
    void codeFauxPuisJuste() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE));
        raconte(MODULE, "code faux puis juste", hote::assistantAuthentification);
        List<Appel> saisies = scenario.appelsDe("demandeSaisieCodePorteur");
        assertEquals(MessagesTS.MSG_TS_AUCUNE_ERREUR, saisies.get(0).messages()[1]);
        assertEquals(MessagesTS.MSG_TS_CODE_FAUX, saisies.get(1).messages()[1]);
        assertEquals(3, essaisRestants(CARTE, 1), "le bon code remet le compteur au maximum");
        hote.etatConnexionCarte();
    }

    @Test
    void troisCodesFaux_puisDeblocageEtNouveauCode() throws Exception {
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE_FAUX), code(CODE_FAUX), code(CODE),
                code(REPONSE_ABANDON, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR,
                () -> raconte(MODULE, "trois codes faux, puis le bon", hote::etatSaisieCodePorteur));
        List<long[]> messages = scenario.appelsDe("demandeSaisieCodePorteur").stream().map(Appel::messages)
                .collect(Collectors.toList());
        // OpenSC cannot ask this card for its counters: it knows the tries
        // left only from the last refusal (none before the first one).
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_AUCUNE_ERREUR}, messages.get(0));
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_A, MessagesTS.MSG_TS_CODE_FAUX}, messages.get(1));
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, MessagesTS.MSG_TS_CODE_FAUX},
                messages.get(2));
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_CODE_FAUX}, messages.get(3));
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_CODE_BLOQUE, MessagesTS.MSG_TS_CODE_FAUX}, messages.get(4));
        assertEquals(0, essaisRestants(CARTE, 1));

        nouveauScenario();
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, NOUVEAU_CODE, NOUVEAU_CODE));
        raconte(MODULE, "deblocage du code bloque", hote::recyclageCodePorteur);
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_AUCUNE_ERREUR}, scenario.appelsDe("demandeRecyclageCodePorteur").get(0).messages());
        assertEquals(3, essaisRestants(CARTE, 1));
        assertEquals(true, codePorteurEst(CARTE, NOUVEAU_CODE));

        nouveauScenario();
        scenario.repond("demandeSaisieCodePorteur", code(NOUVEAU_CODE));
        hote.assistantAuthentification();
    }

    @Test
    void deblocage_codeDeblocageFauxPuisJuste() throws Exception {
        // OpenSC takes any unblocking code at C_Login as SO (the card has no
        // SO PIN) and presents it only with the new PIN, at C_InitPIN.
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, "87654321", NOUVEAU_CODE, NOUVEAU_CODE),
                recyclage(0, DEBLOCAGE, NOUVEAU_CODE, NOUVEAU_CODE));
        raconte(MODULE, "deblocage, code de deblocage faux puis juste", hote::recyclageCodePorteur);
        List<Appel> invites = scenario.appelsDe("demandeRecyclageCodePorteur");
        assertEquals(MessagesTS.MSG_TS_AUCUNE_ERREUR, invites.get(0).messages()[2]);
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_DEBLOCAGE_FAUX}, invites.get(1).messages());
        assertEquals(3, essaisRestants(CARTE, 2), "le bon code de deblocage remet son compteur au maximum");
        assertEquals(true, codePorteurEst(CARTE, NOUVEAU_CODE));
    }

    @Test
    void deblocage_codeDeblocageBloque() throws Exception {
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, "87654321", NOUVEAU_CODE, NOUVEAU_CODE),
                recyclage(0, "87654321", NOUVEAU_CODE, NOUVEAU_CODE), recyclage(0, "87654321", NOUVEAU_CODE, NOUVEAU_CODE),
                recyclage(0, DEBLOCAGE, NOUVEAU_CODE, NOUVEAU_CODE), recyclage(REPONSE_ABANDON, null, null, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, () -> raconte(MODULE,
                "deblocage, trois codes de deblocage faux, puis le bon", hote::recyclageCodePorteur));
        List<Long> invites = scenario.appelsDe("demandeRecyclageCodePorteur").stream().map(a -> a.messages()[0])
                .collect(Collectors.toList());
        // The card blocks its unblocking code; the PIN keeps its old value.
        assertEquals(List.of(MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_SAISIE_DEBLOCAGE,
                MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE), invites);
        assertEquals(0, essaisRestants(CARTE, 2));
        assertEquals(true, codePorteurEst(CARTE, CODE));
    }

    // ---- Removals ----
    // OpenSC keeps the slot of a reader that went away and answers for it as
    // for an empty reader; here pcscd is restarted without the reader (only a
    // USB reader can leave a running pcscd), the card waiting in it.

    record Retrait(String histoire, boolean lecteur, Runnable retrait, Runnable remise, long attendu) {
        @Override
        public String toString() {
            return histoire;
        }
    }

    static List<Retrait> retraits() {
        Runnable retireCarte = () -> pile.retire(CARTE);
        Runnable debrancheA = () -> pile.debranche(PileCarte.LECTEUR_A);
        long succes = CodesRetour.CKR_OK;
        return List.of(
                new Retrait("retrait de la carte, remise au meme lecteur", false, retireCarte,
                        () -> pile.insere(CARTE, PileCarte.LECTEUR_A), succes),
                new Retrait("retrait de la carte, remise dans l'autre lecteur", false, retireCarte,
                        () -> pile.insere(CARTE, PileCarte.LECTEUR_B), succes),
                new Retrait("retrait de la carte, pas remise", false, retireCarte, () -> { }, CodesRetour.CKR_TS_CARTE_NON_RETROUVEE),
                new Retrait("retrait de la carte, une autre carte remise", false, retireCarte,
                        () -> pile.insere(AUTRE_CARTE, PileCarte.LECTEUR_A), CodesRetour.CKR_TS_CARTE_NON_RETROUVEE),
                new Retrait("retrait du lecteur, rebranche", true, debrancheA,
                        () -> pile.rebranche(PileCarte.LECTEUR_A), succes),
                new Retrait("retrait du lecteur, carte mise dans l'autre", true, debrancheA, () -> {
                    pile.retire(CARTE);
                    pile.insere(CARTE, PileCarte.LECTEUR_B);
                }, succes),
                new Retrait("retrait du lecteur, rebranche sans la carte", true, debrancheA, () -> {
                    pile.retire(CARTE);
                    pile.rebranche(PileCarte.LECTEUR_A);
                }, CodesRetour.CKR_TS_CARTE_NON_RETROUVEE),
                // OpenSC shows both the same way: the removal asked for is taken.
                new Retrait("retrait du lecteur, seule la carte retiree", true, retireCarte,
                        () -> pile.insere(CARTE, PileCarte.LECTEUR_A), succes));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("retraits")
    void retrait(Retrait r) throws Exception {
        scenario.repond("demandeActionLecteurCarte", apresAction(r.retrait(), entier(0)),
                apresAction(r.remise(), entier(0)));
        if (r.attendu() == CodesRetour.CKR_OK) {
            scenario.repond("alerteCarteRetrouvee", Scenario.brut(null));
            scenario.repond("demandeSaisieCodePorteur", code(CODE));
        }
        Banc.Operation operation = r.lecteur() ? hote::authentificationApresRetraitLecteur
                : hote::authentificationApresRetraitCarte;
        if (r.attendu() == CodesRetour.CKR_OK) {
            raconte(MODULE, r.histoire(), operation);
            hote.etatConnexionCarte();
        } else {
            Banc.echoueAvec(r.attendu(), () -> raconte(MODULE, r.histoire(), operation));
        }
        List<Appel> actions = scenario.appelsDe("demandeActionLecteurCarte");
        assertEquals(r.lecteur() ? List.of(ReponsesTS.ACTION_DEBRANCHER_LECTEUR, ReponsesTS.ACTION_REBRANCHER_LECTEUR)
                : List.of(ReponsesTS.ACTION_RETIRER_CARTE, ReponsesTS.ACTION_REMETTRE_CARTE),
                actions.stream().map(Appel::action).collect(Collectors.toList()));
        assertNull(actions.get(0).numeroSerie());
        assertEquals(SERIE, actions.get(1).serie());
    }

    // ---- The card gone at other moments ----

    @Test
    void carteRetireeAvantLAppel() throws Exception {
        pile.retire(CARTE);
        Banc.echoueAvec(CodesRetour.CKR_TS_AUCUNE_CARTE, hote::etatConnexionCarte);
        scenario.repond("demandeInsertionCarte", Scenario.apres(() -> pile.insere(CARTE, PileCarte.LECTEUR_B),
                entier(0)));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        raconte(MODULE, "carte retiree avant l'appel", hote::assistantAuthentification);
        hote.etatConnexionCarte();
    }

    @Test
    void carteRetireePendantLaSaisieDuCode() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", Scenario.apres(() -> pile.retire(CARTE), code(CODE)), code(CODE));
        scenario.repond("demandeInsertionCarte", Scenario.apres(() -> pile.insere(CARTE, PileCarte.LECTEUR_A),
                entier(0)));
        raconte(MODULE, "carte retiree pendant la saisie du code", hote::assistantAuthentification);
        hote.etatConnexionCarte();
    }
}
