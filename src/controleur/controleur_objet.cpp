// The card's application data object, labelled "KOR_DATA": find it, read its
// value, let the holder rewrite it and check the write by reading it back.
#include "tsnative.h"

#include <cstring>

namespace {

constexpr char LABEL_OBJET_DONNEES[] = "KOR_DATA";
constexpr CK_ULONG TAILLE_LOT_RECHERCHE = 2;

// The new value typed by the holder, written straight into its template by
// the prompt. It is the holder's data: wiped over its length, then released.
struct NouvelleValeur {
    CK_ATTRIBUTE attribut = {CKA_VALUE, nullptr, 0};

    NouvelleValeur() = default;
    NouvelleValeur(const NouvelleValeur&) = delete;
    NouvelleValeur& operator=(const NouvelleValeur&) = delete;
    ~NouvelleValeur() { libere(); }

    void libere() {
        if (attribut.pValue != nullptr) {
            effaceSecret(attribut.pValue, attribut.ulValueLen);
            libereNatif(attribut.pValue);
        }
        attribut.pValue = nullptr;
        attribut.ulValueLen = 0;
    }
    CK_BYTE** placeValeur() { return reinterpret_cast<CK_BYTE**>(&attribut.pValue); }
};

// Agreement of the value read back with the value written. Equal lengths
// are required: a value that comes back shorter lost bytes in the write.
bool memeValeur(const CK_ATTRIBUTE& lue, const CK_ATTRIBUTE& ecrite) {
    if (lue.ulValueLen != ecrite.ulValueLen) return false;
    if (lue.ulValueLen == 0) return true;
    return std::memcmp(lue.pValue, ecrite.pValue, lue.ulValueLen) == 0;
}

}  // namespace

CK_RV recuperationIdentifiantObjetDonneesApplicatives(ContexteTS* ctx) {
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    CK_OBJECT_CLASS classe = CKO_DATA;
    CK_BBOOL surJeton = CK_TRUE;
    CK_ATTRIBUTE modeleRecherche[] = {
        {CKA_CLASS, &classe, sizeof classe},
        {CKA_TOKEN, &surJeton, sizeof surJeton},
        {CKA_LABEL, const_cast<char*>(LABEL_OBJET_DONNEES), sizeof LABEL_OBJET_DONNEES - 1},
    };

    CK_RV rv = p11->C_FindObjectsInit(ctx->hSession, modeleRecherche, 3);
    if (rv != CKR_OK) return rv;

    // With several matching objects the one the module returns last is used.
    bool premierLot = true;
    CK_ULONG nbTrouves = 0;
    int lots = 0;
    do {
        CK_OBJECT_HANDLE lot[TAILLE_LOT_RECHERCHE] = {};
        nbTrouves = 0;
        rv = p11->C_FindObjects(ctx->hSession, lot, TAILLE_LOT_RECHERCHE, &nbTrouves);
        if (rv != CKR_OK) return rv;
        // The search is left open here: the session is closed afterwards.
        if (premierLot && nbTrouves == 0) return CKR_TS_OBJET_INTROUVABLE;
        premierLot = false;
        if (nbTrouves > TAILLE_LOT_RECHERCHE) nbTrouves = TAILLE_LOT_RECHERCHE;  // no handle past the batch
        if (nbTrouves > 0) ctx->hObjetDonnees = lot[nbTrouves - 1];
    } while (nbTrouves == TAILLE_LOT_RECHERCHE && ++lots < NB_MAX_LOTS_RECHERCHE);

    return p11->C_FindObjectsFinal(ctx->hSession);
}

CK_RV litAttributValeurObjet(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs) {
    if (modele == nullptr || pNbAttributs == nullptr || *pNbAttributs == 0) return CKR_ARGUMENTS_BAD;
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;

    libereNatif(modele[0].pValue);
    modele[0].pValue = nullptr;

    CK_RV rv = p11->C_GetAttributeValue(ctx->hSession, ctx->hObjetDonnees, modele, *pNbAttributs);
    if (rv != CKR_OK) return rv;

    // Even an empty value gets a block of its own: the caller tells "no value"
    // (null) from "an empty value" by it.
    const CK_ULONG place = modele[0].ulValueLen;
    void* valeur = alloueNatif(place);
    if (valeur == nullptr) return CKR_HOST_MEMORY;
    modele[0].pValue = valeur;

    rv = p11->C_GetAttributeValue(ctx->hSession, ctx->hObjetDonnees, modele, *pNbAttributs);
    // A module that reports more bytes than the buffer holds would have the
    // caller read past it: the value did not fit.
    if (rv == CKR_OK && modele[0].ulValueLen > place) return CKR_BUFFER_TOO_SMALL;
    return rv;
}

