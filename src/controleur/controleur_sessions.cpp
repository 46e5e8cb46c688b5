// Slot and session primitives: forget the current card, find the first slot
// holding a token, open a session on it, and both with a start-over on
// transient card errors.
#include <cstring>

#include "controleur_interne.h"
#include "tsnative.h"

namespace {

// Results after which the slots are listed again or a fresh session opened.
constexpr CK_RV codesRepriseAccesCarte[] = {
    CKR_SLOT_ID_INVALID, CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED, CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_RECOGNIZED,
};

// Results after which the login state is read again on a fresh session.
constexpr CK_RV codesRepriseSession[] = {
    CKR_DEVICE_ERROR, CKR_DEVICE_REMOVED, CKR_SESSION_CLOSED, CKR_SESSION_HANDLE_INVALID,
};

template <size_t N>
constexpr bool figure(const CK_RV (&codes)[N], CK_RV rv) {
    for (CK_RV code : codes)
        if (code == rv) return true;
    return false;
}

}  // namespace

bool estCodeRepriseAccesCarte(CK_RV rv) { return figure(codesRepriseAccesCarte, rv); }

bool estCodeRepriseSession(CK_RV rv) { return figure(codesRepriseSession, rv); }

// Forgets the card worked on. The session named by hSession stays open in the
// module, so a holder's login outlives the reset.
void reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ContexteTS* ctx) {
    ctx->idSlot = AUCUN_SLOT;
    ctx->hSession = AUCUNE_SESSION;
    ctx->hObjetDonnees = 0;
    std::memset(&ctx->infoToken, 0, sizeof ctx->infoToken);
    std::memset(&ctx->infoSession, 0, sizeof ctx->infoSession);
}

CK_RV recuperePremiereCarte(ContexteTS* ctx) {
    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    if (p11 == nullptr) return CKR_TS_FONCTIONS_P11_ABSENTES;

    CK_ULONG nbSlots = 0;
    CK_RV rv = p11->C_GetSlotList(CK_FALSE, nullptr, &nbSlots);
    if (rv != CKR_OK) return rv;
    if (nbSlots == 0) return CKR_TS_AUCUN_LECTEUR;

    // Room for every slot; a reader plugged in since the count makes the list grow.
    ListeSlots liste;
    CK_ULONG nbAvecJeton = 0;
    rv = listeSlotsAvecJeton(p11, liste, nbSlots, &nbAvecJeton);
    if (rv != CKR_OK) return rv;
    if (nbAvecJeton == 0) return CKR_TS_AUCUNE_CARTE;
    ctx->idSlot = liste.slots[0];
    return CKR_OK;
}

CK_RV listeSlots(CK_FUNCTION_LIST_PTR p11, CK_BBOOL jetonPresent, ListeSlots& liste, CK_ULONG place,
                 CK_ULONG* pNombre) {
    *pNombre = 0;
    if (!liste.dimensionne(place)) return CKR_HOST_MEMORY;
    CK_ULONG capacite = place;
    CK_RV rv = p11->C_GetSlotList(jetonPresent, liste.slots, &capacite);
    for (int relistages = 0; rv == CKR_BUFFER_TOO_SMALL && relistages < NB_MAX_RELISTAGES; ++relistages) {
        place = capacite;
        if (!liste.dimensionne(place)) return CKR_HOST_MEMORY;
        rv = p11->C_GetSlotList(jetonPresent, liste.slots, &capacite);
    }
    // Never trust a count beyond the room given: the entries past it do not exist.
    *pNombre = capacite <= place ? capacite : place;
    return rv;
}

// Opens a fresh session on idSlot; the one hSession named is not closed.
CK_RV ouvreSession(ContexteTS* ctx) {
    ctx->hSession = AUCUNE_SESSION;
    std::memset(&ctx->infoSession, 0, sizeof ctx->infoSession);
    CK_FLAGS drapeaux = CKF_SERIAL_SESSION;
    if (ctx->sessionEcriture) drapeaux |= CKF_RW_SESSION;
    CK_RV rv = ctx->pFonctionsP11->C_OpenSession(ctx->idSlot, drapeaux, ctx->nomApplication, nullptr, &ctx->hSession);
    // No session means none, whatever a module may have left in the handle.
    if (rv != CKR_OK)
        ctx->hSession = AUCUNE_SESSION;
    else
        noteSessionOuverte(ctx->pFonctionsP11, ctx->idSlot, ctx->hSession);
    return rv;
}

CK_RV ouvreSessionSurPremiereCarte(ContexteTS* ctx) {
    // A card pulled or moved between the listing and the opening is looked
    // for again, but a module that keeps answering so must not hold the
    // native call forever: after NB_MAX_REPRISES start-overs its answer is
    // returned. No pause: a real removal settles between two listings.
    for (int reprises = 0;; ++reprises) {
        CK_RV rv = recuperePremiereCarte(ctx);
        if (rv != CKR_OK) return rv;
        rv = ouvreSession(ctx);
        if (!estCodeRepriseAccesCarte(rv) || reprises >= NB_MAX_REPRISES) return rv;
    }
}
