package fr.tarvel.kor3.exemple;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.text.MessageFormat;
import java.util.Locale;
import java.util.Map;
import java.util.ResourceBundle;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

class TextesTest {

    private final Textes textes = new Textes(Locale.ROOT);

    /** NAME -> value of the constants of one vocabulary in the library's shared header. */
    private static Map<String, Long> constantesEntete(String type, String prefixe) throws IOException {
        String entete = Files.readString(Path.of(System.getProperty("tsnative.entete")));
        Matcher m = Pattern.compile("constexpr " + type + " (" + prefixe + "\\w+) = (0x[0-9A-Fa-f]+)UL;")
                .matcher(entete);
        Map<String, Long> constantes = new TreeMap<>();
        while (m.find()) {
            constantes.put(m.group(1), Long.decode(m.group(2)));
        }
        assertFalse(constantes.isEmpty(), "aucune constante " + prefixe + " lue");
        return constantes;
    }

    @Test
    void chaqueCodeDeLaLibrairieANomEtTexte() throws IOException {
        Map<String, Long> codes = constantesEntete("CK_RV", "CKR_TS_");
        for (Map.Entry<String, Long> code : codes.entrySet()) {
            assertEquals(code.getKey(), CodesRetour.nom(code.getValue()));
            assertTrue(textes.connait(Textes.cleResultat(code.getValue())), code.getKey());
        }
        long propresJava = CodesRetour.tous().values().stream().filter(n -> n.startsWith("CKR_TS_")).count();
        assertEquals(codes.size(), propresJava, "codes CKR_TS_ connus du seul hote");
    }

    @Test
    void chaqueMessageDeLaLibrairieATexte() throws IOException {
        Map<String, Long> messages = constantesEntete("IdentifiantMessage", "MSG_TS_");
        for (Map.Entry<String, Long> message : messages.entrySet()) {
            assertEquals(message.getKey(), MessagesTS.nom(message.getValue()));
            assertTrue(textes.connait(Textes.cleMessage(message.getValue())), message.getKey());
        }
        assertEquals(messages.size(), MessagesTS.tous().size());
    }

    @Test
    void unResultatSeMontreParCodeNomEtTexte() {
        assertEquals("0x00000010 CKR_ATTRIBUTE_READ_ONLY : attribut en lecture seule", textes.resultat(CodesRetour.CKR_ATTRIBUTE_READ_ONLY));
        assertEquals("0x80000017 CKR_TS_OBJET_INTROUVABLE : objet de données applicatives introuvable",
                textes.resultat(CodesRetour.CKR_TS_OBJET_INTROUVABLE));
        assertEquals("0x00001234 ? : code sans description", textes.resultat(0x1234L));
    }

    @Test
    void messagesEtResultatsRestentDeuxVocabulaires() {
        // 0x80000004: CKR_TS_FONCTIONS_P11_ABSENTES as a result, MSG_TS_CODE_BLOQUE as a message.
        assertEquals("Le code porteur est bloqué", textes.message(MessagesTS.MSG_TS_CODE_BLOQUE));
        assertTrue(textes.resultat(CodesRetour.CKR_TS_FONCTIONS_P11_ABSENTES)
                .startsWith("0x80000004 CKR_TS_FONCTIONS_P11_ABSENTES : fonctions PKCS#11 absentes"));
        assertEquals("Jeu de messages A", textes.message(MessagesTS.MSG_TS_JEU_A));
        assertTrue(textes.resultat(CodesRetour.CKR_TS_AUTHENTIFICATION_NON_REQUISE).endsWith(": authentification non requise"));
    }

    @Test
    void lesCodesStandardsQueLesProceduresTransmettentOntUnTexte() {
        long[] transmis = {CodesRetour.CKR_PIN_INCORRECT, CodesRetour.CKR_PIN_LOCKED, CodesRetour.CKR_PIN_LEN_RANGE,
            CodesRetour.CKR_PIN_INVALID, CodesRetour.CKR_ATTRIBUTE_READ_ONLY, CodesRetour.CKR_TOKEN_NOT_PRESENT,
            CodesRetour.CKR_DEVICE_REMOVED, CodesRetour.CKR_SESSION_COUNT, CodesRetour.CKR_CRYPTOKI_NOT_INITIALIZED,
            CodesRetour.CKR_GENERAL_ERROR, CodesRetour.CKR_FUNCTION_FAILED, CodesRetour.CKR_HOST_MEMORY,
            CodesRetour.CKR_DATA_INVALID, CodesRetour.CKR_SESSION_HANDLE_INVALID, CodesRetour.CKR_TOKEN_NOT_RECOGNIZED,
            CodesRetour.CKR_SLOT_ID_INVALID, CodesRetour.CKR_DEVICE_ERROR, CodesRetour.CKR_SESSION_CLOSED,
            CodesRetour.CKR_BUFFER_TOO_SMALL};
        for (long code : transmis) {
            assertTrue(textes.connait(Textes.cleResultat(code)), CodesRetour.nom(code));
        }
    }

    /**
     * French written without its accents: words that exist only with them. A
     * text keeps the library's own words as they are (log lines, codes), and
     * those never reach the bundle.
     */
    @Test
    void lesTextesSontEnFrancaisAvecSesAccents() {
        ResourceBundle paquet = ResourceBundle.getBundle(Textes.NOM_PAQUET, Locale.ROOT);
        Pattern sansAccent = Pattern.compile("(?iu)\\b(resultat|echec|succes|deblocage|debloque|retrouvee|debranche[rz]?"
                + "|inser(e|ee|ez)|apres|etat|operations?|demonstration|donnees|affichees?|entree|numero"
                + "|hexadecimale?|cherchee|simulees?|modele|peripherique|cle|memoire|generale|deja|a ete)\\b");
        for (String cle : paquet.keySet()) {
            Matcher m = sansAccent.matcher(paquet.getString(cle));
            assertFalse(m.find(), () -> cle + " : « " + m.group() + " » sans ses accents");
        }
        assertEquals("Résultat : échec {0}", paquet.getString("issue.echec"));
        assertEquals(">> La carte a été retrouvée.", paquet.getString("alerte.carteRetrouvee"));
    }

    @Test
    void chaqueTexteEstUnModeleMessageFormatValide() {
        ResourceBundle paquet = ResourceBundle.getBundle(Textes.NOM_PAQUET, Locale.ROOT);
        Pattern apostropheSeule = Pattern.compile("(?<!')'(?!')");
        for (String cle : paquet.keySet()) {
            String valeur = paquet.getString(cle);
            assertFalse(apostropheSeule.matcher(valeur).find(), "apostrophe simple dans " + cle);
            new MessageFormat(valeur); // throws on a malformed pattern
        }
    }
}
