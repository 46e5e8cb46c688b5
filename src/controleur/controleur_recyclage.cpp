// PIN unblocking: log in as the security officer with the unblocking code,
// set the holder's new PIN with C_InitPIN, log out.
#include <cstring>

#include "controleur_interne.h"

namespace {

// The three texts of one prompt answer, owned by the procedure. They are
// wiped and released in the order unblocking code, new PIN, confirmation,
// before the next prompt and when the procedure ends.
struct TextesRecyclage {
    TexteSecret deblocage;
    TexteSecret nouveauCode;
    TexteSecret confirmation;

    TextesRecyclage() = default;
    TextesRecyclage(const TextesRecyclage&) = delete;
    TextesRecyclage& operator=(const TextesRecyclage&) = delete;
    ~TextesRecyclage() { libere(); }

    void libere() {
        deblocage.libere();
        nouveauCode.libere();
        confirmation.libere();
    }
};

// Outcome of one pass: end the procedure with its result, or run a new pass.
enum class IssuePassage { FIN, NOUVEAU_PASSAGE };

// The prompt and what follows it in a pass: compare, log in as SO, check the
// new PIN, set it.
IssuePassage saisitEtRecycle(ContexteTS* ctx, TextesRecyclage& textes, CK_RV* pResultat) {
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;

    textes.libere();
    int reponse = ctx->pfDemandeRecyclage(ctx->msgSaisieDeblocage, ctx->msgNouveauCode, ctx->msgErreurCode,
                                          textes.deblocage.place(), textes.nouveauCode.place(),
                                          textes.confirmation.place(), ctx->infoToken.serialNumber);
    if (reponse == REPONSE_ABANDON) {
        *pResultat = CKR_TS_ANNULATION_PORTEUR;
        return IssuePassage::FIN;
    }

    // An answer missing a text is a refused entry: no Cryptoki call is made
    // with a null PIN; the texts are checked in the order the steps use them.
    const char* deblocage = textes.deblocage.texte();
    const char* nouveauCode = textes.nouveauCode.texte();
    const char* confirmation = textes.confirmation.texte();
    if (nouveauCode == nullptr || confirmation == nullptr) {
        ctx->msgErreurCode = MSG_TS_CODE_INVALIDE;
        return IssuePassage::NOUVEAU_PASSAGE;
    }
    if (std::strcmp(nouveauCode, confirmation) != 0) {
        // The unblocking code is not presented: no attempt of it is spent.
        ctx->msgErreurCode = MSG_TS_CONFIRMATION_DIFFERENTE;
        return IssuePassage::NOUVEAU_PASSAGE;
    }
    if (deblocage == nullptr) {
        ctx->msgErreurCode = MSG_TS_DEBLOCAGE_INVALIDE;
        return IssuePassage::NOUVEAU_PASSAGE;
    }

    CK_RV rv = p11->C_Login(ctx->hSession, CKU_SO, codeCryptoki(deblocage), longueurCode(deblocage));
    switch (rv) {
        case CKR_OK:
        case CKR_USER_ALREADY_LOGGED_IN:
            break;
        case CKR_PIN_INCORRECT:
            ctx->msgErreurCode = MSG_TS_DEBLOCAGE_FAUX;
            return IssuePassage::NOUVEAU_PASSAGE;
        case CKR_PIN_INVALID:
            ctx->msgErreurCode = MSG_TS_DEBLOCAGE_INVALIDE;
            return IssuePassage::NOUVEAU_PASSAGE;
        case CKR_PIN_LEN_RANGE:
            ctx->msgErreurCode = MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE;
            return IssuePassage::NOUVEAU_PASSAGE;
        case CKR_PIN_LOCKED:
            ctx->msgErreurCode = MSG_TS_DEBLOCAGE_FAUX;
            ctx->msgSaisieDeblocage = MSG_TS_DEBLOCAGE_BLOQUE;
            return IssuePassage::NOUVEAU_PASSAGE;
        default:
            if (estCodeRepriseSession(rv)) return IssuePassage::NOUVEAU_PASSAGE;
            *pResultat = rv;
            return IssuePassage::FIN;
    }

    if (ctx->controleConformiteCode) {
        rv = infoConformiteCode(ctx, nouveauCode);
        if (rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) return IssuePassage::NOUVEAU_PASSAGE;
        if (rv != CKR_OK) {
            *pResultat = rv;
            return IssuePassage::FIN;
        }
    }

    rv = p11->C_InitPIN(ctx->hSession, codeCryptoki(nouveauCode), longueurCode(nouveauCode));
    if (rv == CKR_OK) {
        p11->C_Logout(ctx->hSession);  // the PIN is set; a failed logout changes nothing
        *pResultat = CKR_OK;
        return IssuePassage::FIN;
    }
    if (estCodeRepriseSession(rv)) return IssuePassage::NOUVEAU_PASSAGE;
    *pResultat = rv;
    return IssuePassage::FIN;
}

}  // namespace

CK_RV TS_recyclageCodePorteur(ContexteTS* ctx) {
    TextesRecyclage textes;

    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    ctx->msgErreurCode = MSG_TS_AUCUNE_ERREUR;
    ctx->msgNouveauCode = MSG_TS_NOUVEAU_CODE;

    CK_RV rv = recuperePremiereCarte(ctx);
    if (rv != CKR_OK) return rv;

    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    // A failed token information reading starts a new pass without any
    // prompt on the way: those passes are bounded.
    int reprises = 0;
    for (;;) {
        // Each pass starts from a token with no session and no login.
        rv = p11->C_CloseAllSessions(ctx->idSlot);
        noteSessionsSlotFermees(p11, ctx->idSlot, rv);
        if (rv != CKR_OK) return rv;
        rv = ouvreSession(ctx);
        if (rv != CKR_OK) return rv;

        if (ctx->infoEssaisCode) {
            rv = infoNbEssaisCode(CKU_SO, ctx);
            if (rv != CKR_OK) return rv;
        }
        if (ctx->infoToken.serialNumber[0] == 0) {
            rv = p11->C_GetTokenInfo(ctx->idSlot, &ctx->infoToken);
            if (rv != CKR_OK) {
                // Nothing half-read may pass for token information next pass.
                std::memset(&ctx->infoToken, 0, sizeof ctx->infoToken);
                if (reprises >= NB_MAX_REPRISES) return rv;
                ++reprises;
                continue;
            }
        }
        if ((ctx->infoToken.flags & CKF_LOGIN_REQUIRED) == 0) return CKR_TS_AUTHENTIFICATION_NON_REQUISE;

        if (saisitEtRecycle(ctx, textes, &rv) == IssuePassage::FIN) return rv;
    }
}
