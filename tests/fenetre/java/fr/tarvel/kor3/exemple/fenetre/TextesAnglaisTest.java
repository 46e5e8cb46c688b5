package fr.tarvel.kor3.exemple.fenetre;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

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
            assertEquals("Result: failure 0x000000A0 CKR_PIN_INCORRECT : wrong PIN",
                    new Textes(Locale.ENGLISH).texte("issue.echec", new Textes(Locale.ENGLISH).resultat(CodesRetour.CKR_PIN_INCORRECT)));
        } finally {
            Locale.setDefault(avant);
        }
    }
}
