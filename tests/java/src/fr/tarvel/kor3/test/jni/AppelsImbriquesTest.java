package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.test.jni.Scenario.apres;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.List;
import java.util.Map;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.ValueSource;

/**
 * A prompt method (or log) that calls a native method of the library while
 * the one that called it runs: every such call, on the same host object or
 * another one, is refused at once with CKR_TS_OPERATION_EN_COURS, calls
 * nothing in the module, and the running operation ends as it would have
 * without it.
 */
class AppelsImbriquesTest extends BaseModule {

    /** A second host, ready to log the holder in if it were ever let through. */
    private Scenario autreScenario;
    private HoteScripte autre;
    private int refus;

    @BeforeEach
    void autreHote() {
        autreScenario = new Scenario();
        autre = new HoteScripte(autreScenario);
        for (int i = 0; i < 4; i++) autreScenario.repond("demandeSaisieCodePorteur", code(CODE));
        refus = 0;
    }

    private static List<Banc.Operation> methodesNatives(TraitementsSpecifiquesImplementation h) {
        return List.of(() -> h.connecte(module), h::initialiseLibrairie, h::etatConnexionCarte,
                h::assistantAuthentification, h::etatSaisieCodePorteur, h::recyclageCodePorteur,
                h::authentificationApresRetraitCarte, h::authentificationApresRetraitLecteur,
                h::lectureObjetDonneesApplicatives, h::modificationObjetDonneesApplicatives);
    }

    /** Calls each of the ten native methods on both hosts, from where it stands. */
    private void imbrique() {
        for (TraitementsSpecifiquesImplementation h : List.of(hote, autre)) {
            for (Banc.Operation methode : methodesNatives(h)) {
                long appelsModule = ModuleP11Test.journalTaille();
                Banc.echoueAvec(CodesRetour.CKR_TS_OPERATION_EN_COURS, methode);
                assertEquals(appelsModule, ModuleP11Test.journalTaille(), "appel imbrique sans appel au module");
                refus++;
            }
        }
    }

    private Scenario.Reponse imbriquePuis(Runnable effet, Scenario.Reponse reponse) {
        return apres(() -> {
            imbrique();
            effet.run();
        }, reponse);
    }

    private void verifieRefus(int invitesImbriquees) {
        assertEquals(20 * invitesImbriquees, refus, "appels imbriques refuses");
        assertEquals(List.of(), autreScenario.appels, "l'autre hote n'est jamais invite");
    }

    /** The assistant's reader and card requests: the reader unplugged, or the card pulled, before it starts. */
    @ParameterizedTest(name = "{0}")
    @ValueSource(strings = {"demandeConnexionLecteur", "demandeInsertionCarte"})
    void depuisDemandeLecteurOuCarte(String invite) throws Exception {
        boolean lecteurAbsent = invite.equals("demandeConnexionLecteur");
        if (lecteurAbsent) ModuleP11Test.debrancheLecteur(lecteur);
        else ModuleP11Test.retireCarte(carte);
        Runnable remet = lecteurAbsent ? () -> ModuleP11Test.rebrancheLecteur(lecteur)
                : () -> ModuleP11Test.insereCarte(carte, lecteur);
        scenario.repond(invite, imbriquePuis(remet, entier(0)));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.assistantAuthentification();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
        verifieRefus(1);
    }

    @Test
    void depuisDemandeChoixDuJeuDeMessages() throws Exception {
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", imbriquePuis(() -> {}, entier(2)));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.etatSaisieCodePorteur();
        assertEquals(MessagesTS.MSG_TS_SAISIE_CODE_A, scenario.appelsDe("demandeSaisieCodePorteur").get(0).messages()[0]);
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
        verifieRefus(1);
    }

    /** The nested assistant on the other host would log in: the outer wrong PIN must stay wrong. */
    @Test
    void depuisDemandeSaisieCode_unCodeFauxResteFaux() {
        scenario.repond("demandeSaisieCodePorteur", imbriquePuis(() -> {}, code("9999")), code(REPONSE_ABANDON, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::assistantAuthentification);
        assertEquals(MessagesTS.MSG_TS_CODE_FAUX, scenario.appelsDe("demandeSaisieCodePorteur").get(1).messages()[1]);
        assertEquals(0, ModuleP11Test.carteEtatConnexion(carte));
        assertEquals(1, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        verifieRefus(1);
    }

    @Test
    void depuisDemandeRecyclage() throws Exception {
        scenario.repond("demandeRecyclageCodePorteur",
                imbriquePuis(() -> {}, recyclage(0, DEBLOCAGE, "5678", "5678")));
        hote.recyclageCodePorteur();
        assertEquals("5678", ModuleP11Test.carteCodePorteur(carte));
        verifieRefus(1);
    }

    @Test
    void depuisDemandeActionLecteurCarteEtAlerte() throws Exception {
        scenario.repond("demandeActionLecteurCarte", imbriquePuis(() -> ModuleP11Test.retireCarte(carte), entier(0)),
                imbriquePuis(() -> ModuleP11Test.insereCarte(carte, lecteur), entier(0)));
        scenario.repond("alerteCarteRetrouvee", imbriquePuis(() -> {}, entier(0)));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        hote.authentificationApresRetraitCarte();
        assertEquals(1, ModuleP11Test.carteEtatConnexion(carte));
        verifieRefus(3);
    }

    @Test
    void depuisDemandeModificationObjet() throws Exception {
        long h = objetDonnees(carte, new byte[] {1, 2}, true);
        byte[] nouvelle = {3, 4, 5};
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", imbriquePuis(() -> {}, valeur(0, nouvelle)));
        assertArrayEquals(nouvelle, hote.modificationObjetDonneesApplicatives());
        assertArrayEquals(nouvelle, ModuleP11Test.objetValeur(h));
        verifieRefus(1);
    }

    /** connecte writes its success line through log: a call from there is refused too. */
    @Test
    void depuisLogPendantConnecte() throws Exception {
        Scenario lignes = new Scenario();
        HoteScripte journalisant = new HoteScripte(lignes) {
            @Override
            public void log(int niveau, String texte) {
                super.log(niveau, texte);
                imbrique();
            }
        };
        journalisant.connecte(module);
        assertEquals(List.of(new Scenario.Ligne(2, "Librairie chargee avec succes!")), lignes.journal);
        verifieRefus(1);
        // The connecte went through: the module is bound.
        hote.initialiseLibrairie();
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
        assertEquals(Map.of(), lignes.reponsesRestantes());
    }
}
