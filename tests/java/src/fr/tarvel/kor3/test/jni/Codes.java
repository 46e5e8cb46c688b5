package fr.tarvel.kor3.test.jni;

/**
 * The values Java must receive, written out as the positive longs they are
 * (an unsigned 32-bit code widened with zero bits).
 */
final class Codes {
    private Codes() {}

    // Standard results.
    static final long CKR_OK = 0L;
    static final long CKR_HOST_MEMORY = 2L;
    static final long CKR_GENERAL_ERROR = 5L;
    static final long CKR_ATTRIBUTE_READ_ONLY = 16L;
    static final long CKR_DATA_INVALID = 0x20L;
    static final long CKR_PIN_INCORRECT = 0xA0L;
    static final long CKR_PIN_LEN_RANGE = 0xA2L;
    static final long CKR_PIN_LOCKED = 164L;
    static final long CKR_CRYPTOKI_NOT_INITIALIZED = 0x190L;
    static final long CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191L;

    // The library's own results.
    static final long CKR_TS_CHOIX_INVALIDE = 2147483649L;
    static final long CKR_TS_LIBRAIRIE_NON_CHARGEE = 2147483650L;
    static final long CKR_TS_C_GETFUNCTIONLIST_ABSENTE = 2147483651L;
    static final long CKR_TS_FONCTIONS_P11_ABSENTES = 2147483652L;
    static final long CKR_TS_AUCUN_LECTEUR = 2147483653L;
    static final long CKR_TS_AUCUNE_CARTE = 2147483654L;
    static final long CKR_TS_AUTHENTIFICATION_REQUISE = 2147483656L;
    static final long CKR_TS_ANNULATION_PORTEUR = 2147483657L;
    static final long CKR_TS_SAISIE_ABANDONNEE = 0x80000012L;
    static final long CKR_TS_CARTE_NON_RETROUVEE = 0x80000015L;
    static final long CKR_TS_ACTION_RETRAIT_INCOHERENTE = 0x80000016L;
    static final long CKR_TS_OBJET_INTROUVABLE = 2147483671L;
    static final long CKR_TS_OBJET_NON_MODIFIABLE = 0x80000018L;
    static final long CKR_TS_CONNEXION_NON_EXIGEE = 2147483680L;
    static final long CKR_TS_AUTHENTIFICATION_NON_REQUISE = 0x80000021L;
    static final long CKR_TS_OPERATION_EN_COURS = 2147483682L;

    // Message identifiers.
    static final long MSG_TS_SAISIE_CODE_A = 2147483649L;
    static final long MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES = 0x80000002L;
    static final long MSG_TS_CODE_BLOQUE = 0x80000004L;
    static final long MSG_TS_SAISIE_CODE_B = 2147483653L;
    static final long MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES = 0x80000006L;
    static final long MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI = 0x80000007L;
    static final long MSG_TS_SAISIE_DEBLOCAGE = 0x80000008L;
    static final long MSG_TS_AUCUNE_ERREUR = 2147483666L;
    static final long MSG_TS_CODE_LONGUEUR_INCORRECTE = 0x80000013L;
    static final long MSG_TS_CODE_INVALIDE = 0x80000014L;
    static final long MSG_TS_CODE_FAUX = 0x80000015L;
    static final long MSG_TS_NOUVEAU_CODE = 0x80000016L;
    static final long MSG_TS_DEBLOCAGE_FAUX = 0x80000019L;
    static final long MSG_TS_CONFIRMATION_DIFFERENTE = 0x80000020L;

    // Action numbers of the removal prompt.
    static final int ACTION_RETIRER_CARTE = 1;
    static final int ACTION_REMETTRE_CARTE = 2;
    static final int ACTION_DEBRANCHER_LECTEUR = 3;
    static final int ACTION_REBRANCHER_LECTEUR = 4;
}
