package fr.tarvel.kor3.exemple.fenetre;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.io.IOException;
import java.io.InputStream;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.text.Format;
import java.text.MessageFormat;
import java.util.Locale;
import java.util.Properties;
import java.util.TreeSet;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.Test;

/** The English bundle beside the French one, and the choice between them. */
class TextesAnglaisTest {

    /** One file of the bundle, on its own (no parent file behind it). */
    private static Properties fichier(String nom) throws IOException {
        Properties p = new Properties();
        try (InputStream in = Textes.class.getResourceAsStream(nom);
                Reader lecteur = new InputStreamReader(in, StandardCharsets.UTF_8)) {
            p.load(lecteur);
        }
        return p;
    }

    /** The argument numbers a pattern uses, and the format of each. */
    private static String arguments(String modele) {
        MessageFormat format = new MessageFormat(modele, Locale.ROOT);
        Format[] formats = format.getFormatsByArgumentIndex();
        StringBuilder sb = new StringBuilder();
        for (int i = 0; i < formats.length; i++) {
            sb.append(i).append(formats[i] == null ? "" : ":" + formats[i].getClass().getSimpleName()).append(' ');
        }
        return sb.toString();
    }

    @Test
    void chaqueTexteFrancaisASonTexteAnglaisAvecLesMemesArguments() throws IOException {
        Properties francais = fichier("textes.properties");
        Properties anglais = fichier("textes_en.properties");
        assertEquals(new TreeSet<>(francais.stringPropertyNames()), new TreeSet<>(anglais.stringPropertyNames()));
        Pattern apostropheSeule = Pattern.compile("(?<!')'(?!')");
        for (String cle : francais.stringPropertyNames()) {
            String en = anglais.getProperty(cle);
            assertFalse(apostropheSeule.matcher(en).find(), "apostrophe simple dans " + cle);
            assertEquals(arguments(francais.getProperty(cle)), arguments(en), cle);
        }
    }

    /**
     * English puts no blank before a colon, a semicolon, an exclamation or a
     * question mark, as French does: none after a word, in any English text.
     */
    @Test
    void lAnglaisNeMetPasDEspaceAvantLaPonctuation() throws IOException {
        Properties anglais = fichier("textes_en.properties");
        Pattern espaceAvant = Pattern.compile("(?<=\\S)[ \u00a0\u202f]+[:;!?]");
        for (String cle : new TreeSet<>(anglais.stringPropertyNames())) {
            Matcher m = espaceAvant.matcher(anglais.getProperty(cle));
            assertFalse(m.find(), () -> cle + " : « " + anglais.getProperty(cle) + " »");
        }
        // The result line is put together in Java: its punctuation is the bundle's too.
        assertEquals("0x00000010 CKR_ATTRIBUTE_READ_ONLY: attribute read-only",
                new Textes(Locale.ENGLISH).resultat(CodesRetour.CKR_ATTRIBUTE_READ_ONLY));
        assertEquals("0x00000010 CKR_ATTRIBUTE_READ_ONLY : attribut en lecture seule",
                new Textes(Locale.FRENCH).resultat(CodesRetour.CKR_ATTRIBUTE_READ_ONLY));
    }

    /**
     * Putting back: the card is looked for once, and what the holder must do
     * first is said of what is put back, the card or the reader holding it, in
     * both hosts and both languages.
     */
    @Test
    void laRemiseParleDeCeQuOnRemet() throws IOException {
        Object[][] cas = {
            // file, terminal or window key prefix, card words, reader words
            {"textes.properties", "demande.", "remettez-la", "rebranchez d'abord le lecteur"},
            {"textes.properties", "fenetre.demande.", "remettez-la", "rebranchez d'abord le lecteur"},
            {"textes_en.properties", "demande.", "put it back", "plug the reader back in"},
            {"textes_en.properties", "fenetre.demande.", "put it back", "plug the reader back in"},
        };
        for (Object[] c : cas) {
            Properties p = fichier((String) c[0]);
            String carte = p.getProperty(c[1] + "rechercheUnique.REMISE_CARTE").replace("''", "'");
            String lecteur = p.getProperty(c[1] + "rechercheUnique.REBRANCHEMENT_LECTEUR").replace("''", "'");
            assertTrue(carte.contains((String) c[2]) && !carte.contains((String) c[3]), carte);
            assertTrue(lecteur.contains((String) c[3]) && !lecteur.contains((String) c[2]), lecteur);
        }
    }

    @Test
    void laLangueDemandeeEtNonCelleDeLaJvm() {
        Locale avant = Locale.getDefault();
        try {
            Locale.setDefault(Locale.ENGLISH);
            assertEquals("Code porteur faux", new Textes(Locale.FRENCH).message(MessagesTS.MSG_TS_CODE_FAUX));
            assertEquals("Code porteur faux", new Textes(Locale.GERMAN).message(MessagesTS.MSG_TS_CODE_FAUX), "sans fichier : français");
            assertEquals("Wrong PIN", new Textes(Locale.UK).message(MessagesTS.MSG_TS_CODE_FAUX));
            assertEquals("Wrong PIN", new Textes().message(MessagesTS.MSG_TS_CODE_FAUX), "par défaut : la langue de la JVM");
            Locale.setDefault(Locale.FRANCE);
            assertEquals("Code porteur faux", new Textes().message(MessagesTS.MSG_TS_CODE_FAUX));
            assertEquals("Result: failure 0x000000A0 CKR_PIN_INCORRECT: wrong PIN",
                    new Textes(Locale.ENGLISH).texte("issue.echec", new Textes(Locale.ENGLISH).resultat(CodesRetour.CKR_PIN_INCORRECT)));
        } finally {
            Locale.setDefault(avant);
        }
    }
}
