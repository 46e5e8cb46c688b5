package fr.tarvel.kor3.exemple.modele.jni;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Result codes that reach the host in a PKCS11Exception: the standard PKCS#11
 * return values and the library's own, in the vendor-defined range. Codes and
 * message identifiers share numbers, so they live in two separate tables
 * (see {@link MessagesTS}).
 */
public final class CodesRetour {

    public static final long CKR_OK = 0x00000000L;
    public static final long CKR_VENDOR_DEFINED = 0x80000000L;

    public static final long CKR_TS_CHOIX_INVALIDE = 0x80000001L;
    public static final long CKR_TS_LIBRAIRIE_NON_CHARGEE = 0x80000002L;
    public static final long CKR_TS_C_GETFUNCTIONLIST_ABSENTE = 0x80000003L;
    public static final long CKR_TS_FONCTIONS_P11_ABSENTES = 0x80000004L;
    public static final long CKR_TS_AUCUN_LECTEUR = 0x80000005L;
    public static final long CKR_TS_AUCUNE_CARTE = 0x80000006L;
    public static final long CKR_TS_AUTHENTIFIE = 0x80000007L;
    public static final long CKR_TS_AUTHENTIFICATION_REQUISE = 0x80000008L;
    public static final long CKR_TS_ANNULATION_PORTEUR = 0x80000009L;
    public static final long CKR_TS_SAISIE_ABANDONNEE = 0x80000012L;
    public static final long CKR_TS_INFO_CARTE_ILLISIBLE = 0x80000013L;
    public static final long CKR_TS_CARTE_RETROUVEE = 0x80000014L;
    public static final long CKR_TS_CARTE_NON_RETROUVEE = 0x80000015L;
    public static final long CKR_TS_ACTION_RETRAIT_INCOHERENTE = 0x80000016L;
    public static final long CKR_TS_OBJET_INTROUVABLE = 0x80000017L;
    public static final long CKR_TS_OBJET_NON_MODIFIABLE = 0x80000018L;
    public static final long CKR_TS_OBJET_INVALIDE = 0x80000019L;
    public static final long CKR_TS_CONNEXION_NON_EXIGEE = 0x80000020L;
    public static final long CKR_TS_AUTHENTIFICATION_NON_REQUISE = 0x80000021L;
    public static final long CKR_TS_OPERATION_EN_COURS = 0x80000022L;

    private static final Map<Long, String> NOMS;

