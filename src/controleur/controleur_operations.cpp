// The runner of the card operations: one table of the eight operations, the
// guard that lets one native method run at a time, and the one function that
// runs an operation as the library does, for every caller.
#include <atomic>

#include "tsnative.h"

namespace {

// ---- The flows, seen with one signature ----
CK_RV fluxEtatConnexion(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) { return TS_etatConnexionCarte(ctx); }
CK_RV fluxAssistant(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) { return TS_assistantAuthentification(ctx); }
CK_RV fluxSaisieCode(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) { return TS_etatSaisieCodePorteur(ctx); }
CK_RV fluxRecyclage(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) { return TS_recyclageCodePorteur(ctx); }
CK_RV fluxRetraitCarte(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) {
    return TS_authentificationApresRetrait(ctx, RETRAIT_CARTE);
}
CK_RV fluxRetraitLecteur(ContexteTS* ctx, CK_ATTRIBUTE_PTR, CK_ULONG*) {
    return TS_authentificationApresRetrait(ctx, RETRAIT_LECTEUR);
}

constexpr DescriptionOperation OPERATIONS[] = {
    {"etatConnexionCarte", PREPARATION_ETAT_CONNEXION, fluxEtatConnexion, false},
    {"assistantAuthentification", PREPARATION_ASSISTANT, fluxAssistant, false},
    {"etatSaisieCodePorteur", PREPARATION_SAISIE_CODE, fluxSaisieCode, false},
    {"recyclageCodePorteur", PREPARATION_RECYCLAGE, fluxRecyclage, false},
    {"authentificationApresRetraitCarte", PREPARATION_RETRAIT, fluxRetraitCarte, false},
    {"authentificationApresRetraitLecteur", PREPARATION_RETRAIT, fluxRetraitLecteur, false},
    {"lectureObjetDonneesApplicatives", PREPARATION_LECTURE_OBJET, TS_lectureObjetDonneesApplicatives, true},
    {"modificationObjetDonneesApplicatives", PREPARATION_MODIFICATION_OBJET, TS_modificationObjetDonneesApplicatives,
     true},
};
static_assert(sizeof OPERATIONS / sizeof OPERATIONS[0] == NB_OPERATIONS, "one row per operation, in enum order");

// The entries of the function list the library calls, C_Initialize (from
// initialiseLibrairie) included.
struct EntreeUtilisee {
    const char* nom;
    bool (*presente)(const CK_FUNCTION_LIST& liste);
};
#define ENTREE_UTILISEE(nom) \
    { #nom, [](const CK_FUNCTION_LIST& liste) { return liste.nom != nullptr; } }
constexpr EntreeUtilisee ENTREES_UTILISEES[] = {
    ENTREE_UTILISEE(C_Initialize),       ENTREE_UTILISEE(C_GetSlotList),       ENTREE_UTILISEE(C_GetSlotInfo),
    ENTREE_UTILISEE(C_GetTokenInfo),     ENTREE_UTILISEE(C_OpenSession),       ENTREE_UTILISEE(C_CloseSession),
    ENTREE_UTILISEE(C_CloseAllSessions), ENTREE_UTILISEE(C_GetSessionInfo),    ENTREE_UTILISEE(C_Login),
    ENTREE_UTILISEE(C_Logout),           ENTREE_UTILISEE(C_InitPIN),           ENTREE_UTILISEE(C_FindObjectsInit),
    ENTREE_UTILISEE(C_FindObjects),      ENTREE_UTILISEE(C_FindObjectsFinal), ENTREE_UTILISEE(C_GetAttributeValue),
    ENTREE_UTILISEE(C_SetAttributeValue),
};
#undef ENTREE_UTILISEE

std::atomic<bool> g_operationEnCours{false};

}  // namespace

const DescriptionOperation& descriptionOperation(OperationCarte op) { return OPERATIONS[op]; }

GardeOperation::GardeOperation() : prise_(!g_operationEnCours.exchange(true, std::memory_order_acquire)) {}

GardeOperation::~GardeOperation() {
    if (prise_) g_operationEnCours.store(false, std::memory_order_release);
}

bool listeFonctionsUtilisable(const CK_FUNCTION_LIST* pFonctions) {
    if (pFonctions == nullptr) return false;
    for (const EntreeUtilisee& entree : ENTREES_UTILISEES)
        if (!entree.presente(*pFonctions)) return false;
    return true;
}

CK_RV executeOperation(OperationCarte op, const CadreOperation& cadre, ValeurOperation* pValeur) {
    if (pValeur != nullptr) *pValeur = ValeurOperation{nullptr, 0};
    if (op >= NB_OPERATIONS) return CKR_ARGUMENTS_BAD;
    GardeOperation garde;
    if (!garde.prise()) return CKR_TS_OPERATION_EN_COURS;

    CK_FUNCTION_LIST_PTR pFonctions = *cadre.ppFonctionsP11;
    ContexteTS* ctx = *cadre.ppContexteTS;
    if (pFonctions == nullptr) return CKR_TS_FONCTIONS_P11_ABSENTES;
    // A list with no context to prepare: the failure that left it so.
    if (ctx == nullptr) return CKR_HOST_MEMORY;

    const DescriptionOperation& operation = OPERATIONS[op];
    prepareContexte(ctx, pFonctions, operation.preparation, *cadre.rappels);
    CK_ATTRIBUTE modele = {CKA_VALUE, nullptr, 0};
    CK_ULONG nbAttributs = 1;
    if (cadre.avantFlux != nullptr) cadre.avantFlux(cadre.donnees);
    CK_RV rv = operation.flux(ctx, &modele, &nbAttributs);
    if (cadre.apresFlux != nullptr) cadre.apresFlux(cadre.donnees);

    // Nothing reads the removal snapshot once its procedure has returned.
    libereInstantane(&ctx->instantaneLecteurs);
    // Every session the flow abandoned is closed but the newest open one of
    // each slot, which carries the holder's login on to the next operation.
    fermeSessionsAbandonnees(pFonctions);
    if (operation.preparation.authentification && rv == CKR_TS_AUTHENTIFIE) rv = CKR_OK;

    if (rv == CKR_OK && operation.rendValeur && pValeur != nullptr) {
        pValeur->octets = static_cast<CK_BYTE*>(modele.pValue);
        pValeur->longueur = modele.ulValueLen;
    } else {
        libereNatif(modele.pValue);
    }
    return rv;
}
