package fr.tarvel.kor3.exemple.modele.jni;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Message identifiers that the library passes to the prompts: which prompt and
 * which error text to show. They arrive as longs widened without sign
 * (0x80000001 is 2147483649). A prompt of the removal procedure may carry 0
 * where no message was chosen.
 */
public final class MessagesTS {

    /** No message chosen: the host shows its plain PIN prompt. */
    public static final long AUCUN_MESSAGE = 0L;

    public static final long MSG_TS_SAISIE_CODE_A = 0x80000001L;
    public static final long MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES = 0x80000002L;
    public static final long MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI = 0x80000003L;
    public static final long MSG_TS_CODE_BLOQUE = 0x80000004L;
    public static final long MSG_TS_SAISIE_CODE_B = 0x80000005L;
    public static final long MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES = 0x80000006L;
    public static final long MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI = 0x80000007L;
    public static final long MSG_TS_SAISIE_DEBLOCAGE = 0x80000008L;
    public static final long MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES = 0x80000009L;
    public static final long MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI = 0x80000010L;
    public static final long MSG_TS_DEBLOCAGE_BLOQUE = 0x80000011L;
    public static final long MSG_TS_AUCUNE_ERREUR = 0x80000012L;
    public static final long MSG_TS_CODE_LONGUEUR_INCORRECTE = 0x80000013L;
    public static final long MSG_TS_CODE_INVALIDE = 0x80000014L;
    public static final long MSG_TS_CODE_FAUX = 0x80000015L;
    public static final long MSG_TS_NOUVEAU_CODE = 0x80000016L;
    public static final long MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE = 0x80000017L;
    public static final long MSG_TS_DEBLOCAGE_INVALIDE = 0x80000018L;
    public static final long MSG_TS_DEBLOCAGE_FAUX = 0x80000019L;
    public static final long MSG_TS_CONFIRMATION_DIFFERENTE = 0x80000020L;
    public static final long MSG_TS_JEU_A = 0x80000021L;
    public static final long MSG_TS_JEU_B = 0x80000022L;

    private static final Map<Long, String> NOMS;

    static {
        Object[][] table = {
            {MSG_TS_SAISIE_CODE_A, "MSG_TS_SAISIE_CODE_A"},
            {MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, "MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES"},
            {MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, "MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI"},
            {MSG_TS_CODE_BLOQUE, "MSG_TS_CODE_BLOQUE"},
            {MSG_TS_SAISIE_CODE_B, "MSG_TS_SAISIE_CODE_B"},
            {MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES, "MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES"},
            {MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI, "MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI"},
            {MSG_TS_SAISIE_DEBLOCAGE, "MSG_TS_SAISIE_DEBLOCAGE"},
            {MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, "MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES"},
            {MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI, "MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI"},
            {MSG_TS_DEBLOCAGE_BLOQUE, "MSG_TS_DEBLOCAGE_BLOQUE"},
            {MSG_TS_AUCUNE_ERREUR, "MSG_TS_AUCUNE_ERREUR"},
            {MSG_TS_CODE_LONGUEUR_INCORRECTE, "MSG_TS_CODE_LONGUEUR_INCORRECTE"},
            {MSG_TS_CODE_INVALIDE, "MSG_TS_CODE_INVALIDE"},
            {MSG_TS_CODE_FAUX, "MSG_TS_CODE_FAUX"},
            {MSG_TS_NOUVEAU_CODE, "MSG_TS_NOUVEAU_CODE"},
            {MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE, "MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE"},
            {MSG_TS_DEBLOCAGE_INVALIDE, "MSG_TS_DEBLOCAGE_INVALIDE"},
            {MSG_TS_DEBLOCAGE_FAUX, "MSG_TS_DEBLOCAGE_FAUX"},
            {MSG_TS_CONFIRMATION_DIFFERENTE, "MSG_TS_CONFIRMATION_DIFFERENTE"},
            {MSG_TS_JEU_A, "MSG_TS_JEU_A"},
            {MSG_TS_JEU_B, "MSG_TS_JEU_B"},
        };
        Map<Long, String> noms = new LinkedHashMap<>();
        for (Object[] ligne : table) {
            noms.put((Long) ligne[0], (String) ligne[1]);
        }
        NOMS = Collections.unmodifiableMap(noms);
    }

    private MessagesTS() {
    }

    /** The identifier's symbolic name, or null for an unknown value. */
    public static String nom(long identifiant) {
        return NOMS.get(identifiant);
    }

    public static Map<Long, String> tous() {
        return NOMS;
    }
}
