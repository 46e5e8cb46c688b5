package fr.tarvel.kor3.exemple.vue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import java.text.MessageFormat;
import java.util.Locale;
import java.util.MissingResourceException;
import java.util.ResourceBundle;

/**
 * Every text the host shows, from one resource bundle: the prompts and errors
 * behind the message identifiers ("message." keys), the meaning of each result
 * code ("resultat." keys) and the labels of the terminal. Messages and results
 * share numbers, hence the two key families. Another language is one more
 * textes_xx.properties file beside textes.properties (English: textes_en).
 *
 * <p>The file is chosen by the locale asked for, falling back on French (the
 * base file) and never on the JVM's default locale: a French host on a machine
 * set to English stays French.
 */
public final class Textes {

    public static final String NOM_PAQUET = "fr.tarvel.kor3.exemple.vue.textes";

    private final ResourceBundle paquet;
    private final Locale langue;

    public Textes() {
        this(Locale.getDefault());
    }

    public Textes(Locale langue) {
        this.langue = langue;
        this.paquet = ResourceBundle.getBundle(NOM_PAQUET, langue,
                ResourceBundle.Control.getNoFallbackControl(ResourceBundle.Control.FORMAT_PROPERTIES));
    }

    public static String cleMessage(long identifiant) {
        return String.format("message.0x%08X", identifiant);
    }

    public static String cleResultat(long code) {
        return String.format("resultat.0x%08X", code);
    }

    /** What the holder can do after this result, where the bundle says it ("conseil." keys). */
    public static String cleConseil(long code) {
        return String.format("conseil.0x%08X", code);
    }

    /**
     * What the holder can do after this result of that operation (its key in
     * the bundle, such as "modificationObjetDonneesApplicatives"): the same
     * code may mean something else after another operation.
     */
    public static String cleConseil(String operation, long code) {
        return String.format("conseil.%s.0x%08X", operation, code);
    }

    /**
     * A result of that operation that is an answer about the card, not a
     * failure ("etat." keys): the state the holder reads.
     */
    public static String cleEtat(String operation, long code) {
        return String.format("etat.%s.0x%08X", operation, code);
    }

    /** The text shown for a message identifier. */
    public String message(long identifiant) {
        String cle = cleMessage(identifiant);
        if (paquet.containsKey(cle)) {
            return texte(cle);
        }
        return texte("message.inconnu", String.format("0x%08X", identifiant));
    }

    /**
     * A result as code, name and text: "0x00000010 CKR_ATTRIBUTE_READ_ONLY :
     * attribut en lecture seule" (the punctuation is the language's, from the
     * bundle).
     */
    public String resultat(long code) {
        String cle = cleResultat(code);
        String explication = texte(paquet.containsKey(cle) ? cle : "resultat.inconnu");
        return texte("resultat.format", codeEtNom(code), explication);
    }

    /** A result's code and name alone: "0x80000008 CKR_TS_AUTHENTIFICATION_REQUISE". */
    public static String codeEtNom(long code) {
        String nom = CodesRetour.nom(code);
        return String.format("0x%08X %s", code, nom == null ? "?" : nom);
    }

    /** A line of the library's log as the hosts show it: its level's name, then the line. */
    public String ligneJournal(int niveau, String message) {
        String nomNiveau = connait("journal.niveau." + niveau)
                ? texte("journal.niveau." + niveau)
                : texte("journal.niveau.autre", Integer.toString(niveau));
        return texte("journal.ligne", nomNiveau, message);
    }

    /**
     * A text with its {0}-style arguments filled in. Every text of the bundle is
     * a MessageFormat pattern, with or without arguments, so an apostrophe is
     * always written twice there.
     */
    public String texte(String cle, Object... arguments) {
        String modele;
        try {
            modele = paquet.getString(cle);
        } catch (MissingResourceException e) {
            return cle;
        }
        return new MessageFormat(modele, langue).format(arguments);
    }

    public boolean connait(String cle) {
        return paquet.containsKey(cle);
    }
}
