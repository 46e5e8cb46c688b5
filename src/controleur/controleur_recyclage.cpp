// PIN unblocking: log in as the security officer with the unblocking code,
// set the holder's new PIN with C_InitPIN, log out, on every end.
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

// Where the procedure stands with the unblocking code, from pass to pass.
struct EtatDeblocage {
    // The session in which the unblocking code is logged in (SO), or none.
    CK_SESSION_HANDLE sessionResponsable = AUCUNE_SESSION;
    // The last check of the unblocking code answered CKR_PIN_LOCKED. Some
    // modules lock it without ever setting CKF_SO_PIN_LOCKED: the re-read of
    // the flags must not turn the locked message back into the plain one.
    bool bloque = false;
};

// Outcome of one pass: end the procedure with its result, or run a new pass.
enum class IssuePassage { FIN, NOUVEAU_PASSAGE };

// A refused unblocking code, seen at C_Login or, on modules that take any
// code at the SO login and check it only when it is used (OpenSC with
// user_pin_unblock_style = init_pin_in_so_session), at C_InitPIN: the next
// prompt says so. False for any other answer.
bool refusDeblocage(ContexteTS* ctx, EtatDeblocage& etat, CK_RV rv, bool auInitPIN) {
    etat.bloque = rv == CKR_PIN_LOCKED;
    const RefusCode* refus = refusCode(rv);
    if (refus == nullptr || (auInitPIN && !refus->deblocageAuInitPIN)) return false;
    signaleRefus(ctx, refus->deblocage, &ctx->msgSaisieDeblocage);
    return true;
}

// The prompt and what follows it in a pass: compare, log in as SO, check the
// new PIN, set it.
IssuePassage saisitEtRecycle(ContexteTS* ctx, TextesRecyclage& textes, EtatDeblocage& etat, CK_RV* pResultat) {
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
    if (refusDeblocage(ctx, etat, rv, false) || estCodeRepriseSession(rv)) return IssuePassage::NOUVEAU_PASSAGE;
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
        *pResultat = rv;
        return IssuePassage::FIN;
    }
    etat.sessionResponsable = ctx->hSession;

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
        *pResultat = CKR_OK;
        return IssuePassage::FIN;
    }
    if (refusDeblocage(ctx, etat, rv, true) || estCodeRepriseSession(rv)) return IssuePassage::NOUVEAU_PASSAGE;
    *pResultat = rv;
    return IssuePassage::FIN;
}

// The passes, from the first slot holding a card until an end.
CK_RV recycle(ContexteTS* ctx, TextesRecyclage& textes, EtatDeblocage& etat) {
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
        etat.sessionResponsable = AUCUNE_SESSION;
        rv = ouvreSession(ctx);
        if (rv != CKR_OK) return rv;

        if (ctx->infoEssaisCode) {
            rv = infoNbEssaisCode(CKU_SO, ctx);
            if (rv != CKR_OK) return rv;
            if (etat.bloque) ctx->msgSaisieDeblocage = MSG_TS_DEBLOCAGE_BLOQUE;
        }
        switch (etapeInfoJeton(ctx, &rv)) {
        case InfoJeton::ILLISIBLE:
            if (reprises >= NB_MAX_REPRISES) return rv;
            ++reprises;
            continue;
        case InfoJeton::CONNEXION_NON_EXIGEE:
            return CKR_TS_AUTHENTIFICATION_NON_REQUISE;
        case InfoJeton::CONNEXION_EXIGEE:
            break;
        }

        if (saisitEtRecycle(ctx, textes, etat, &rv) == IssuePassage::FIN) return rv;
    }
}

// Ends the unblocking code's login. Left logged in, the SO session would make
// the module refuse every read-only session the next operations open
// (CKR_SESSION_READ_WRITE_SO_EXISTS) and pass for a logged-in holder to a
// read-write one. A session the module will not log out is closed instead.
void deconnecteResponsable(ContexteTS* ctx, CK_SESSION_HANDLE hSession) {
    CK_FUNCTION_LIST_PTR p11 = ctx->pFonctionsP11;
    CK_RV rv = p11->C_Logout(hSession);
    if (rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN) return;
    rv = p11->C_CloseSession(hSession);
    noteSessionFermee(p11, hSession, rv);
    if (rv == CKR_OK && ctx->hSession == hSession) ctx->hSession = AUCUNE_SESSION;
}

}  // namespace

CK_RV TS_recyclageCodePorteur(ContexteTS* ctx) {
    TextesRecyclage textes;
    EtatDeblocage etat;

    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    ctx->msgErreurCode = MSG_TS_AUCUNE_ERREUR;
    ctx->msgNouveauCode = MSG_TS_NOUVEAU_CODE;

    CK_RV rv = recycle(ctx, textes, etat);
    // Whatever the end, success included, the unblocking code is logged out.
    if (etat.sessionResponsable != AUCUNE_SESSION) deconnecteResponsable(ctx, etat.sessionResponsable);
    return rv;
}