CK_RV TS_lectureObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs) {
    CK_RV rv = CKR_OK;
    // A lost session restarts the whole read, assistant included; when the
    // holder is still logged in nothing prompts on the way, so the restarts
    // are bounded.
    for (int reprises = 0;; ++reprises) {
        rv = TS_assistantAuthentification(ctx);
        if (rv != CKR_TS_AUTHENTIFIE && rv != CKR_TS_AUTHENTIFICATION_NON_REQUISE) break;

        rv = recuperationIdentifiantObjetDonneesApplicatives(ctx);
        if (rv == CKR_OK) {
            if (ctx->hObjetDonnees == 0) {
                rv = CKR_TS_OBJET_INTROUVABLE;
                break;
            }
            rv = litAttributValeurObjet(ctx, modele, pNbAttributs);
        }
        if (!estCodeRepriseSession(rv) || reprises >= NB_MAX_REPRISES) break;
    }
    // Closed on every end, with -1 when no session was opened.
    if (ctx->pFonctionsP11 != nullptr)
        noteSessionFermee(ctx->pFonctionsP11, ctx->hSession, ctx->pFonctionsP11->C_CloseSession(ctx->hSession));
    return rv;
}

namespace {

// How far one run of the modification went: past the assistant (only the
// card calls after it may restart the run), and up to the value prompt.
struct DeroulementModification {
    bool authentifie = false;
    bool saisie = false;
};

// One run of the modification, assistant to read back.
CK_RV modifieObjet(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs, NouvelleValeur& nouvelle,
                   DeroulementModification* deroulement) {
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    *deroulement = DeroulementModification{};

    CK_RV rv = TS_assistantAuthentification(ctx);
    // The modification needs a logged-in holder, even on a token needing no login.
    if (rv == CKR_TS_CONNEXION_NON_EXIGEE) return CKR_TS_AUTHENTIFICATION_NON_REQUISE;
    if (rv != CKR_TS_AUTHENTIFIE) return rv;
    deroulement->authentifie = true;

    rv = recuperationIdentifiantObjetDonneesApplicatives(ctx);
    if (rv != CKR_OK) return rv;
    if (ctx->hObjetDonnees == 0) return CKR_TS_OBJET_INVALIDE;

    CK_BBOOL modifiable = CK_FALSE;
    CK_ATTRIBUTE modeleModifiable = {CKA_MODIFIABLE, &modifiable, sizeof modifiable};
    rv = p11->C_GetAttributeValue(ctx->hSession, ctx->hObjetDonnees, &modeleModifiable, 1);
    if (rv != CKR_OK) return rv;
    if (modifiable == CK_FALSE) return CKR_TS_OBJET_NON_MODIFIABLE;

    rv = litAttributValeurObjet(ctx, modele, pNbAttributs);
    if (rv != CKR_OK) return rv;

    nouvelle.libere();
    deroulement->saisie = true;
    int reponse = ctx->pfDemandeModificationObjet(static_cast<const CK_BYTE*>(modele[0].pValue),
                                                  modele[0].ulValueLen, nouvelle.placeValeur(),
                                                  &nouvelle.attribut.ulValueLen);
    if (reponse == REPONSE_ABANDON) return CKR_TS_ANNULATION_PORTEUR;
    // A missing value has no bytes, whatever length came with it.
    if (nouvelle.attribut.pValue == nullptr) nouvelle.attribut.ulValueLen = 0;

    rv = p11->C_SetAttributeValue(ctx->hSession, ctx->hObjetDonnees, &nouvelle.attribut, 1);
    if (rv != CKR_OK) return rv;

    rv = litAttributValeurObjet(ctx, modele, pNbAttributs);
    if (rv != CKR_OK) return rv;
    return memeValeur(modele[0], nouvelle.attribut) ? CKR_OK : CKR_DATA_INVALID;
}

}  // namespace

CK_RV TS_modificationObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs) {
    NouvelleValeur nouvelle;
    CK_RV rv = CKR_OK;
    // A lost session restarts the whole modification. A restart after the
    // holder was prompted for the value is the holder's to end; restarts in
    // a row with no prompt between them are bounded.
    int reprisesSansSaisie = 0;
    for (;;) {
        DeroulementModification deroulement;
        rv = modifieObjet(ctx, modele, pNbAttributs, nouvelle, &deroulement);
        if (!deroulement.authentifie || !estCodeRepriseSession(rv)) break;
        if (deroulement.saisie) {
            reprisesSansSaisie = 0;
        } else if (reprisesSansSaisie >= NB_MAX_REPRISES) {
            break;
        } else {
            ++reprisesSansSaisie;
        }
    }
    // Closed on every end, with -1 when no session was opened.
    if (ctx->pFonctionsP11 != nullptr)
        noteSessionFermee(ctx->pFonctionsP11, ctx->hSession, ctx->pFonctionsP11->C_CloseSession(ctx->hSession));
    return rv;
}
