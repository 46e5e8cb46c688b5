package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * Binding of the module, from a JVM in which no connecte has been made yet:
 * this class must run first and alone in its JVM. Its steps build on one
 * another, in order.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class LiaisonTest {
    private static final Scenario.Ligne SUCCES = new Scenario.Ligne(2, "Librairie chargee avec succes!");

    private static String module;
    private static Scenario scenario;
    private static HoteScripte hote;

    @BeforeAll
    static void charge() {
        Banc.chargeBibliotheque();
        module = Banc.chemin("tsnative.module");
        ModuleP11Test.charge(module);
        ModuleP11Test.reinitialise();
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
    }

    @AfterEach
    void efface() {
        assertEquals(List.of(), scenario.appels, "aucune invite");
        scenario.efface();
    }

    /** The eight card operations. */
    private static List<Banc.Operation> operationsCarte() {
        return List.of(hote::etatConnexionCarte, hote::assistantAuthentification, hote::etatSaisieCodePorteur,
                hote::recyclageCodePorteur, hote::authentificationApresRetraitCarte,
                hote::authentificationApresRetraitLecteur, hote::lectureObjetDonneesApplicatives,
                hote::modificationObjetDonneesApplicatives);
    }

    private static void aucuneListeLiee() {
        for (Banc.Operation operation : operationsCarte()) {
            Banc.echoueAvec(CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, operation);
        }
    }

    @Test
    @Order(1)
    void avantToutConnecte() {
        aucuneListeLiee();
        Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, hote::initialiseLibrairie);
        assertEquals(List.of(), scenario.journal);
    }

    /** Each failed load says why, in one error line: the loader's message, with the path. */
    @Test
    @Order(2)
    void cheminsQuiNeChargentRien() {
        String pasUneLibrairie = Banc.chemin("tsnative.pasUneLibrairie");
        String dossier = System.getProperty("java.io.tmpdir");
        List<String[]> cas = new ArrayList<>();
        cas.add(new String[] {pasUneLibrairie, pasUneLibrairie + ": "});
        cas.add(new String[] {"/chemin/inexistant/libabsente.so",
            "/chemin/inexistant/libabsente.so: cannot open shared object file: No such file or directory"});
        cas.add(new String[] {dossier, dossier});
        cas.add(new String[] {"", "aucun chemin de module"});
        cas.add(new String[] {null, "aucun chemin de module"});
        for (String[] c : cas) {
            scenario.journal.clear();
            Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, () -> hote.connecte(c[0]));
            assertEquals(1, scenario.journal.size(), "une ligne pour " + c[0]);
            Scenario.Ligne ligne = scenario.journal.get(0);
            assertEquals(4, ligne.niveau(), ligne.texte());
            assertTrue(ligne.texte().startsWith("Echec du chargement de la librairie: "), ligne.texte());
            assertTrue(ligne.texte().contains(c[1]), ligne.texte());
        }
        aucuneListeLiee();
        Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, hote::initialiseLibrairie);
    }

    @Test
    @Order(3)
    void librairieSansCGetFunctionList() {
        Banc.echoueAvec(CodesRetour.CKR_TS_C_GETFUNCTIONLIST_ABSENTE,
                () -> hote.connecte(Banc.chemin("tsnative.sansGetFunctionList")));
        assertEquals(List.of(SUCCES), scenario.journal);
        aucuneListeLiee();
        // A library is loaded, but no function list is bound.
        Banc.echoueAvec(CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, hote::initialiseLibrairie);
    }

    @Test
    @Order(4)
    void cGetFunctionListEnErreur_aucuneListeNEstLiee() {
        ModuleP11Test.resultatGetFunctionList(CodesRetour.CKR_GENERAL_ERROR);
        Banc.echoueAvec(CodesRetour.CKR_GENERAL_ERROR, () -> hote.connecte(module));
        assertEquals(List.of(SUCCES), scenario.journal);
        aucuneListeLiee();
    }

    @Test
    @Order(5)
    void connecteEtInitialise_puisInitialiseEncore() throws Exception {
        hote.connecte(module);
        assertEquals(List.of(SUCCES), scenario.journal);
        // Not initialised yet: the module's own answer.
        Banc.echoueAvec(CodesRetour.CKR_CRYPTOKI_NOT_INITIALIZED, hote::etatConnexionCarte);
        hote.initialiseLibrairie();
        // The module answers CKR_CRYPTOKI_ALREADY_INITIALIZED: a normal return.
        hote.initialiseLibrairie();
        assertEquals(CodesRetour.CKR_CRYPTOKI_ALREADY_INITIALIZED, ModuleP11Test.journal(ModuleP11Test.C_Initialize)
                .get(1).resultat);
        Banc.echoueAvec(CodesRetour.CKR_TS_AUCUN_LECTEUR, hote::etatConnexionCarte);
    }

    @Test
    @Order(6)
    void cInitializeEnErreur() throws Exception {
        ModuleP11Test.reinitialise();
        ModuleP11Test.injecte(ModuleP11Test.C_Initialize, 1, CodesRetour.CKR_PIN_LOCKED, false);
        Banc.echoueAvec(CodesRetour.CKR_PIN_LOCKED, hote::initialiseLibrairie);
        hote.initialiseLibrairie();
    }

    @Test
    @Order(7)
    void connecteQuiEchoue_rienNEstPlusLie() {
        // Bound and working until the failed connecte.
        Banc.echoueAvec(CodesRetour.CKR_TS_AUCUN_LECTEUR, hote::etatConnexionCarte);
        Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, () -> hote.connecte(Banc.chemin("tsnative.pasUneLibrairie")));
        ModuleP11Test.journalEfface();
        aucuneListeLiee();
        Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, hote::initialiseLibrairie);
        assertEquals(0, ModuleP11Test.journalTaille(), "aucun appel au module precedent");
    }

    @Test
    @Order(8)
    void secondConnecteMemeChemin() throws Exception {
        hote.connecte(module);
        hote.connecte(module);
        assertEquals(List.of(SUCCES, SUCCES), scenario.journal);
        hote.initialiseLibrairie();
        long lecteur = ModuleP11Test.brancheLecteur();
        ModuleP11Test.insereCarte(ModuleP11Test.creeCarte("LIAISON"), lecteur);
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
    }
}
