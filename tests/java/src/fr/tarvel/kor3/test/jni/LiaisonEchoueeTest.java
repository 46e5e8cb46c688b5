package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * A connecte that fails, after one that worked, binds nothing: every card
 * operation then fails as before any connecte, without a call to the module
 * bound earlier, and a module whose function list is missing or incomplete is
 * never called through a null entry.
 */
class LiaisonEchoueeTest extends BaseModule {

    private static final Scenario.Ligne SUCCES = new Scenario.Ligne(2, "Librairie chargee avec succes!");

    /** One way for connecte to fail, and what initialiseLibrairie says afterwards. */
    record Echec(String nom, Runnable prepare, String chemin, long codeConnecte, long codeInitialise,
            boolean moduleCharge) {
        @Override
        public String toString() {
            return nom;
        }
    }

    /** The entries of the function list the library calls, as the test module numbers them. */
    private static final int[] ENTREES_APPELEES = {ModuleP11Test.C_Initialize, ModuleP11Test.C_GetSlotList,
            ModuleP11Test.C_GetSlotInfo, ModuleP11Test.C_GetTokenInfo, ModuleP11Test.C_OpenSession,
            ModuleP11Test.C_CloseSession, ModuleP11Test.C_CloseAllSessions, ModuleP11Test.C_GetSessionInfo,
            ModuleP11Test.C_Login, ModuleP11Test.C_Logout, ModuleP11Test.C_InitPIN, ModuleP11Test.C_FindObjectsInit,
            ModuleP11Test.C_FindObjects, ModuleP11Test.C_FindObjectsFinal, ModuleP11Test.C_GetAttributeValue,
            ModuleP11Test.C_SetAttributeValue};

    static Stream<Echec> echecs() {
        String module = Banc.chemin("tsnative.module");
        List<Echec> echecs = new ArrayList<>(List.of(
                new Echec("pas une librairie", () -> {}, Banc.chemin("tsnative.pasUneLibrairie"),
                        CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, false),
                new Echec("chemin vide", () -> {}, "", CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE,
                        CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, false),
                // Every symbol resolved at load: refused there, with the loader's reason.
                new Echec("symbole non resolu", () -> {}, Banc.chemin("tsnative.symboleAbsent"),
                        CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, false),
                new Echec("sans C_GetFunctionList", () -> {}, Banc.chemin("tsnative.sansGetFunctionList"),
                        CodesRetour.CKR_TS_C_GETFUNCTIONLIST_ABSENTE, CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, true),
                new Echec("C_GetFunctionList en erreur",
                        () -> ModuleP11Test.resultatGetFunctionList(CodesRetour.CKR_GENERAL_ERROR), module,
                        CodesRetour.CKR_GENERAL_ERROR, CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, true),
                new Echec("CKR_OK sans liste", ModuleP11Test::listeNulleGetFunctionList, module,
                        CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, true)));
        for (int entree : ENTREES_APPELEES) {
            echecs.add(new Echec("liste sans " + ModuleP11Test.nomFonction(entree),
                    () -> assertEquals(0, ModuleP11Test.entreeNulleGetFunctionList(entree)), module,
                    CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, true));
        }
        return echecs.stream();
    }

    private List<Banc.Operation> operationsCarte() {
        return List.of(hote::etatConnexionCarte, hote::assistantAuthentification, hote::etatSaisieCodePorteur,
                hote::recyclageCodePorteur, hote::authentificationApresRetraitCarte,
                hote::authentificationApresRetraitLecteur, hote::lectureObjetDonneesApplicatives,
                hote::modificationObjetDonneesApplicatives);
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("echecs")
    void apresUnConnecteEchoue_aucuneListeNEstLiee(Echec echec) throws Exception {
        // Bound and working until then.
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);

        echec.prepare().run();
        Banc.echoueAvec(echec.codeConnecte(), () -> hote.connecte(echec.chemin()));
        assertEquals(1, scenario.journal.size(), "une ligne de log");
        if (echec.moduleCharge()) {
            assertEquals(SUCCES, scenario.journal.get(0));
        } else {
            assertEquals(4, scenario.journal.get(0).niveau());
            assertTrue(scenario.journal.get(0).texte().startsWith("Echec du chargement de la librairie: "));
            if (echec.chemin().equals(Banc.chemin("tsnative.symboleAbsent"))) {
                assertTrue(scenario.journal.get(0).texte().contains("tsnative_fonction_absente"),
                        "la raison du chargeur: " + scenario.journal.get(0).texte());
            }
        }

        ModuleP11Test.journalEfface();
        for (Banc.Operation operation : operationsCarte()) {
            Banc.echoueAvec(CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES, operation);
        }
        Banc.echoueAvec(echec.codeInitialise(), hote::initialiseLibrairie);
        assertEquals(0, ModuleP11Test.journalTaille(), "aucun appel au module");
        assertEquals(List.of(), scenario.appels, "aucune invite");

        // A connecte that works binds again.
        hote.connecte(module);
        hote.initialiseLibrairie();
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
    }
}
