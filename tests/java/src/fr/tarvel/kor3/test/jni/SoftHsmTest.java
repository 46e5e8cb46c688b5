package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.entier;
import static fr.tarvel.kor3.test.jni.Scenario.recyclage;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.test.jni.Scenario.Appel;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.Properties;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;

/**
 * The library against a real module, SoftHSM2, on the token the fixture made
 * (SOFTHSM2_CONF). One story in order: the login state the library leaves in
 * the module carries from one step to the next, as it does for a real host.
 * OpenSC's pkcs11-tool, a separate process, checks what reached the token.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class SoftHsmTest {
    private static final String LABEL_JETON = "TSNATIVE TEST";
    private static final String CODE_FAUX = "000000";
    private static final String NOUVEAU_CODE = "246810";

    private static String module;
    private static String codePorteur;
    private static String codeDeblocage;
    private static String valeurInitiale;
    private static Scenario scenario;
    private static HoteScripte hote;

    @BeforeAll
    static void prepare() {
        Banc.chargeBibliotheque();
        module = Banc.chemin("tsnative.softhsm");
        Properties codes = Banc.proprietes("tsnative.softhsm.codes");
        codePorteur = codes.getProperty("codePorteur");
        codeDeblocage = codes.getProperty("codeDeblocage");
        valeurInitiale = codes.getProperty("valeur");
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
    }

    @AfterEach
    void toutesLesReponsesServies() {
        assertEquals(List.of(), scenario.inattendus, "invites sans reponse prevue");
        assertEquals(Map.of(), scenario.reponsesRestantes(), "reponses non demandees");
        scenario.efface();
    }

    @Test
    @Order(1)
    void connecte_puisInitialiseDeuxFois() throws Exception {
        hote.connecte(module);
        assertEquals(List.of(new Scenario.Ligne(2, "Librairie chargee avec succes!")), scenario.journal);
        hote.initialiseLibrairie();
        // SoftHSM2 answers CKR_CRYPTOKI_ALREADY_INITIALIZED: not an error.
        hote.initialiseLibrairie();
    }

    @Test
    @Order(2)
    void etatConnexion_sansLogin() {
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
    }

    @Test
    @Order(3)
    void assistant_codeFauxPuisJuste() throws Exception {
        scenario.repond("demandeSaisieCodePorteur", code(CODE_FAUX), code(codePorteur));
        hote.assistantAuthentification();

        List<Appel> saisies = scenario.appelsDe("demandeSaisieCodePorteur");
        assertEquals(2, saisies.size());
        assertEquals(MessagesTS.MSG_TS_SAISIE_CODE_B, saisies.get(0).messages()[0]);
        assertEquals(MessagesTS.MSG_TS_AUCUNE_ERREUR, saisies.get(0).messages()[1]);
        assertEquals(MessagesTS.MSG_TS_CODE_FAUX, saisies.get(1).messages()[1]);
        // The serial number as pkcs11-tool reads it, all 16 characters.
        assertEquals(numeroSerieJeton(), saisies.get(0).serie());
    }

    @Test
    @Order(4)
    void etatConnexion_apresAssistant() throws Exception {
        hote.etatConnexionCarte();
    }

    @Test
    @Order(5)
    void assistant_dejaConnecte_neDemandeRien() throws Exception {
        hote.assistantAuthentification();
        assertEquals(List.of(), scenario.appels);
    }

    @Test
    @Order(6)
    void saisieCode_jeuA() throws Exception {
        scenario.repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", entier(CHOIX_JEU_A));
        scenario.repond("demandeSaisieCodePorteur", code(codePorteur));
        hote.etatSaisieCodePorteur();
        Appel saisie = scenario.appelsDe("demandeSaisieCodePorteur").get(0);
        assertEquals(MessagesTS.MSG_TS_SAISIE_CODE_A, saisie.messages()[0]);
        assertEquals(MessagesTS.MSG_TS_AUCUNE_ERREUR, saisie.messages()[1]);
    }

    @Test
    @Order(7)
    void lecture_rendLaValeurDuJeton() throws Exception {
        byte[] valeur = hote.lectureObjetDonneesApplicatives();
        assertArrayEquals(valeurInitiale.getBytes(StandardCharsets.ISO_8859_1), valeur);
        assertArrayEquals(valeur, lectureOutil().getBytes(StandardCharsets.ISO_8859_1));
    }

    @Test
    @Order(8)
    void modification_refuseeParSoftHsm() throws Exception {
        byte[] avant = lectureOutil().getBytes(StandardCharsets.ISO_8859_1);
        scenario.repond("demandeModificationObjetDonneesApplicatives",
                valeur(0, "Valeur que SoftHSM2 refuse".getBytes(StandardCharsets.ISO_8859_1)));
        Banc.echoueAvec(CodesRetour.CKR_ATTRIBUTE_READ_ONLY, hote::modificationObjetDonneesApplicatives);
        assertArrayEquals(avant, scenario.appelsDe("demandeModificationObjetDonneesApplicatives").get(0).valeur());
        assertArrayEquals(avant, lectureOutil().getBytes(StandardCharsets.ISO_8859_1));
    }

    @Test
    @Order(9)
    void recyclage_confirmationDifferentePuisNouveauCode() throws Exception {
        scenario.repond("demandeRecyclageCodePorteur",
                recyclage(0, codeDeblocage, NOUVEAU_CODE, NOUVEAU_CODE + "9"),
                recyclage(0, codeDeblocage, NOUVEAU_CODE, NOUVEAU_CODE));
        hote.recyclageCodePorteur();

        List<Appel> invites = scenario.appelsDe("demandeRecyclageCodePorteur");
        assertEquals(2, invites.size());
        assertArrayEquals(new long[] {MessagesTS.MSG_TS_SAISIE_DEBLOCAGE, MessagesTS.MSG_TS_NOUVEAU_CODE,
            MessagesTS.MSG_TS_AUCUNE_ERREUR}, invites.get(0).messages());
        assertEquals(MessagesTS.MSG_TS_CONFIRMATION_DIFFERENTE, invites.get(1).messages()[2]);
        assertEquals(numeroSerieJeton(), invites.get(0).serie());

        assertEquals(0, ouvreAvec(NOUVEAU_CODE), "le nouveau code ouvre une session");
        assertNotEquals(0, ouvreAvec(codePorteur), "l'ancien code est refuse");
    }

    @Test
    @Order(10)
    void lecture_avecLeNouveauCode() throws Exception {
        // The unblocking logged the SO out: the read asks for the PIN again.
        scenario.repond("demandeSaisieCodePorteur", code(NOUVEAU_CODE));
        byte[] valeur = hote.lectureObjetDonneesApplicatives();
        assertArrayEquals(lectureOutil().getBytes(StandardCharsets.ISO_8859_1), valeur);
    }

    @Test
    @Order(11)
    void recyclage_nouveauCodeTropCourt_deconnecteLeCodeDeDeblocage() throws Exception {
        // Two digits: SoftHSM2's C_InitPIN refuses them, after the SO login.
        scenario.repond("demandeRecyclageCodePorteur", recyclage(0, codeDeblocage, "12", "12"));
        Banc.echoueAvec(CodesRetour.CKR_PIN_LEN_RANGE, hote::recyclageCodePorteur);
        assertEquals(0, ouvreAvec(NOUVEAU_CODE), "le code porteur n'a pas change");
    }

    @Test
    @Order(12)
    void apresLeRecyclageRefuse_lEtatReelDuPorteur() {
        // No SO session left behind: a read-only session opens, the holder is logged out.
        Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
    }

    @Test
    @Order(13)
    void apresLeRecyclageRefuse_laModificationDemandeLeCode() {
        // The read-write assistant does not take an SO session for the holder's login.
        scenario.repond("demandeSaisieCodePorteur", code(NOUVEAU_CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives",
                valeur(0, "Valeur que SoftHSM2 refuse".getBytes(StandardCharsets.ISO_8859_1)));
        Banc.echoueAvec(CodesRetour.CKR_ATTRIBUTE_READ_ONLY, hote::modificationObjetDonneesApplicatives);
        assertEquals(List.of("demandeSaisieCodePorteur", "demandeModificationObjetDonneesApplicatives"),
                scenario.methodesAppelees());
    }

    // ---- pkcs11-tool ----

    /**
     * pkcs11-tool's status for a logged-in listing with this PIN. The PIN goes
     * through its environment (pkcs11-tool reads "env:NAME"), never on its
     * command line, where any local user would see it.
     */
    private static int ouvreAvec(String code) throws IOException, InterruptedException {
        return pkcs11Tool(Map.of("TSNATIVE_CODE_OUTIL", code), "--login", "--pin", "env:TSNATIVE_CODE_OUTIL",
                "--list-objects").statut;
    }

    private record Resultat(int statut, String sortie) {}

    private static Resultat pkcs11Tool(String... arguments) throws IOException, InterruptedException {
        return pkcs11Tool(Map.of(), arguments);
    }

    private static Resultat pkcs11Tool(Map<String, String> environnement, String... arguments)
            throws IOException, InterruptedException {
        List<String> commande = new ArrayList<>(List.of(Banc.chemin("tsnative.pkcs11Tool"), "--module", module,
                "--token-label", LABEL_JETON));
        commande.addAll(List.of(arguments));
        ProcessBuilder constructeur = new ProcessBuilder(commande).redirectErrorStream(true);
        constructeur.environment().putAll(environnement);
        Process p = constructeur.start();
        String sortie = lit(p.getInputStream());
        return new Resultat(p.waitFor(), sortie);
    }

    private static String lit(InputStream flux) throws IOException {
        ByteArrayOutputStream octets = new ByteArrayOutputStream();
        flux.transferTo(octets);
        return octets.toString(StandardCharsets.ISO_8859_1);
    }

    /** The data object's value, read by pkcs11-tool (a public object: no login). */
    private static String lectureOutil() throws Exception {
        Resultat r = pkcs11Tool("--read-object", "--type", "data", "--label", "KOR_DATA");
        assertEquals(0, r.statut, r.sortie);
        return r.sortie;
    }

    private static String numeroSerieJeton() throws Exception {
        Resultat r = pkcs11Tool("--list-token-slots");
        Matcher m = Pattern.compile("token label\\s*: " + LABEL_JETON + "\\s*$.*?serial num\\s*: (\\S+)",
                Pattern.MULTILINE | Pattern.DOTALL).matcher(r.sortie);
        assertTrue(m.find(), r.sortie);
        // SoftHSM2 serial numbers are 16 characters; a shorter one is blank-padded.
        return String.format("%-16s", m.group(1));
    }
}
