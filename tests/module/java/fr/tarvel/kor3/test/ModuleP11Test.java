package fr.tarvel.kor3.test;

import java.util.ArrayList;
import java.util.Collections;
import java.util.List;

/**
 * Java control of the programmable Cryptoki test module: the natives below are
 * exported by the module library itself, so the library under test, loading the
 * same file by path, sees the very state a test builds here.
 *
 * <p>Mapping of the C control API: slot IDs, object handles, CK_RV, CK_FLAGS,
 * CK_ULONG and CK_USER_TYPE are {@code long} (an all-ones C value, such as
 * {@code (CK_SLOT_ID)-1}, is {@code -1L}); cards are {@code int}; int flags are
 * {@code boolean}; texts are {@code String}. The {@code int} answers are the
 * module's: 0 done, -1 refused (unknown card, slot or handle, bad argument),
 * except creeCarte (the card number), carteEssaisRestants and carteEtatConnexion
 * (their value, or -1).
 *
 * <p>A null text where the module needs one raises NullPointerException; where
 * the module takes NULL (carteCodes, the label of carteAjouteObjet) it is passed
 * on as NULL.
 */
public final class ModuleP11Test {

    // Numbers of the Cryptoki functions, as the module counts them.
    public static final int C_Initialize = 0;
    public static final int C_Finalize = 1;
    public static final int C_GetInfo = 2;
    public static final int C_GetSlotList = 3;
    public static final int C_GetSlotInfo = 4;
    public static final int C_GetTokenInfo = 5;
    public static final int C_OpenSession = 6;
    public static final int C_CloseSession = 7;
    public static final int C_CloseAllSessions = 8;
    public static final int C_GetSessionInfo = 9;
    public static final int C_Login = 10;
    public static final int C_Logout = 11;
    public static final int C_InitPIN = 12;
    public static final int C_SetPIN = 13;
    public static final int C_FindObjectsInit = 14;
    public static final int C_FindObjects = 15;
    public static final int C_FindObjectsFinal = 16;
    public static final int C_GetAttributeValue = 17;
    public static final int C_SetAttributeValue = 18;
    public static final int C_CreateObject = 19;
    public static final int C_DestroyObject = 20;
    /** Any other entry of the function list (answers CKR_FUNCTION_NOT_SUPPORTED). */
    public static final int C_AUTRE = 21;
    /** Same as {@link #C_AUTRE}, under the module's own name. */
    public static final int MT_C_AUTRE = C_AUTRE;
    public static final int NB_FONCTIONS = 22;

    /** "No slot" / "no session" as the module reports it. */
    public static final long AUCUN = -1L;

    /** Template entries the journal keeps per call, and value bytes per entry. */
    public static final int NB_ATTRIBUTS_JOURNAL = 4;
    public static final int TAILLE_VALEUR_JOURNAL = 32;

    /*
     * Layout of the array journalEntree returns: one long per MtAppel field, in
     * declaration order (ints sign-extended, CK_ULONG and pointers as raw bits,
     * int flags 0 or not), then, for each of the NB_ATTRIBUTS_JOURNAL template
     * entries, type, longueur, valeurNulle. Entries past nbAttributs are as the
     * module left them.
     */
    public static final int J_FONCTION = 0;
    public static final int J_RESULTAT = 1;
    public static final int J_INJECTE = 2;
    public static final int J_SLOT = 3;
    public static final int J_SESSION = 4;
    public static final int J_DRAPEAUX = 5;
    public static final int J_JETON_PRESENT = 6;
    public static final int J_LISTE_NULLE = 7;
    public static final int J_COMPTE = 8;
    public static final int J_COMPTE_RENDU = 9;
    public static final int J_P_APPLICATION = 10;
    public static final int J_NOTIFY_NULLE = 11;
    public static final int J_TYPE_UTILISATEUR = 12;
    public static final int J_LONGUEUR_CODE = 13;
    public static final int J_CODE_NUL = 14;
    public static final int J_OBJET = 15;
    public static final int J_NB_ATTRIBUTS = 16;
    /** First template entry; entry k starts at J_ATTRIBUTS + k * J_PAS_ATTRIBUT. */
    public static final int J_ATTRIBUTS = 17;
    public static final int J_PAS_ATTRIBUT = 3;
    /** Offsets within one template entry. */
    public static final int J_ATTRIBUT_TYPE = 0;
    public static final int J_ATTRIBUT_LONGUEUR = 1;
    public static final int J_ATTRIBUT_VALEUR_NULLE = 2;
    /** Length of the array journalEntree returns. */
    public static final int TAILLE_ENTREE_JOURNAL = J_ATTRIBUTS + NB_ATTRIBUTS_JOURNAL * J_PAS_ATTRIBUT;

    private static final String[] NOMS = {
        "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetSlotList", "C_GetSlotInfo",
        "C_GetTokenInfo", "C_OpenSession", "C_CloseSession", "C_CloseAllSessions",
        "C_GetSessionInfo", "C_Login", "C_Logout", "C_InitPIN", "C_SetPIN",
        "C_FindObjectsInit", "C_FindObjects", "C_FindObjectsFinal", "C_GetAttributeValue",
        "C_SetAttributeValue", "C_CreateObject", "C_DestroyObject", "C_AUTRE",
    };

    private ModuleP11Test() {
    }

