package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.test.carte.PileCarte;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.Map;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * Sessions the library leaves open in OpenSC, counted by pkcs11-spy (loaded
 * as the module, OpenSC behind it): after every native operation, at most
 * one per slot, the one that carries the holder's login on.
 */
class SessionsOpenScTest extends BaseOpenSc {
    private static EspionSessions espion;

    @BeforeAll
    static void demarre() throws Exception {
        demarrePileOpenSc();
        espion = new EspionSessions(Path.of(System.getenv("PKCS11SPY_OUTPUT")));
        connecteOpenSc(Banc.chemin("tsnative.espion"));
    }

    private void etape(String nom, Banc.Operation operation) {
        try {
            operation.lance();
        } catch (iaik.pkcs.pkcs11.wrapper.PKCS11Exception e) {
            nom += " (" + Banc.nomResultat(e.getErrorCode()) + ")";
        }
        Map<Long, Integer> ouvertes = espion.ouvertesParSlot();
        java.util.List<String> logins = new java.util.ArrayList<>();
        for (long rv : espion.resultatsLogin()) logins.add(Banc.nomResultat(rv));
        System.out.println("SESSIONS | " + MODULE + " | " + nom + " | ouvertes par slot " + ouvertes
                + " | ouvertures depuis le debut " + espion.nbOuvertures() + " | C_Login " + logins);
        for (Map.Entry<Long, Integer> e : ouvertes.entrySet()) {
            assertTrue(e.getValue() <= 1, nom + ": " + e.getValue() + " sessions ouvertes sur le slot " + e.getKey());
        }
    }

    @Test
    void auPlusUneSessionParSlotApresChaqueOperation() {
        for (int i = 0; i < 20; i++) {
            etape("etatConnexionCarte " + (i + 1), hote::etatConnexionCarte);
        }
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE_FAUX), code(CODE));
        etape("assistantAuthentification, deux codes faux", hote::assistantAuthentification);
        for (int i = 0; i < 5; i++) {
            etape("etatConnexionCarte, connecte", hote::etatConnexionCarte);
        }
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_B));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        etape("etatSaisieCodePorteur", hote::etatSaisieCodePorteur);
        etape("lectureObjetDonneesApplicatives", hote::lectureObjetDonneesApplicatives);
        scenario.repond("demandeModificationObjetDonneesApplicatives",
                valeur(0, "Autre valeur".getBytes(StandardCharsets.ISO_8859_1)));
        etape("modificationObjetDonneesApplicatives", hote::modificationObjetDonneesApplicatives);
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, DEBLOCAGE, CODE, CODE));
        etape("recyclageCodePorteur", hote::recyclageCodePorteur);
        scenario.repond("demandeActionLecteurCarte", apresAction(() -> pile.retire(CARTE), entier(0)),
                apresAction(() -> pile.insere(CARTE, PileCarte.LECTEUR_B), entier(0)));
        scenario.repond("alerteCarteRetrouvee", Scenario.brut(null));
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(CODE));
        etape("authentificationApresRetraitCarte, remise dans B, un code faux",
                hote::authentificationApresRetraitCarte);
        scenario.repond("demandeSaisieCodePorteur", Scenario.apres(() -> pile.retire(CARTE), code(CODE)),
                code(CODE));
        scenario.repond("demandeInsertionCarte", Scenario.apres(() -> pile.insere(CARTE, PileCarte.LECTEUR_A),
                entier(0)));
        pile.retire(CARTE);
        pile.insere(CARTE, PileCarte.LECTEUR_B);
        etape("assistantAuthentification, carte retiree pendant la saisie", hote::assistantAuthentification);
        // The card is in reader A: that reader unplugged and plugged back.
        scenario.repond("demandeActionLecteurCarte", apresAction(() -> pile.debranche(PileCarte.LECTEUR_A), entier(0)),
                apresAction(() -> pile.rebranche(PileCarte.LECTEUR_A), entier(0)));
        scenario.repond("alerteCarteRetrouvee", Scenario.brut(null));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        etape("authentificationApresRetraitLecteur, lecteur debranche et rebranche",
                hote::authentificationApresRetraitLecteur);
        for (int i = 0; i < 5; i++) {
            etape("etatConnexionCarte, apres", hote::etatConnexionCarte);
        }
    }
}
