package fr.tarvel.kor3.test.jni;

import java.util.HashMap;
import java.util.Map;

/**
 * Names of the results and message identifiers the card tests meet, for
 * their assertions and their printed scenario lines (values of the library's
 * header, as Java receives them).
 */
final class Noms {
    private Noms() {}

    // Results not in Codes.
    static final long CKR_FUNCTION_NOT_SUPPORTED = 0x54L;
    static final long CKR_PIN_LEN_RANGE = 0xA2L;

    // Messages not in Codes.
    static final long MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI = 0x80000003L;
    static final long MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES = 0x80000009L;
    static final long MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI = 0x80000010L;
    static final long MSG_TS_DEBLOCAGE_BLOQUE = 0x80000011L;

    private static final Map<Long, String> RESULTATS = new HashMap<>();
    private static final Map<Long, String> MESSAGES = new HashMap<>();

    static {
        Object[] resultats = {0L, "CKR_OK", 0x5L, "CKR_GENERAL_ERROR", 0x30L, "CKR_DEVICE_ERROR",
            0x32L, "CKR_DEVICE_REMOVED", 0x54L, "CKR_FUNCTION_NOT_SUPPORTED", 0xA0L, "CKR_PIN_INCORRECT",
            0xA2L, "CKR_PIN_LEN_RANGE", 0xA4L, "CKR_PIN_LOCKED", 0xE0L, "CKR_TOKEN_NOT_PRESENT",
            0x10L, "CKR_ATTRIBUTE_READ_ONLY",
            0x80000001L, "CKR_TS_CHOIX_INVALIDE", 0x80000005L, "CKR_TS_AUCUN_LECTEUR",
            0x80000006L, "CKR_TS_AUCUNE_CARTE", 0x80000008L, "CKR_TS_AUTHENTIFICATION_REQUISE",
            0x80000009L, "CKR_TS_ANNULATION_PORTEUR", 0x80000012L, "CKR_TS_SAISIE_ABANDONNEE",
            0x80000013L, "CKR_TS_INFO_CARTE_ILLISIBLE", 0x80000015L, "CKR_TS_CARTE_NON_RETROUVEE",
            0x80000016L, "CKR_TS_ACTION_RETRAIT_INCOHERENTE", 0x80000017L, "CKR_TS_OBJET_INTROUVABLE",
            0x80000018L, "CKR_TS_OBJET_NON_MODIFIABLE", 0x80000021L, "CKR_TS_AUTHENTIFICATION_NON_REQUISE"};
        Object[] messages = {0L, "0", 0x80000001L, "SAISIE_CODE_A", 0x80000002L, "SAISIE_CODE_A_ESSAIS_FAIBLES",
            0x80000003L, "SAISIE_CODE_A_DERNIER_ESSAI", 0x80000004L, "CODE_BLOQUE", 0x80000005L, "SAISIE_CODE_B",
            0x80000006L, "SAISIE_CODE_B_ESSAIS_FAIBLES", 0x80000007L, "SAISIE_CODE_B_DERNIER_ESSAI",
            0x80000008L, "SAISIE_DEBLOCAGE", 0x80000009L, "SAISIE_DEBLOCAGE_ESSAIS_FAIBLES",
            0x80000010L, "SAISIE_DEBLOCAGE_DERNIER_ESSAI", 0x80000011L, "DEBLOCAGE_BLOQUE",
            0x80000012L, "AUCUNE_ERREUR", 0x80000013L, "CODE_LONGUEUR_INCORRECTE", 0x80000014L, "CODE_INVALIDE",
            0x80000015L, "CODE_FAUX", 0x80000016L, "NOUVEAU_CODE", 0x80000017L, "DEBLOCAGE_LONGUEUR_INCORRECTE",
            0x80000018L, "DEBLOCAGE_INVALIDE", 0x80000019L, "DEBLOCAGE_FAUX", 0x80000020L, "CONFIRMATION_DIFFERENTE"};
        for (int i = 0; i < resultats.length; i += 2) RESULTATS.put((Long) resultats[i], (String) resultats[i + 1]);
        for (int i = 0; i < messages.length; i += 2) MESSAGES.put((Long) messages[i], (String) messages[i + 1]);
    }

    static String resultat(long code) {
        return RESULTATS.getOrDefault(code, String.format("0x%x", code));
    }

    static String message(long identifiant) {
        return MESSAGES.getOrDefault(identifiant, String.format("0x%x", identifiant));
    }
}
