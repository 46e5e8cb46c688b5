// One attempt at the holder's PIN, shared by the PIN entry loop and the
// re-authentication after removal: the prompt message from the counters, the
// prompt and its answers, the length check, then the login.
#include "controleur_interne.h"
#include "tsnative.h"

bool messageSaisieCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat) {
    if (!ctx->infoEssaisCode) return true;
    CK_RV rv = infoNbEssaisCode(CKU_USER, ctx);
    if (rv != CKR_OK) {
        *pResultat = rv;
        return false;
    }
    if (tentative.codeBloque) ctx->msgSaisieCode = MSG_TS_CODE_BLOQUE;
    return true;
}

IssueSaisieCode demandeCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat) {
    const int reponse = ctx->pfDemandeCodePorteur(ctx->msgSaisieCode, ctx->msgErreurCode, tentative.code.place(),
                                                  ctx->infoToken.serialNumber);
    if (reponse == REPONSE_ABANDON) {
        *pResultat = CKR_TS_ANNULATION_PORTEUR;
        return IssueSaisieCode::FIN;
    }
    if (reponse == REPONSE_SAISIE_ABANDONNEE) {
        *pResultat = CKR_TS_SAISIE_ABANDONNEE;
        return IssueSaisieCode::FIN;
    }
    if (ctx->controleConformiteCode) {
        CK_RV rv = infoConformiteCode(ctx, tentative.code.texte());
        // The check has set the error shown with the next prompt.
        if (rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) return IssueSaisieCode::NOUVELLE_SAISIE;
        if (rv != CKR_OK) {
            *pResultat = rv;
            return IssueSaisieCode::FIN;
        }
    }
    return IssueSaisieCode::A_PRESENTER;
}

int presenteCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat) {
    const int classe = login(ctx, pResultat, CKU_USER, tentative.code.texte());
    tentative.codeBloque = *pResultat == CKR_PIN_LOCKED;
    return classe;
}
