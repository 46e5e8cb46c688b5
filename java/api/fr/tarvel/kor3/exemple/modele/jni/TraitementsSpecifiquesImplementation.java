package fr.tarvel.kor3.exemple.modele.jni;

import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.Locale;

/**
 * The class the tsnative library is bound to: its ten native methods, and the
 * loading of the library. An application extends it and adds the methods the
 * library calls back, listed with their signatures in {@link HoteTS}; it
 * declares nothing else, so that a subclass offers exactly the prompt methods
 * it means to offer.
 *
 * <p><b>Name and package.</b> JNI finds each native method by the exported
 * name {@code Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_<method>}:
 * this class may be extended, not renamed, moved or copied under another
 * name. A subclass keeps the native methods as they are (they are not
 * {@code final}, but overriding one hides the library's).
 *
 * <p><b>The methods called back.</b> While a native method runs, the library
 * looks each method it needs up by name and JNI signature on the class of
 * the very object whose native method is running (the subclass), and calls
 * it on that object, on the thread of the native call. A method it cannot
 * find ends the operation: the native method throws a
 * {@code java.lang.Exception} whose text names it ("Methode log inexistante").
 * Implementing {@link HoteTS} has the compiler check that a subclass offers
 * them all, with the right signatures.
 *
 * <p><b>Results.</b> Success is a normal return. Every failure, and every
 * state other than "logged in" for {@link #etatConnexionCarte()}, is a thrown
 * {@code iaik.pkcs.pkcs11.wrapper.PKCS11Exception}: {@code getErrorCode()}
 * gives the PKCS#11 code, widened without sign (0x80000001 reads 2147483649).
 * Codes below 0x80000000 are PKCS#11's, most of them the module's own
 * answers; the library's start at 0x80000001 ({@link CodesRetour}). The
 * message identifiers the prompts receive ({@link MessagesTS}) share those
 * numbers with other meanings.
 *
 * <p><b>One operation at a time.</b> The library keeps the operation in
 * progress in process-wide state: a native method called while another one
 * runs, from another thread or from inside a method called back, throws
 * {@link CodesRetour#CKR_TS_OPERATION_EN_COURS} at once and does nothing.
 *
 * <p><b>Order.</b> {@link #chargeLibrairie(String)} once, {@link #connecte(String)}
 * with the module's path, {@link #initialiseLibrairie()}; then any card
 * operation, as many times as needed. The module stays loaded until the
 * process ends; any object of the class (of any subclass) reaches the same
 * module.
 *
 * <p>The jar that holds this class (tsnative-api.jar) holds nothing else but
 * {@link HoteTS} and the tables of codes, messages and answers: compile an
 * application against it, and keep the reference hosts' jar
 * (tsnative-hote.jar) off the application's class path.
 */
public class TraitementsSpecifiquesImplementation {

    /**
     * Loads the library, once per process, before the first native call: by its
     * file's full path when one is given ({@code System.load}), else by name
     * from {@code java.library.path} ({@code System.loadLibrary} with
     * {@link #nomLibrairie()}).
     *
     * @param chemin the full path of libtsnative.so or tsnative_win.dll, or null
     *     (or empty) to look the library up by name
     * @throws UnsatisfiedLinkError when the library cannot be found or loaded
     */
    public static void chargeLibrairie(String chemin) {
        if (chemin != null && !chemin.isEmpty()) {
            System.load(chemin);
        } else {
            System.loadLibrary(nomLibrairie());
        }
    }

    /**
     * The library's name for {@code System.loadLibrary}: "tsnative"
     * (libtsnative.so) on Linux, "tsnative_win" (tsnative_win.dll) on Windows.
     *
     * @return the name this platform's library file carries
     */
    public static String nomLibrairie() {
        String systeme = System.getProperty("os.name", "").toLowerCase(Locale.ROOT);
        return systeme.startsWith("windows") ? "tsnative_win" : "tsnative";
    }

    /**
     * Loads the card's PKCS#11 (Cryptoki) module and binds its function list.
     * Calls nothing back but {@code log}: a line when the module is loaded, the
     * system loader's reason when it is not. Called again, it binds the module
     * named then; one that fails leaves no module bound.
     *
     * @param cheminModule the module's path; a path with a folder is that file,
     *     a bare name is looked for by the system's loader (on Windows, in the
     *     system folder only): name a module by its full path
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_LIBRAIRIE_NON_CHARGEE} when the module
     *     does not load, {@link CodesRetour#CKR_TS_C_GETFUNCTIONLIST_ABSENTE} when it exports no
     *     C_GetFunctionList, the module's own code when that call fails,
     *     {@link CodesRetour#CKR_HOST_MEMORY}
     */
    public native void connecte(String cheminModule) throws PKCS11Exception;

    /**
     * C_Initialize on the bound module; a module already initialised counts as
     * success.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_FONCTIONS_P11_ABSENTES} before a
     *     successful {@link #connecte(String)}, or the module's code
     */
    public native void initialiseLibrairie() throws PKCS11Exception;

