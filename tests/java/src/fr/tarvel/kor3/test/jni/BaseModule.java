package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;

/**
 * Tests against the programmable test module: each starts on a fresh module
 * with one reader holding one card (the module's default codes), the library
 * connected and initialised, and a scripted host whose every answer must be
 * used.
 */
abstract class BaseModule {
    static final String SERIE = "SERIE-TEST";
    static final String SERIE_16 = "SERIE-TEST      ";
    static final String CODE = "1234";
    static final String DEBLOCAGE = "12345678";

    static String module;

    Scenario scenario;
    HoteScripte hote;
    long lecteur;
    int carte;

    @BeforeAll
    static void chargeModule() {
        Banc.chargeBibliotheque();
        module = Banc.chemin("tsnative.module");
        ModuleP11Test.charge(module);
    }

    @BeforeEach
    void prepareModule() throws Exception {
        ModuleP11Test.reinitialise();
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
        hote.connecte(module);
        hote.initialiseLibrairie();
        lecteur = ModuleP11Test.brancheLecteur();
        carte = ModuleP11Test.creeCarte(SERIE);
        assertEquals(0, ModuleP11Test.insereCarte(carte, lecteur));
        scenario.efface();
        ModuleP11Test.journalEfface();
    }

    @AfterEach
    void toutesLesReponsesServies() {
        assertEquals(List.of(), scenario.inattendus, "invites sans reponse prevue");
        assertEquals(Map.of(), scenario.reponsesRestantes(), "reponses non demandees");
    }

    static long objetDonnees(int carte, byte[] valeur, boolean modifiable) {
        long h = ModuleP11Test.carteAjouteObjet(carte, "KOR_DATA", valeur, modifiable, true, true);
        assertEquals(true, h != 0, "objet cree");
        return h;
    }
}