    static {
        Object[][] table = {
            {0x00000000L, "CKR_OK"},
            {0x00000001L, "CKR_CANCEL"},
            {0x00000002L, "CKR_HOST_MEMORY"},
            {0x00000003L, "CKR_SLOT_ID_INVALID"},
            {0x00000005L, "CKR_GENERAL_ERROR"},
            {0x00000006L, "CKR_FUNCTION_FAILED"},
            {0x00000007L, "CKR_ARGUMENTS_BAD"},
            {0x00000008L, "CKR_NO_EVENT"},
            {0x00000009L, "CKR_NEED_TO_CREATE_THREADS"},
            {0x0000000AL, "CKR_CANT_LOCK"},
            {0x00000010L, "CKR_ATTRIBUTE_READ_ONLY"},
            {0x00000011L, "CKR_ATTRIBUTE_SENSITIVE"},
            {0x00000012L, "CKR_ATTRIBUTE_TYPE_INVALID"},
            {0x00000013L, "CKR_ATTRIBUTE_VALUE_INVALID"},
            {0x0000001BL, "CKR_ACTION_PROHIBITED"},
            {0x00000020L, "CKR_DATA_INVALID"},
            {0x00000021L, "CKR_DATA_LEN_RANGE"},
            {0x00000030L, "CKR_DEVICE_ERROR"},
            {0x00000031L, "CKR_DEVICE_MEMORY"},
            {0x00000032L, "CKR_DEVICE_REMOVED"},
            {0x00000040L, "CKR_ENCRYPTED_DATA_INVALID"},
            {0x00000041L, "CKR_ENCRYPTED_DATA_LEN_RANGE"},
            {0x00000050L, "CKR_FUNCTION_CANCELED"},
            {0x00000051L, "CKR_FUNCTION_NOT_PARALLEL"},
            {0x00000054L, "CKR_FUNCTION_NOT_SUPPORTED"},
            {0x00000060L, "CKR_KEY_HANDLE_INVALID"},
            {0x00000062L, "CKR_KEY_SIZE_RANGE"},
            {0x00000063L, "CKR_KEY_TYPE_INCONSISTENT"},
            {0x00000064L, "CKR_KEY_NOT_NEEDED"},
            {0x00000065L, "CKR_KEY_CHANGED"},
            {0x00000066L, "CKR_KEY_NEEDED"},
            {0x00000067L, "CKR_KEY_INDIGESTIBLE"},
            {0x00000068L, "CKR_KEY_FUNCTION_NOT_PERMITTED"},
            {0x00000069L, "CKR_KEY_NOT_WRAPPABLE"},
            {0x0000006AL, "CKR_KEY_UNEXTRACTABLE"},
            {0x00000070L, "CKR_MECHANISM_INVALID"},
            {0x00000071L, "CKR_MECHANISM_PARAM_INVALID"},
            {0x00000082L, "CKR_OBJECT_HANDLE_INVALID"},
            {0x00000090L, "CKR_OPERATION_ACTIVE"},
            {0x00000091L, "CKR_OPERATION_NOT_INITIALIZED"},
            {0x000000A0L, "CKR_PIN_INCORRECT"},
            {0x000000A1L, "CKR_PIN_INVALID"},
            {0x000000A2L, "CKR_PIN_LEN_RANGE"},
            {0x000000A3L, "CKR_PIN_EXPIRED"},
            {0x000000A4L, "CKR_PIN_LOCKED"},
            {0x000000B0L, "CKR_SESSION_CLOSED"},
            {0x000000B1L, "CKR_SESSION_COUNT"},
            {0x000000B3L, "CKR_SESSION_HANDLE_INVALID"},
            {0x000000B4L, "CKR_SESSION_PARALLEL_NOT_SUPPORTED"},
            {0x000000B5L, "CKR_SESSION_READ_ONLY"},
            {0x000000B6L, "CKR_SESSION_EXISTS"},
            {0x000000B7L, "CKR_SESSION_READ_ONLY_EXISTS"},
            {0x000000B8L, "CKR_SESSION_READ_WRITE_SO_EXISTS"},
            {0x000000C0L, "CKR_SIGNATURE_INVALID"},
            {0x000000C1L, "CKR_SIGNATURE_LEN_RANGE"},
            {0x000000D0L, "CKR_TEMPLATE_INCOMPLETE"},
            {0x000000D1L, "CKR_TEMPLATE_INCONSISTENT"},
            {0x000000E0L, "CKR_TOKEN_NOT_PRESENT"},
            {0x000000E1L, "CKR_TOKEN_NOT_RECOGNIZED"},
            {0x000000E2L, "CKR_TOKEN_WRITE_PROTECTED"},
            {0x000000F1L, "CKR_UNWRAPPING_KEY_SIZE_RANGE"},
            {0x000000F2L, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"},
            {0x00000100L, "CKR_USER_ALREADY_LOGGED_IN"},
            {0x00000101L, "CKR_USER_NOT_LOGGED_IN"},
            {0x00000102L, "CKR_USER_PIN_NOT_INITIALIZED"},
            {0x00000103L, "CKR_USER_TYPE_INVALID"},
            {0x00000104L, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN"},
            {0x00000105L, "CKR_USER_TOO_MANY_TYPES"},
            {0x00000110L, "CKR_WRAPPED_KEY_INVALID"},
            {0x00000112L, "CKR_WRAPPED_KEY_LEN_RANGE"},
            {0x00000113L, "CKR_WRAPPING_KEY_HANDLE_INVALID"},
            {0x00000114L, "CKR_WRAPPING_KEY_SIZE_RANGE"},
            {0x00000115L, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"},
            {0x00000120L, "CKR_RANDOM_SEED_NOT_SUPPORTED"},
            {0x00000121L, "CKR_RANDOM_NO_RNG"},
            {0x00000130L, "CKR_DOMAIN_PARAMS_INVALID"},
            {0x00000140L, "CKR_CURVE_NOT_SUPPORTED"},
            {0x00000150L, "CKR_BUFFER_TOO_SMALL"},
            {0x00000160L, "CKR_SAVED_STATE_INVALID"},
            {0x00000170L, "CKR_INFORMATION_SENSITIVE"},
            {0x00000180L, "CKR_STATE_UNSAVEABLE"},
            {0x00000190L, "CKR_CRYPTOKI_NOT_INITIALIZED"},
            {0x00000191L, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
            {0x000001A0L, "CKR_MUTEX_BAD"},
            {0x000001A1L, "CKR_MUTEX_NOT_LOCKED"},
            {0x000001B0L, "CKR_NEW_PIN_MODE"},
            {0x000001B1L, "CKR_NEXT_OTP"},
            {0x000001C0L, "CKR_EXCEEDED_MAX_ITERATIONS"},
            {0x000001C1L, "CKR_FIPS_SELF_TEST_FAILED"},
            {0x000001C2L, "CKR_LIBRARY_LOAD_FAILED"},
            {0x000001C3L, "CKR_PIN_TOO_WEAK"},
            {0x000001C4L, "CKR_PUBLIC_KEY_INVALID"},
            {0x00000200L, "CKR_FUNCTION_REJECTED"},
            {CKR_VENDOR_DEFINED, "CKR_VENDOR_DEFINED"},
            {CKR_TS_CHOIX_INVALIDE, "CKR_TS_CHOIX_INVALIDE"},
            {CKR_TS_LIBRAIRIE_NON_CHARGEE, "CKR_TS_LIBRAIRIE_NON_CHARGEE"},
            {CKR_TS_C_GETFUNCTIONLIST_ABSENTE, "CKR_TS_C_GETFUNCTIONLIST_ABSENTE"},
            {CKR_TS_FONCTIONS_P11_ABSENTES, "CKR_TS_FONCTIONS_P11_ABSENTES"},
            {CKR_TS_AUCUN_LECTEUR, "CKR_TS_AUCUN_LECTEUR"},
            {CKR_TS_AUCUNE_CARTE, "CKR_TS_AUCUNE_CARTE"},
            {CKR_TS_AUTHENTIFIE, "CKR_TS_AUTHENTIFIE"},
            {CKR_TS_AUTHENTIFICATION_REQUISE, "CKR_TS_AUTHENTIFICATION_REQUISE"},
            {CKR_TS_ANNULATION_PORTEUR, "CKR_TS_ANNULATION_PORTEUR"},
            {CKR_TS_SAISIE_ABANDONNEE, "CKR_TS_SAISIE_ABANDONNEE"},
            {CKR_TS_INFO_CARTE_ILLISIBLE, "CKR_TS_INFO_CARTE_ILLISIBLE"},
            {CKR_TS_CARTE_RETROUVEE, "CKR_TS_CARTE_RETROUVEE"},
            {CKR_TS_CARTE_NON_RETROUVEE, "CKR_TS_CARTE_NON_RETROUVEE"},
            {CKR_TS_ACTION_RETRAIT_INCOHERENTE, "CKR_TS_ACTION_RETRAIT_INCOHERENTE"},
            {CKR_TS_OBJET_INTROUVABLE, "CKR_TS_OBJET_INTROUVABLE"},
            {CKR_TS_OBJET_NON_MODIFIABLE, "CKR_TS_OBJET_NON_MODIFIABLE"},
            {CKR_TS_OBJET_INVALIDE, "CKR_TS_OBJET_INVALIDE"},
            {CKR_TS_CONNEXION_NON_EXIGEE, "CKR_TS_CONNEXION_NON_EXIGEE"},
            {CKR_TS_AUTHENTIFICATION_NON_REQUISE, "CKR_TS_AUTHENTIFICATION_NON_REQUISE"},
            {CKR_TS_OPERATION_EN_COURS, "CKR_TS_OPERATION_EN_COURS"},
        };
        Map<Long, String> noms = new LinkedHashMap<>();
        for (Object[] ligne : table) {
            noms.put((Long) ligne[0], (String) ligne[1]);
        }
        NOMS = Collections.unmodifiableMap(noms);
    }

    private CodesRetour() {
    }

    /** The code's symbolic name, or null for a value no table knows. */
    public static String nom(long code) {
        return NOMS.get(code);
    }

    /** Every known code, standard ones first, in ascending order within each group. */
    public static Map<Long, String> tous() {
        return NOMS;
    }
}
