package fr.tarvel.kor3.exemple.modele.jni;

/**
 * The methods the tsnative library calls back on the object whose native
 * method is running: {@code log} and the eight prompts. A host is a subclass
 * of {@link TraitementsSpecifiquesImplementation} that implements this
 * interface, so that the compiler checks it offers every method, each with
 * the name and signature the library looks for:
 *
 * <pre>{@code
 * public class MonHote extends TraitementsSpecifiquesImplementation implements HoteTS {
 *     public void log(int niveau, String message) { ... }
 *     public int demandeConnexionLecteur() { ... }
 *     ...
 * }
 * }</pre>
 *
 * <p>The library finds these methods by name and JNI signature (given with
 * each below) on the object's class, at each call; implementing the interface
 * changes nothing to that. A method missing there ends the operation with a
 * {@code java.lang.Exception} naming it ("Methode demandeSaisieCodePorteur
 * inexistante"). Each is called on the thread of the native call, which waits
 * for its answer; none may call a native method of the library (that call
 * would throw {@link CodesRetour#CKR_TS_OPERATION_EN_COURS}).
 *
 * <p><b>Answers.</b> {@link ReponsesTS#REPONSE_ABANDON} (-1), at any prompt,
 * gives the operation up: it ends with {@link CodesRetour#CKR_TS_ANNULATION_PORTEUR}.
 * {@link ReponsesTS#REPONSE_SAISIE_ABANDONNEE} (3) at the PIN prompt abandons
 * the entry: {@link CodesRetour#CKR_TS_SAISIE_ABANDONNEE}. Any other number
 * means "done" or "entered" ({@link #REPONSE_SUITE} is the one to use), save
 * at the choice of the message set, where only its three answers are
 * understood. An {@code Object[]} answer holds that number first, as a
 * non-null {@code Integer} (any object with an {@code intValue()} method is
 * read the same way).
 *
 * <p><b>Messages are not result codes.</b> The {@code long} arguments of the
 * prompts are message identifiers ({@link MessagesTS}), widened without sign
 * (0x80000001 arrives as 2147483649). They share their numbers with the
 * library's result codes ({@link CodesRetour}), which mean something else:
 * 0x80000004 is {@link MessagesTS#MSG_TS_CODE_BLOQUE} here and
 * {@link CodesRetour#CKR_TS_FONCTIONS_P11_ABSENTES} in an exception;
 * 0x80000015 is {@link MessagesTS#MSG_TS_CODE_FAUX} here and
 * {@link CodesRetour#CKR_TS_CARTE_NON_RETROUVEE} there. Look a prompt's
 * arguments up in {@link MessagesTS} only. The removal procedures may pass
 * {@link MessagesTS#AUCUN_MESSAGE} (0) where they chose no message.
 *
 * <p><b>Codes.</b> Each {@code char} of a code answered goes to the card's
 * module as one byte, its value (U+0000 to U+00FF); U+0000 ends the code. A
 * code holding a character above U+00FF is refused before the module sees it
 * ({@link MessagesTS#MSG_TS_CODE_INVALIDE} or {@link MessagesTS#MSG_TS_DEBLOCAGE_INVALIDE}
 * with the next prompt), and no try is spent. The library reads a code
 * array only after the prompt method has returned it: wipe it at the next
 * call from the library, or once the native method has returned, not before.
 *
 * <p><b>Serial numbers</b> arrive as the 16 characters of the card's
 * serialNumber field, each holding one byte (0-255), blank-padded and not
 * trimmed.
 */
public interface HoteTS {

    /**
     * The answer of a prompt for "done" or "entered": a value the library gives
     * no meaning of its own, unlike {@link ReponsesTS#REPONSE_ABANDON} and
     * {@link ReponsesTS#REPONSE_SAISIE_ABANDONNEE}.
     */
    int REPONSE_SUITE = 0;

    /**
     * A line of the library's log. JNI signature {@code (ILjava/lang/String;)V}.
     *
     * @param niveau 2 for information, 4 for an error
     * @param message the line, in French; it never holds a code
     */
    void log(int niveau, String message);

    /**
     * No reader is connected: asks the holder to connect one. JNI signature
     * {@code ()I}.
     *
     * @return {@link ReponsesTS#REPONSE_ABANDON} gives up; any other value: the
     *     library looks again, and asks again while there is still no reader
     */
    int demandeConnexionLecteur();

    /**
     * No reader holds a card: asks the holder to insert one. JNI signature
     * {@code ()I}.
     *
     * @return {@link ReponsesTS#REPONSE_ABANDON} gives up; any other value: the
     *     library looks again, and asks again while there is still no card
     */
    int demandeInsertionCarte();

    /**
     * The choice between the two wordings of the PIN prompts, set A and set B
     * ({@link TraitementsSpecifiquesImplementation#etatSaisieCodePorteur()} only).
     * JNI signature {@code ()I}.
     *
     * @return {@link ReponsesTS#CHOIX_JEU_B} (1): the PIN prompts of set B
     *     ({@link MessagesTS#MSG_TS_SAISIE_CODE_B} and its warnings);
     *     {@link ReponsesTS#CHOIX_JEU_A} (2): set A ({@link MessagesTS#MSG_TS_SAISIE_CODE_A}...);
     *     {@link ReponsesTS#REPONSE_ABANDON} gives up; any other value ends the
     *     operation with {@link CodesRetour#CKR_TS_CHOIX_INVALIDE}
     */
    int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur();

