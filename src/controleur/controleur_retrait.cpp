// Re-authentication after the card, or the reader holding it, was removed and
// put back: snapshot of the cards present, identification of the removal,
// search of the card by its serial number, PIN entry and login where it is.
#include <cstring>

#include "controleur_interne.h"

namespace {

// Copies at most n characters of a 16-byte serial number, stopping at its
// first NUL and padding the rest of the n places with NULs.
void copieNumeroSerie(CK_BYTE* destination, const CK_BYTE* source, size_t n) {
    size_t i = 0;
    for (; i < n && i < TAILLE_NUMERO_SERIE && source[i] != 0; ++i) destination[i] = source[i];
    for (; i < n; ++i) destination[i] = 0;
}

// Equal over at most 16 characters, stopping at a NUL in either.
bool memeNumeroSerie(const CK_BYTE* a, const CK_BYTE* b) {
    for (size_t i = 0; i < TAILLE_NUMERO_SERIE; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

}  // namespace

void libereInstantane(InstantaneLecteurs* pInstantane) {
    if (pInstantane == nullptr) return;
    if (pInstantane->elements != nullptr) {
        for (CK_ULONG i = 0; i < pInstantane->nbElements; ++i) libereNatif(pInstantane->elements[i]);
        libereNatif(pInstantane->elements);
    }
    pInstantane->elements = nullptr;
    pInstantane->nbElements = 0;
}

CK_RV instantane(CK_FUNCTION_LIST_PTR pFonctions, InstantaneLecteurs* pInstantane) {
    if (pFonctions == nullptr) return CKR_TS_FONCTIONS_P11_ABSENTES;

    relitSlots(pFonctions);
    ListeSlots liste;
    CK_ULONG nombre = 0;
    CK_RV rv = listeSlotsAvecJeton(pFonctions, liste, CAPACITE_INITIALE_SLOTS, &nombre);
    if (rv != CKR_OK) return rv;  // an earlier snapshot stays as it was

    // A replaced snapshot is released whole, entries included.
    libereInstantane(pInstantane);
    if (nombre == 0) return CKR_TS_AUCUNE_CARTE;

    pInstantane->elements =
        static_cast<ElementInstantane**>(alloueNatifZero(nombre, sizeof(ElementInstantane*)));
    if (pInstantane->elements == nullptr) return CKR_HOST_MEMORY;
    pInstantane->nbElements = nombre;

    for (CK_ULONG i = 0; i < nombre && rv == CKR_OK; ++i) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        if (pFonctions->C_GetTokenInfo(liste.slots[i], &info) != CKR_OK) {
            rv = CKR_TS_INFO_CARTE_ILLISIBLE;
        } else if ((info.flags & CKF_LOGIN_REQUIRED) == 0) {
            // One card that needs no login is enough, whichever the user removes.
            rv = CKR_TS_AUTHENTIFICATION_NON_REQUISE;
        } else {
            ElementInstantane* element =
                static_cast<ElementInstantane*>(alloueNatifZero(1, sizeof(ElementInstantane)));
            if (element == nullptr) {
                rv = CKR_HOST_MEMORY;
            } else {
                element->idSlot = liste.slots[i];
                std::memcpy(element->numeroSerie, info.serialNumber, TAILLE_NUMERO_SERIE);
                pInstantane->elements[i] = element;
            }
        }
    }
    // A partial snapshot is never read: release it rather than keep it.
    if (rv != CKR_OK) libereInstantane(pInstantane);
    return rv;
}

int identifieTypeActionRetrait(ContexteTS* ctx, CK_BYTE* numeroSerie, size_t nbCaracteres) {
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    const InstantaneLecteurs& instantaneLecteurs = ctx->instantaneLecteurs;
    if (p11 == nullptr || instantaneLecteurs.elements == nullptr) return RETRAIT_AUCUN;

    relitSlots(p11);
    for (CK_ULONG i = 0; i < instantaneLecteurs.nbElements; ++i) {
        const ElementInstantane* element = instantaneLecteurs.elements[i];
        if (element == nullptr) continue;
        switch (observeSlot(p11, element->idSlot)) {
        case EtatSlot::CARTE_PRESENTE:
            continue;
        case EtatSlot::VIDE:
            oublieSessionsFermeesDuSlot(p11, element->idSlot);
            copieNumeroSerie(numeroSerie, element->numeroSerie, nbCaracteres);
            // A module that may keep the slot of a reader gone cannot say
            // which removal it was.
            return distingueRetraits(p11) ? RETRAIT_CARTE_OBSERVE : RETRAIT_INDISTINCT;
        case EtatSlot::DISPARU:
            oublieSessionsFermeesDuSlot(p11, element->idSlot);
            copieNumeroSerie(numeroSerie, element->numeroSerie, nbCaracteres);
            return RETRAIT_LECTEUR_OBSERVE;
        }
    }
    return RETRAIT_AUCUN;
}

CK_RV chercheLecteurContenantCarte(CK_FUNCTION_LIST_PTR pFonctions, const CK_BYTE* numeroSerie,
                                   CK_SLOT_ID* pIdSlot) {
    if (pFonctions == nullptr) return CKR_TS_FONCTIONS_P11_ABSENTES;

    // A reader plugged back in may show only once the module looked for readers.
    relitSlots(pFonctions);
    ListeSlots liste;
    CK_ULONG nombre = 0;
    CK_RV rv = listeSlotsAvecJeton(pFonctions, liste, CAPACITE_INITIALE_SLOTS, &nombre);
    if (rv != CKR_OK) return rv;
    if (nombre == 0) return CKR_TS_AUCUNE_CARTE;

    for (CK_ULONG i = 0; i < nombre; ++i) {
        CK_TOKEN_INFO info;
        std::memset(&info, 0, sizeof info);
        if (pFonctions->C_GetTokenInfo(liste.slots[i], &info) != CKR_OK) return CKR_TS_INFO_CARTE_ILLISIBLE;
        if (memeNumeroSerie(numeroSerie, info.serialNumber)) {
            *pIdSlot = liste.slots[i];
            return CKR_TS_CARTE_RETROUVEE;
        }
    }
    return CKR_TS_CARTE_NON_RETROUVEE;
}

namespace {

// What one removal kind asks of the user and expects to observe.
struct Retrait {
    int actionRetrait;   // the removal prompt
    int actionRemise;    // the prompt to put the card or reader back
    int retraitAttendu;  // what identifieTypeActionRetrait must observe
};
constexpr Retrait RETRAITS[] = {
    {ACTION_RETIRER_CARTE, ACTION_REMETTRE_CARTE, RETRAIT_CARTE_OBSERVE},            // RETRAIT_CARTE
    {ACTION_DEBRANCHER_LECTEUR, ACTION_REBRANCHER_LECTEUR, RETRAIT_LECTEUR_OBSERVE},  // RETRAIT_LECTEUR
};

// The procedure's state between its steps.
struct ApresRetrait {
    const Retrait& retrait;
    CK_BYTE numeroSerieRetire[TAILLE_NUMERO_SERIE] = {};
    TentativeCode tentative;
    CK_RV resultat = CKR_OK;