    /**
     * Whether the holder is logged in on the first card found. Calls nothing
     * back. Its answer is the exception's code.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_AUTHENTIFICATION_REQUISE}: a login is
     *     needed; {@link CodesRetour#CKR_TS_CONNEXION_NON_EXIGEE}: the card needs no login;
     *     {@link CodesRetour#CKR_TS_AUCUN_LECTEUR}, {@link CodesRetour#CKR_TS_AUCUNE_CARTE} or the
     *     module's code: no state could be read
     */
    public native void etatConnexionCarte() throws PKCS11Exception;

    /**
     * Walks the holder through reader, card and PIN, and logs in; returns at
     * once when the holder is already logged in. Calls
     * {@link HoteTS#demandeConnexionLecteur()}, {@link HoteTS#demandeInsertionCarte()}
     * and {@link HoteTS#demandeSaisieCodePorteur(long, long, char[])}, the last as
     * long as the PIN is refused.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_ANNULATION_PORTEUR} when a prompt
     *     answers {@link ReponsesTS#REPONSE_ABANDON}, {@link CodesRetour#CKR_TS_SAISIE_ABANDONNEE}
     *     when the PIN prompt answers {@link ReponsesTS#REPONSE_SAISIE_ABANDONNEE},
     *     {@link CodesRetour#CKR_TS_AUTHENTIFICATION_NON_REQUISE} for a card that needs no login,
     *     or the module's code
     */
    public native void assistantAuthentification() throws PKCS11Exception;

    /**
     * A PIN entry whose prompts follow the card's retry counters, after the
     * holder has chosen one of the two wordings of the PIN prompts: calls
     * {@link HoteTS#demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur()}, then
     * {@link HoteTS#demandeSaisieCodePorteur(long, long, char[])} until the login
     * succeeds or the holder gives up. The sessions open on the card are closed
     * first.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_CHOIX_INVALIDE} for a choice other than
     *     {@link ReponsesTS#CHOIX_JEU_A}, {@link ReponsesTS#CHOIX_JEU_B} and
     *     {@link ReponsesTS#REPONSE_ABANDON}; otherwise as {@link #assistantAuthentification()}
     */
    public native void etatSaisieCodePorteur() throws PKCS11Exception;

    /**
     * Unblocks the PIN with the unblocking code and sets a new PIN: calls
     * {@link HoteTS#demandeRecyclageCodePorteur(long, long, long, char[])} until
     * the new PIN is set or the holder gives up.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_ANNULATION_PORTEUR}, or the module's
     *     code
     */
    public native void recyclageCodePorteur() throws PKCS11Exception;

    /**
     * Logs the holder in again after the card was pulled out and put back, in
     * any reader: the card is recognised by its serial number. Calls
     * {@link HoteTS#demandeActionLecteurCarte(int, char[])} (remove, then put back),
     * {@link HoteTS#alerteCarteRetrouvee()} when the card is found again, and the
     * prompts of {@link #assistantAuthentification()}.
     *
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_CARTE_NON_RETROUVEE} when the card is
     *     not back after the holder said it was, {@link CodesRetour#CKR_TS_ACTION_RETRAIT_INCOHERENTE}
     *     when its reader was unplugged instead, {@link CodesRetour#CKR_TS_AUCUNE_CARTE},
     *     {@link CodesRetour#CKR_TS_ANNULATION_PORTEUR}, or as {@link #assistantAuthentification()}
     */
    public native void authentificationApresRetraitCarte() throws PKCS11Exception;

    /**
     * The same as {@link #authentificationApresRetraitCarte()} after the reader
     * holding the card was unplugged and plugged back in (actions
     * {@link ReponsesTS#ACTION_DEBRANCHER_LECTEUR} and {@link ReponsesTS#ACTION_REBRANCHER_LECTEUR}).
     *
     * @throws PKCS11Exception as {@link #authentificationApresRetraitCarte()};
     *     {@link CodesRetour#CKR_TS_ACTION_RETRAIT_INCOHERENTE} when only the card was pulled out
     */
    public native void authentificationApresRetraitLecteur() throws PKCS11Exception;

    /**
     * Reads the value of the card's data object labelled "KOR_DATA", after the
     * prompts of {@link #assistantAuthentification()} when the holder is not
     * logged in.
     *
     * @return the object's value (an empty array for an empty value)
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_OBJET_INTROUVABLE}, or as
     *     {@link #assistantAuthentification()}
     */
    public native byte[] lectureObjetDonneesApplicatives() throws PKCS11Exception;

    /**
     * Lets the holder rewrite the "KOR_DATA" object's value: reads it, calls
     * {@link HoteTS#demandeModificationObjetDonneesApplicatives(byte[])} with it,
     * writes the value answered and reads it back.
     *
     * @return the value read back after the write
     * @throws PKCS11Exception {@link CodesRetour#CKR_TS_OBJET_NON_MODIFIABLE} for an object the
     *     card marks unmodifiable, {@link CodesRetour#CKR_DATA_INVALID} when the value read back
     *     differs, the module's code for a write it refuses
     *     ({@link CodesRetour#CKR_ATTRIBUTE_READ_ONLY}, {@link CodesRetour#CKR_FUNCTION_NOT_SUPPORTED}),
     *     or as {@link #lectureObjetDonneesApplicatives()}
     */
    public native byte[] modificationObjetDonneesApplicatives() throws PKCS11Exception;
}