    /**
     * Asks for the holder's PIN. JNI signature {@code (JJ[C)[Ljava/lang/Object;}.
     *
     * @param msgSaisie the prompt to show: {@link MessagesTS#MSG_TS_SAISIE_CODE_A} or
     *     {@link MessagesTS#MSG_TS_SAISIE_CODE_B} (set A or B, the card reports no
     *     warning), {@code ..._ESSAIS_FAIBLES} (few tries left),
     *     {@code ..._DERNIER_ESSAI} (the last try before the PIN locks),
     *     {@link MessagesTS#MSG_TS_CODE_BLOQUE} (the PIN is locked: no PIN can succeed,
     *     the holder can only give up, then unblock it with
     *     {@link TraitementsSpecifiquesImplementation#recyclageCodePorteur()}), or
     *     {@link MessagesTS#AUCUN_MESSAGE} (0: a plain PIN prompt)
     * @param msgErreur what happened to the previous try:
     *     {@link MessagesTS#MSG_TS_AUCUNE_ERREUR} or 0 (nothing, the first prompt),
     *     {@link MessagesTS#MSG_TS_CODE_FAUX} (wrong PIN: a try was spent),
     *     {@link MessagesTS#MSG_TS_CODE_LONGUEUR_INCORRECTE} (outside the card's
     *     lengths) or {@link MessagesTS#MSG_TS_CODE_INVALIDE} (missing, or a
     *     character the card cannot take); no try is spent for these two
     * @param numeroSerie the card's serial number (16 characters)
     * @return {@code {Integer answer, char[] PIN}}: {@link ReponsesTS#REPONSE_ABANDON}
     *     gives up ({@link CodesRetour#CKR_TS_ANNULATION_PORTEUR});
     *     {@link ReponsesTS#REPONSE_SAISIE_ABANDONNEE} abandons the entry
     *     ({@link CodesRetour#CKR_TS_SAISIE_ABANDONNEE}); any other value: the PIN is
     *     checked and presented to the card, and a PIN refused brings this prompt
     *     again, with the error
     */
    Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie);

    /**
     * Asks for the unblocking code, a new PIN and its confirmation. JNI
     * signature {@code (JJJ[C)[Ljava/lang/Object;}.
     *
     * @param msgDeblocage the unblocking code's prompt: {@link MessagesTS#MSG_TS_SAISIE_DEBLOCAGE},
     *     {@link MessagesTS#MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES} (few tries left),
     *     {@link MessagesTS#MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI} (the last try), or
     *     {@link MessagesTS#MSG_TS_DEBLOCAGE_BLOQUE} (the unblocking code is locked:
     *     nothing can succeed, the holder can only give up)
     * @param msgNouveauCode the new PIN's prompt: {@link MessagesTS#MSG_TS_NOUVEAU_CODE}
     * @param msgErreur what happened to the previous try: {@link MessagesTS#MSG_TS_AUCUNE_ERREUR}
     *     (nothing), {@link MessagesTS#MSG_TS_DEBLOCAGE_FAUX} (wrong unblocking
     *     code: a try was spent), {@link MessagesTS#MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE}
     *     or {@link MessagesTS#MSG_TS_DEBLOCAGE_INVALIDE} (the unblocking code refused
     *     as it stands), {@link MessagesTS#MSG_TS_CONFIRMATION_DIFFERENTE} (the new PIN
     *     and its confirmation differ: the unblocking code was not presented),
     *     {@link MessagesTS#MSG_TS_CODE_LONGUEUR_INCORRECTE} or
     *     {@link MessagesTS#MSG_TS_CODE_INVALIDE} (the new PIN refused)
     * @param numeroSerie the card's serial number (16 characters)
     * @return {@code {Integer answer, char[] unblocking code, char[] new PIN,
     *     char[] confirmation}}: {@link ReponsesTS#REPONSE_ABANDON} gives up
     *     ({@link CodesRetour#CKR_TS_ANNULATION_PORTEUR}); any other value: the codes
     *     are used, and a refusal brings this prompt again, with the error
     */
    Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveauCode, long msgErreur,
            char[] numeroSerie);

    /**
     * Asks the holder to remove or put back the card or its reader, in the
     * removal procedures. JNI signature {@code (I[C)I}.
     *
     * @param action {@link ReponsesTS#ACTION_RETIRER_CARTE} (1) remove the card,
     *     {@link ReponsesTS#ACTION_REMETTRE_CARTE} (2) put it back,
     *     {@link ReponsesTS#ACTION_DEBRANCHER_LECTEUR} (3) unplug the reader,
     *     {@link ReponsesTS#ACTION_REBRANCHER_LECTEUR} (4) plug it back in
     * @param numeroSerie null when something is to be removed; the serial number
     *     of the card removed (16 characters) when it is to come back
     * @return {@link ReponsesTS#REPONSE_ABANDON} gives up; any other value means
     *     "done". After a removal the library looks at the readers, and asks
     *     again when nothing was removed; after a put-back it looks for the card
     *     once, in every reader, and ends with {@link CodesRetour#CKR_TS_CARTE_NON_RETROUVEE}
     *     when it is not there
     */
    int demandeActionLecteurCarte(int action, char[] numeroSerie);

    /**
     * The card removed is back, in some reader: the holder is told so, and the
     * library goes on at once (to the PIN prompt when a login is needed). JNI
     * signature {@code ()V}.
     */
    void alerteCarteRetrouvee();

    /**
     * The data object's value, for the holder to rewrite. JNI signature
     * {@code ([B)[Ljava/lang/Object;}.
     *
     * @param valeurActuelle the value read from the card (a copy)
     * @return {@code {Integer answer, byte[] new value}}: {@link ReponsesTS#REPONSE_ABANDON}
     *     gives up, nothing is written; any other value writes the new value (null
     *     or empty: an empty value)
     */
    Object[] demandeModificationObjetDonneesApplicatives(byte[] valeurActuelle);
}