    explicit ApresRetrait(const Retrait& r) : retrait(r) {}
};

// Its steps; each one names the next. Every turn among them passes through a
// prompt, so the user ends any loop by answering -1.
enum class Etape { RETRAIT, REMISE, SAISIE, FIN };

Etape fin(ApresRetrait& p, CK_RV resultat) {
    p.resultat = resultat;
    return Etape::FIN;
}

// A fresh snapshot, the removal asked for, and what was removed.
Etape demandeRetrait(ContexteTS* ctx, ApresRetrait& p) {
    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    CK_RV rv = instantane(ctx->pFonctionsP11, &ctx->instantaneLecteurs);
    if (rv != CKR_OK) return fin(p, rv);
    if (ctx->pfDemandeActionLecteurCarte(p.retrait.actionRetrait, nullptr) == REPONSE_ABANDON)
        return fin(p, CKR_TS_ANNULATION_PORTEUR);
    int observe = identifieTypeActionRetrait(ctx, p.numeroSerieRetire, TAILLE_NUMERO_SERIE);
    if (observe == RETRAIT_AUCUN) return Etape::RETRAIT;  // fresh snapshot, same request
    // The module cannot say which removal it was: take it for the one asked.
    // Either way the card must come back, and it is looked for by its serial
    // number in every reader.
    if (observe == RETRAIT_INDISTINCT) observe = p.retrait.retraitAttendu;
    if (observe != p.retrait.retraitAttendu) return fin(p, CKR_TS_ACTION_RETRAIT_INCOHERENTE);
    return Etape::REMISE;
}

// The card asked back, and looked for once in every reader: there is no
// waiting for it.
Etape retrouveCarte(ContexteTS* ctx, ApresRetrait& p) {
    if (ctx->pfDemandeActionLecteurCarte(p.retrait.actionRemise, p.numeroSerieRetire) == REPONSE_ABANDON)
        return fin(p, CKR_TS_ANNULATION_PORTEUR);
    CK_SLOT_ID idSlotRetrouve = AUCUN_SLOT;
    if (chercheLecteurContenantCarte(ctx->pFonctionsP11, p.numeroSerieRetire, &idSlotRetrouve) !=
        CKR_TS_CARTE_RETROUVEE)
        return fin(p, CKR_TS_CARTE_NON_RETROUVEE);
    ctx->pfDeclencheAlerteCarteRetrouvee();
    ctx->idSlot = idSlotRetrouve;
    return Etape::SAISIE;
}

// Whether the token in the found slot now is the card removed. A prompt
// stands between the search and the login (the alert, the PIN itself), and
// the holder may have put another card in that reader meanwhile: someone
// else's card, which must never be handed the holder's PIN, whatever PIN it
// would take. Read right after a session was opened, the serial number is
// that session's token's: a card swapped once more since then took the
// session with it, and the login fails as lost.
bool carteRetireeDansSlot(ContexteTS* ctx, const ApresRetrait& p) {
    CK_TOKEN_INFO info;
    std::memset(&info, 0, sizeof info);
    return ctx->pFonctionsP11->C_GetTokenInfo(ctx->idSlot, &info) == CKR_OK &&
           memeNumeroSerie(p.numeroSerieRetire, info.serialNumber);
}

// One PIN attempt on the slot where the card was found, on a session of its own.
Etape saisitCodeSurCarteRetrouvee(ContexteTS* ctx, ApresRetrait& p) {
    CK_RV rv = CKR_OK;
    if (!messageSaisieCode(ctx, p.tentative, &rv)) return fin(p, rv);
    switch (etapeInfoJeton(ctx, &rv)) {
    case InfoJeton::ILLISIBLE:
        return Etape::REMISE;  // the card is asked for again
    case InfoJeton::CONNEXION_NON_EXIGEE:
        return fin(p, CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    case InfoJeton::CONNEXION_EXIGEE:
        break;
    }
    // The token information just read names the card in the reader: another
    // card is not asked the holder's PIN for; the holder's is asked back.
    if (!memeNumeroSerie(p.numeroSerieRetire, ctx->infoToken.serialNumber)) return Etape::REMISE;
    switch (demandeCode(ctx, p.tentative, &rv)) {
    case IssueSaisieCode::FIN:
        return fin(p, rv);
    case IssueSaisieCode::NOUVELLE_SAISIE:
        return Etape::SAISIE;
    case IssueSaisieCode::A_PRESENTER:
        break;
    }

    rv = ouvreSession(ctx);
    if (estCodeRepriseAccesCarte(rv)) return Etape::REMISE;
    // Without a session there is nothing to log in to: end as the other
    // procedures do when their opening fails.
    if (rv != CKR_OK) return fin(p, rv);
    if (!carteRetireeDansSlot(ctx, p)) {
        // Another card went in while the PIN was typed: its session is
        // closed unused (nobody is logged in on it), the holder's card
        // asked back.
        CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
        noteSessionFermee(p11, ctx->hSession, p11->C_CloseSession(ctx->hSession));
        ctx->hSession = AUCUNE_SESSION;
        return Etape::REMISE;
    }

    switch (presenteCode(ctx, p.tentative, &rv)) {
    case LOGIN_CONNECTE:
        return fin(p, CKR_TS_AUTHENTIFIE);
    case LOGIN_CODE_REFUSE: {
        // The refused attempt's session is closed before the next one opens
        // another, so a run of wrong PINs cannot exhaust the token's sessions.
        // Nobody is logged in on it: closing it cannot end a login.
        CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
        noteSessionFermee(p11, ctx->hSession, p11->C_CloseSession(ctx->hSession));
        ctx->hSession = AUCUNE_SESSION;
        return Etape::SAISIE;
    }
    case LOGIN_SESSION_PERDUE:
        return Etape::RETRAIT;
    default:
        return fin(p, rv);
    }
}

}  // namespace

CK_RV TS_authentificationApresRetrait(ContexteTS* ctx, int typeRetrait) {
    ApresRetrait p(RETRAITS[typeRetrait == RETRAIT_LECTEUR ? RETRAIT_LECTEUR : RETRAIT_CARTE]);
    for (Etape etape = Etape::RETRAIT; etape != Etape::FIN;) {
        switch (etape) {
        case Etape::RETRAIT:
            etape = demandeRetrait(ctx, p);
            break;
        case Etape::REMISE:
            etape = retrouveCarte(ctx, p);
            break;
        case Etape::SAISIE:
            etape = saisitCodeSurCarteRetrouvee(ctx, p);
            break;
        case Etape::FIN:
            break;
        }
    }
    return p.resultat;
}
