package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_SAISIE_ABANDONNEE;
import static fr.tarvel.kor3.test.jni.Scenario.apres;
import static fr.tarvel.kor3.test.jni.Scenario.brut;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.test.AppelJournal;
import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.api.Test;

/** The card operations other than the data object, through the JVM, on the test module. */
class OperationsCarteTest extends BaseModule {

    private static final long CKU_USER = 1;

    // ---- State, assistant, PIN entry ----

    @Test
    void assistant_codeJuste_retourNormalEtArgumentsTelsQueJavaLesVoit() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();

        Appel saisie = scenario.appels.get(0);
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_CODE_B, MessagesTS.MSG_TS_AUCUNE_ERREUR}, saisie.messages());
        assertEquals(SERIE_16, saisie.serie(), "numero de serie de 16 caracteres, non rogne");
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
        AppelJournal login = ModuleP11Test.journal(ModuleP11Test.C_Login).get(0);
        assertEquals(CKU_USER, login.typeUtilisateur);
        assertEquals(4, login.longueurCode);

        // The session the assistant logged in stays open: the state reads logged in.
        hote.etatConnexionCarte();
    }

    @Test
    void etatConnexion_chaqueEtatParSonCode() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        ModuleP11Test.carteConnexionExigee(carte, false);
        Banc.echoueAvec(CodesRetour.CKR_TS_CONNEXION_NON_EXIGEE, hote::etatConnexionCarte);
        ModuleP11Test.retireCarte(carte);
        Banc.echoueAvec(CodesRetour.CKR_TS_AUCUNE_CARTE, hote::etatConnexionCarte);
        ModuleP11Test.debrancheLecteur(lecteur);
        Banc.echoueAvec(CodesRetour.CKR_TS_AUCUN_LECTEUR, hote::etatConnexionCarte);
        assertEquals(List.of(), scenario.appels, "l'etat ne demande rien");
    }

    @Test
    void operationSurModuleNonInitialise_codeDuModule() throws Exception {
        ModuleP11Test.reinitialise();
        Banc.echoueAvec(CodesRetour.CKR_CRYPTOKI_NOT_INITIALIZED, hote::etatConnexionCarte);
    }

    @Test
    void assistant_abandonOuSaisieAbandonnee() {
        scenario.repond("demandeSaisieCodePorteur", code(REPONSE_ABANDON, CODE));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::assistantAuthentification);
        scenario.repond("demandeSaisieCodePorteur", code(REPONSE_SAISIE_ABANDONNEE, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_SAISIE_ABANDONNEE, hote::assistantAuthentification);
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        assertEquals(0, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void assistant_codeFauxPuisTropCourtPuisJuste() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", code("9999"), code("12"), code(CODE));
        hote.assistantAuthentification();
        List<Long> erreurs = scenario.appels.stream().map(a -> a.messages()[1]).collect(Collectors.toList());
        assertEquals(List.of(MessagesTS.MSG_TS_AUCUNE_ERREUR, MessagesTS.MSG_TS_CODE_FAUX, MessagesTS.MSG_TS_CODE_LONGUEUR_INCORRECTE),
                erreurs);
        assertEquals(2, ModuleP11Test.journalCompte(ModuleP11Test.C_Login), "le code trop court n'est pas presente");
    }

    @Test
    void assistant_sansLecteurPuisSansCarte_demandeJusquaCeQueLaCarteSoitLa() throws Exception {
        ModuleP11Test.debrancheLecteur(lecteur);
        long second = ModuleP11Test.brancheLecteur();
        ModuleP11Test.debrancheLecteur(second);
        scenario.repond("demandeConnexionLecteur", apres(() -> ModuleP11Test.rebrancheLecteur(second), entier(0)));
        // The reader comes back empty: the card is asked for, then put in.
        scenario.repond("demandeInsertionCarte", entier(5),
                apres(() -> ModuleP11Test.insereCarte(ModuleP11Test.creeCarte("AUTRE"), second), entier(0)));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();
        assertEquals(List.of("demandeConnexionLecteur", "demandeInsertionCarte", "demandeInsertionCarte",
                "demandeSaisieCodePorteur"), scenario.methodesAppelees());
    }

    @Test
    void saisieCode_choixDuJeuDeMessages() throws Exception {
        record Cas(int choix, long messageAttendu) {}
        for (Cas c : List.of(new Cas(CHOIX_JEU_B, MessagesTS.MSG_TS_SAISIE_CODE_B), new Cas(CHOIX_JEU_A, MessagesTS.MSG_TS_SAISIE_CODE_A))) {
            scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(c.choix()));
            scenario.repond("demandeSaisieCodePorteur", code(CODE));
            hote.etatSaisieCodePorteur();
            assertEquals(c.messageAttendu(), scenario.appelsDe("demandeSaisieCodePorteur").get(0).messages()[0]);
            scenario.efface();
        }
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(0));
        Banc.echoueAvec(CodesRetour.CKR_TS_CHOIX_INVALIDE, hote::etatSaisieCodePorteur);
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(REPONSE_ABANDON));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::etatSaisieCodePorteur);
        assertEquals(List.of(), scenario.appelsDe("demandeSaisieCodePorteur"));
    }

    @Test
    void saisieCode_compteurBasEtJeuA() throws Exception {
        ModuleP11Test.carteEssais(carte, CKU_USER, 3, 2);
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.etatSaisieCodePorteur();
        assertEquals(MessagesTS.MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, scenario.appelsDe("demandeSaisieCodePorteur").get(0)
                .messages()[0]);
    }

    // ---- Conversions, as a real JVM hands the arrays over ----

    @Test
    void codeTape_unOctetParCaractere_auDelaDeU00FFRefuse() throws Exception {
        // U+0000 ends the text ("12", too short); U+0131..U+0134 have no byte
        // of their own: refused, not narrowed to "1234"; then the right PIN.
        scenario.repond("demandeSaisieCodePorteur", code("12\u0000" + "34"), code("\u0131\u0132\u0133\u0134"),
                code(CODE));
        hote.assistantAuthentification();
        assertEquals(MessagesTS.MSG_TS_CODE_LONGUEUR_INCORRECTE, scenario.appels.get(1).messages()[1]);
        assertEquals(MessagesTS.MSG_TS_CODE_INVALIDE, scenario.appels.get(2).messages()[1]);
        List<AppelJournal> logins = ModuleP11Test.journal(ModuleP11Test.C_Login);
        assertEquals(1, logins.size());
        assertEquals(4, logins.get(0).longueurCode);
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void numeroSerie_octetsSansSigne() throws Exception {
        byte[] brut = new byte[16];
        java.util.Arrays.fill(brut, (byte) ' ');
        brut[0] = (byte) 0xE9;
        brut[1] = (byte) 0xFF;
        brut[2] = 'A';
        ModuleP11Test.carteNumeroSerieBrut(carte, brut);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();
        char[] serie = scenario.appels.get(0).numeroSerie();
        assertEquals(16, serie.length);
        assertEquals(233, serie[0]);
        assertEquals(255, serie[1]);
        assertEquals("A             ", new String(serie, 2, 14));

        // A blank serial number arrives as 16 spaces, untrimmed.
        java.util.Arrays.fill(brut, (byte) ' ');
        ModuleP11Test.carteNumeroSerieBrut(carte, brut);
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.etatSaisieCodePorteur();
        assertEquals("                ", scenario.appelsDe("demandeSaisieCodePorteur").get(1).serie());
    }

    @Test
    void nouveauCodeTape_latin1Exact() throws Exception {
        // U+00E9 -> 0xE9, U+00C0 -> 0xC0, U+00FF -> 0xFF: the card's new PIN, read back as ISO-8859-1.
        String tape = "\u00e9\u00c0\u00ff9";
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, tape, tape));
        hote.recyclageCodePorteur();
        assertEquals("\u00e9\u00c0\u00ff9", ModuleP11Test.carteCodePorteur(carte));
        // The same chars typed at the PIN prompt open the card.
        scenario.repond("demandeSaisieCodePorteur", code(tape));
        hote.assistantAuthentification();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void chaqueSessionRecoitLeMemePointeurApplication() throws Exception {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        scenario.repond("demandeSaisieCodePorteur", code(CODE), code(CODE));
        hote.assistantAuthentification();
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        hote.etatSaisieCodePorteur();
        hote.etatConnexionCarte();
        List<AppelJournal> ouvertures = ModuleP11Test.journal(ModuleP11Test.C_OpenSession);
        assertTrue(ouvertures.size() >= 4, ouvertures.toString());
        long pointeur = ouvertures.get(0).pApplication;
        assertNotEquals(0, pointeur);
        for (AppelJournal o : ouvertures) {
            assertEquals(pointeur, o.pApplication, o.toString());
            assertTrue(o.notifyNulle, o.toString());
        }
    }

    // ---- Unblocking ----

    @Test
    void recyclage_nouveauCodeSurLaCarte() throws Exception {
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, "5678", "5678"));
        hote.recyclageCodePorteur();
        Appel invite = scenario.appels.get(0);
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_AUCUNE_ERREUR}, invite.messages());
        assertEquals(SERIE_16, invite.serie());
        assertEquals("5678", ModuleP11Test.carteCodePorteur(carte));
    }

    @Test
    void recyclage_codeFauxPuisAbandon() {
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, "87654321", "5678", "5678"),
                recyclage(REPONSE_ABANDON, DEBLOCAGE, "5678", "5678"));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::recyclageCodePorteur);
        assertEquals(MessagesTS.MSG_TS_DEBLOCAGE_FAUX, scenario.appels.get(1).messages()[2]);
        assertEquals(CODE, ModuleP11Test.carteCodePorteur(carte));
    }

    /** intValue of element 0 replaces the unblocking code in the answer: too late if elements 1 to 3 come first. */
    public static final class EntierQuiFalsifie {
        private final Object[] reponse;

        EntierQuiFalsifie(Object[] reponse) {
            this.reponse = reponse;
        }

        public int intValue() {
            reponse[1] = "00000000".toCharArray();
            reponse[2] = "9999".toCharArray();
            reponse[3] = "9999".toCharArray();
            return 0;
        }
    }

    @Test
    void recyclage_lElementZeroEstLuApresLesTextes() throws Exception {
        Object[] reponse = new Object[] {null, DEBLOCAGE.toCharArray(), "5678".toCharArray(), "5678".toCharArray()};
        reponse[0] = new EntierQuiFalsifie(reponse);
        scenario.repond("demandeRecyclageCodePorteur", brut(reponse));
        hote.recyclageCodePorteur();
        assertEquals("5678", ModuleP11Test.carteCodePorteur(carte));
    }

    // ---- Removal ----

    @Test
    void retraitCarte_retireeEtRemise() throws Exception {
        scenario.repond("demandeActionLecteurCarte", apres(() -> ModuleP11Test.retireCarte(carte), entier(0)),
                apres(() -> ModuleP11Test.insereCarte(carte, lecteur), entier(0)));
        scenario.repond("alerteCarteRetrouvee", brut(null));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.authentificationApresRetraitCarte();

        List<Appel> actions = scenario.appelsDe("demandeActionLecteurCarte");
        assertEquals(ReponsesTS.ACTION_RETIRER_CARTE, actions.get(0).action());
        assertNull(actions.get(0).numeroSerie(), "pas de numero de serie pour le retrait");
        assertEquals(ReponsesTS.ACTION_REMETTRE_CARTE, actions.get(1).action());
        assertEquals(SERIE_16, actions.get(1).serie());
        assertEquals(List.of("demandeActionLecteurCarte", "demandeActionLecteurCarte", "alerteCarteRetrouvee",
                "demandeSaisieCodePorteur"), scenario.methodesAppelees());
        assertEquals(0, scenario.appelsDe("demandeSaisieCodePorteur").get(0).messages()[1],
                "la premiere invite du retrait ne porte pas d'erreur");
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void retraitLecteur_debrancheEtRebrancheAilleurs() throws Exception {
        long autre = ModuleP11Test.brancheLecteur();
        scenario.repond("demandeActionLecteurCarte", apres(() -> ModuleP11Test.debrancheLecteur(lecteur), entier(0)),
                apres(() -> {
                    ModuleP11Test.retireCarte(carte);
                    ModuleP11Test.insereCarte(carte, autre);
                }, entier(0)));
        scenario.repond("alerteCarteRetrouvee", brut(null));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.authentificationApresRetraitLecteur();
        List<Appel> actions = scenario.appelsDe("demandeActionLecteurCarte");
        assertEquals(List.of(ReponsesTS.ACTION_DEBRANCHER_LECTEUR, ReponsesTS.ACTION_REBRANCHER_LECTEUR),
                actions.stream().map(Appel::action).collect(Collectors.toList()));
        assertEquals(SERIE_16, actions.get(1).serie());
        assertEquals(autre, ModuleP11Test.carteSlot(carte));
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
    }

    @Test
    void retraitCarte_maisLecteurDebranche_incoherent() {
        scenario.repond("demandeActionLecteurCarte", apres(() -> ModuleP11Test.debrancheLecteur(lecteur), entier(0)));
        Banc.echoueAvec(CodesRetour.CKR_TS_ACTION_RETRAIT_INCOHERENTE, hote::authentificationApresRetraitCarte);
    }

    @Test
    void retraitCarte_autreCarteRemise_nonRetrouvee() {
        scenario.repond("demandeActionLecteurCarte", apres(() -> ModuleP11Test.retireCarte(carte), entier(0)),
                apres(() -> ModuleP11Test.insereCarte(ModuleP11Test.creeCarte("INTRUSE"), lecteur), entier(0)));
        Banc.echoueAvec(CodesRetour.CKR_TS_CARTE_NON_RETROUVEE, hote::authentificationApresRetraitCarte);
    }

    @Test
    void retraitCarte_abandonALaPremiereInvite() {
        scenario.repond("demandeActionLecteurCarte", entier(REPONSE_ABANDON));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::authentificationApresRetraitCarte);
    }
}
