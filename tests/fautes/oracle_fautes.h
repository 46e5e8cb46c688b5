// What the fault sweep allows, one table for its runs against the controller
// and its runs through a real JVM (ecrit_oracle prints it for the JVM's): the
// results injected, the results each operation may give of its own, and the
// module calls whose failure a procedure may leave behind.
#ifndef ORACLE_FAUTES_H
#define ORACLE_FAUTES_H

#include <cstddef>

#include "module_test.h"
#include "tsnative.h"

namespace oracle {

// Card-access and session retry codes, then failures no procedure retries.
constexpr CK_RV RESULTATS_INJECTES[] = {
    CKR_SLOT_ID_INVALID,      CKR_DEVICE_ERROR,           CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT,
    CKR_TOKEN_NOT_RECOGNIZED, CKR_SESSION_CLOSED,         CKR_SESSION_HANDLE_INVALID,
    CKR_GENERAL_ERROR,        CKR_FUNCTION_FAILED,        CKR_HOST_MEMORY,    CKR_DEVICE_MEMORY,
    CKR_SESSION_COUNT,
};

// Results each operation may give of its own, besides the module results it
// passes on (the procedures' result tables).
constexpr CK_RV PROPRES_ETAT[] = {CKR_OK, CKR_TS_AUTHENTIFICATION_REQUISE, CKR_TS_CONNEXION_NON_EXIGEE,
                                  CKR_TS_AUCUN_LECTEUR, CKR_TS_AUCUNE_CARTE, CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_ASSISTANT[] = {CKR_OK, CKR_TS_AUTHENTIFICATION_NON_REQUISE, CKR_TS_ANNULATION_PORTEUR,
                                       CKR_TS_SAISIE_ABANDONNEE, CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_SAISIE[] = {CKR_OK, CKR_TS_AUTHENTIFICATION_NON_REQUISE, CKR_TS_ANNULATION_PORTEUR,
                                    CKR_TS_SAISIE_ABANDONNEE, CKR_TS_CHOIX_INVALIDE, CKR_TS_AUCUN_LECTEUR,
                                    CKR_TS_AUCUNE_CARTE, CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_RECYCLAGE[] = {CKR_OK, CKR_TS_AUCUN_LECTEUR, CKR_TS_AUCUNE_CARTE,
                                       CKR_TS_AUTHENTIFICATION_NON_REQUISE, CKR_TS_ANNULATION_PORTEUR,
                                       CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_RETRAIT[] = {CKR_OK, CKR_TS_AUCUNE_CARTE, CKR_TS_INFO_CARTE_ILLISIBLE,
                                     CKR_TS_AUTHENTIFICATION_NON_REQUISE, CKR_TS_ANNULATION_PORTEUR,
                                     CKR_TS_SAISIE_ABANDONNEE, CKR_TS_ACTION_RETRAIT_INCOHERENTE,
                                     CKR_TS_CARTE_NON_RETROUVEE, CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_LECTURE[] = {CKR_OK, CKR_TS_ANNULATION_PORTEUR, CKR_TS_SAISIE_ABANDONNEE,
                                     CKR_TS_OBJET_INTROUVABLE, CKR_HOST_MEMORY};
constexpr CK_RV PROPRES_MODIFICATION[] = {CKR_OK, CKR_TS_AUTHENTIFICATION_NON_REQUISE, CKR_TS_ANNULATION_PORTEUR,
                                          CKR_TS_SAISIE_ABANDONNEE, CKR_TS_OBJET_INTROUVABLE, CKR_TS_OBJET_INVALIDE,
                                          CKR_TS_OBJET_NON_MODIFIABLE, CKR_DATA_INVALID, CKR_HOST_MEMORY};

struct ResultatsPropres {
    OperationCarte op;
    const CK_RV* codes;
    size_t nombre;
};
template <size_t N>
constexpr ResultatsPropres propres(OperationCarte op, const CK_RV (&codes)[N]) {
    return {op, codes, N};
}
constexpr ResultatsPropres RESULTATS_PROPRES[] = {
    propres(OP_ETAT_CONNEXION, PROPRES_ETAT),       propres(OP_ASSISTANT, PROPRES_ASSISTANT),
    propres(OP_SAISIE_CODE, PROPRES_SAISIE),         propres(OP_RECYCLAGE, PROPRES_RECYCLAGE),
    propres(OP_RETRAIT_CARTE, PROPRES_RETRAIT),      propres(OP_RETRAIT_LECTEUR, PROPRES_RETRAIT),
    propres(OP_LECTURE_OBJET, PROPRES_LECTURE),      propres(OP_MODIFICATION_OBJET, PROPRES_MODIFICATION),
};
static_assert(sizeof RESULTATS_PROPRES / sizeof RESULTATS_PROPRES[0] == NB_OPERATIONS, "one row per operation");

// Functions whose failure a procedure may leave behind and still succeed:
// results it ignores (logout, closing), a slot that cannot be read during the
// removal counting as unchanged, and token information read again.
constexpr int FONCTIONS_SURMONTABLES[] = {MT_C_Logout, MT_C_CloseSession, MT_C_GetSlotInfo, MT_C_GetTokenInfo};

// Functions whose result no procedure hands on: it is ignored, or stands for
// a code of the library's own.
constexpr int FONCTIONS_JAMAIS_TRANSMISES[] = {MT_C_Logout, MT_C_CloseSession, MT_C_GetSlotInfo};

// Operations whose counts of the slots (a null list) only have the module
// look at its readers anew, before the snapshot, the identification and the
// search: a count failing alone changes nothing; failing from then on, the
// listings after it fail too, and their result is handed on.
constexpr OperationCarte OPERATIONS_A_RELECTURE[] = {OP_RETRAIT_CARTE, OP_RETRAIT_LECTEUR};

template <typename T, size_t N>
constexpr bool figure(const T (&table)[N], T valeur) {
    for (const T& v : table)
        if (v == valeur) return true;
    return false;
}

inline bool resultatPropre(OperationCarte op, CK_RV rv) {
    for (const ResultatsPropres& r : RESULTATS_PROPRES)
        if (r.op == op)
            for (size_t i = 0; i < r.nombre; ++i)
                if (r.codes[i] == rv) return true;
    return false;
}
inline bool echecSurmontable(int fonction) { return figure(FONCTIONS_SURMONTABLES, fonction); }
inline bool resultatJamaisTransmis(int fonction) { return figure(FONCTIONS_JAMAIS_TRANSMISES, fonction); }
inline bool comptageDeRelecture(OperationCarte op, int fonction, bool listeNulle) {
    return figure(OPERATIONS_A_RELECTURE, op) && fonction == MT_C_GetSlotList && listeNulle;
}

}  // namespace oracle

#endif