    /**
     * Loads the module library (absolute path), binding the natives of this
     * class, and checks that the function numbers above are the module's.
     *
     * @throws IllegalStateException if the module numbers its functions otherwise
     */
    public static void charge(String cheminModule) {
        System.load(cheminModule);
        for (int f = 0; f < NOMS.length; f++) {
            String nom = nomFonction(f);
            if (!NOMS[f].equals(nom)) {
                throw new IllegalStateException("Le module nomme la fonction " + f + " \"" + nom
                        + "\", attendu \"" + NOMS[f] + "\"");
            }
        }
        if (!"?".equals(nomFonction(NB_FONCTIONS))) {
            throw new IllegalStateException("Le module connait plus de " + NB_FONCTIONS + " fonctions");
        }
    }

    /** Name of a function number from the Java side ("C_Login"), or "?". */
    static String nomConnu(int fonction) {
        return fonction >= 0 && fonction < NOMS.length ? NOMS[fonction] : "?";
    }

    // ---- The C control API, one native per function ----

    /** Name of a function ("C_Login"), or "?". */
    public static native String nomFonction(int fonction);

    public static native void reinitialise();

    // Readers
    public static native long brancheLecteur();

    public static native int debrancheLecteur(long slot);

    public static native int rebrancheLecteur(long slot);

    // Cards
    /**
     * @param serie up to 16 chars, blank-padded by the module; not null
     * @return the card number (from 1), or -1
     */
    public static native int creeCarte(String serie);

    /** A null code leaves that code as it is. */
    public static native int carteCodes(int carte, String codePorteur, String codeDeblocage);

    public static native int carteLongueursCode(int carte, long min, long max);

    public static native int carteConnexionExigee(int carte, boolean oui);

    public static native int carteEssais(int carte, long qui, int essaisMax, int essaisRestants);

    public static native int carteDrapeauxForces(int carte, long ajoutes, long retires);

    /**
     * @param serie exactly 16 bytes, taken raw
     * @throws NullPointerException if serie is null
     * @throws IllegalArgumentException if serie is not 16 bytes long
     */
    public static native int carteNumeroSerieBrut(int carte, byte[] serie);

    public static native int insereCarte(int carte, long slot);

    public static native int retireCarte(int carte);

    /** Slot holding the card, or {@link #AUCUN}. */
    public static native long carteSlot(int carte);

    /** The user PIN now set on the card (after C_InitPIN), or null for an unknown card. */
    public static native String carteCodePorteur(int carte);

    public static native int carteEssaisRestants(int carte, long qui);

    // Data objects
    /**
     * @param label CKA_LABEL, or null for none
     * @param valeur the CKA_VALUE bytes, or null for an empty value
     * @return the object handle, or 0 on failure
     */
    public static native long carteAjouteObjet(int carte, String label, byte[] valeur,
            boolean modifiable, boolean surJeton, boolean prive);

    /** The object's value as it is now, or null for an unknown handle. */
    public static native byte[] objetValeur(long objet);

    public static native int objetAlterationEcriture(long objet, int mode);

    /** CKA_VALUE reads claim this length (0: the real one); see mt_objet_longueurAnnoncee. */
    public static native int objetLongueurAnnoncee(long objet, long longueur);

    // Sessions
    public static native void limiteSessions(long max);

    /** Open sessions on a slot ({@link #AUCUN}: in all). */
    public static native long sessionsOuvertes(long slot);

    public static native long maxSessionsOuvertes();

    /** 0 none, 1 user, 2 SO. */
    public static native int carteEtatConnexion(int carte);

    // Injection
    public static native void injecte(int fonction, long nieme, long rv, boolean persistant);

    public static native void injecteAppelGlobal(long nieme, long rv);

    public static native void annuleInjections();

    public static native void forceTropPetit(long n, long compte);

    public static native void resultatGetFunctionList(long rv);

    /** The next C_GetFunctionList answers CKR_OK with a null list, once. */
    public static native void listeNulleGetFunctionList();

    /** The next C_GetFunctionList hands out, once, a list whose entry for {@code fonction} is null. */
    public static native int entreeNulleGetFunctionList(int fonction);

    // Journal
    public static native void journalEfface();

    public static native long journalTaille();

    /** Entry i (0-based) laid out as the J_ constants say, or null if there is none. */
    public static native long[] journalEntree(long i);

    /**
     * The value bytes the journal kept for template entry k of entry i (at most
     * TAILLE_VALEUR_JOURNAL, fewer if ulValueLen was less), or null if there is no
     * such entry or its pValue was NULL. Only input templates have their bytes
     * kept; an output template (C_GetAttributeValue) reads as zeros.
     */
    public static native byte[] journalValeurAttribut(long i, int k);

    /** Number of journal entries for one function. */
    public static native int journalCompte(int fonction);

    // ---- The journal, parsed ----

    /** Every entry of the journal, in order. */
    public static List<AppelJournal> journal() {
        return lit(-1);
    }

    /** The entries of one function, in order. */
    public static List<AppelJournal> journal(int fonction) {
        return lit(fonction);
    }

    private static List<AppelJournal> lit(int fonction) {
        List<AppelJournal> appels = new ArrayList<>();
        for (long i = 0; ; i++) {
            long[] brut = journalEntree(i);
            if (brut == null) {
                break;
            }
            if (fonction >= 0 && brut[J_FONCTION] != fonction) {
                continue;
            }
            int n = AppelJournal.attributsGardes(brut[J_NB_ATTRIBUTS]);
            byte[][] valeurs = new byte[n][];
            for (int k = 0; k < n; k++) {
                valeurs[k] = journalValeurAttribut(i, k);
            }
            appels.add(new AppelJournal(i, brut, valeurs));
        }
        return Collections.unmodifiableList(appels);
    }
}
