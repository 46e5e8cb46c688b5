// The two guided authentications: the assistant, which keeps an existing
// login and asks for a reader or a card when one is missing, and the PIN
// entry, which closes every session of the first card and always asks.
#include "controleur_interne.h"
#include "tsnative.h"

namespace {

// How the PIN prompt loop ended: with the procedure's result, or with a lost
// session or device that sends the procedure back to its start.
enum class IssueSaisie { FIN, RECOMMENCE };

// Prompts for the PIN until the module accepts it, refuses it for good or
// the user gives up. Every turn passes through the prompt, so the user ends
// the loop. The text of a turn is wiped and released before the next prompt;
// the caller's `code` wipes the last one when the procedure ends.
IssueSaisie saisitCodeEtConnecte(ContexteTS* ctx, TexteSecret& code, CK_RV* pResultat) {
    // Whether the last C_Login answered CKR_PIN_LOCKED. Some modules
    // (tpm2-pkcs11) lock the PIN without ever setting the flag: the re-read
    // of the flags must not turn the locked message back into the plain one.
    bool codeBloque = false;
    for (;;) {
        if (ctx->infoEssaisCode) {
            CK_RV rv = infoNbEssaisCode(CKU_USER, ctx);
            if (rv != CKR_OK) {
                *pResultat = rv;
                return IssueSaisie::FIN;
            }
            if (codeBloque) ctx->msgSaisieCode = MSG_TS_CODE_BLOQUE;
        }

        int reponse =
            ctx->pfDemandeCodePorteur(ctx->msgSaisieCode, ctx->msgErreurCode, code.place(), ctx->infoToken.serialNumber);
        if (reponse == -1) {
            *pResultat = CKR_TS_ANNULATION_PORTEUR;
            return IssueSaisie::FIN;
        }
        if (reponse == 3) {
            *pResultat = CKR_TS_SAISIE_ABANDONNEE;
            return IssueSaisie::FIN;
        }

        if (ctx->controleConformiteCode) {
            CK_RV rv = infoConformiteCode(ctx, code.texte());
            if (rv == CKR_PIN_INVALID || rv == CKR_PIN_LEN_RANGE) continue;
            if (rv != CKR_OK) {
                *pResultat = rv;
                return IssueSaisie::FIN;
            }
        }

        CK_RV rvLogin = CKR_OK;
        const int classe = login(ctx, &rvLogin, CKU_USER, code.texte());
        codeBloque = rvLogin == CKR_PIN_LOCKED;
        switch (classe) {
        case LOGIN_CONNECTE:
            *pResultat = CKR_TS_AUTHENTIFIE;
            return IssueSaisie::FIN;
        case LOGIN_CODE_REFUSE:
            continue;
        case LOGIN_SESSION_PERDUE:
            *pResultat = rvLogin;
            return IssueSaisie::RECOMMENCE;
        default:
            *pResultat = rvLogin;
            return IssueSaisie::FIN;
        }
    }
}

void demarre(ContexteTS* ctx, IdentifiantMessage jeuMessages) {
    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    ctx->jeuMessagesCode = jeuMessages;
    ctx->msgErreurCode = MSG_TS_AUCUNE_ERREUR;
}

}  // namespace

CK_RV TS_assistantAuthentification(ContexteTS* ctx) {
    TexteSecret code;
    CK_RV resultat = CKR_OK;
    // Each start-over follows a PIN prompt: the user bounds it.
    for (;;) {
        demarre(ctx, MSG_TS_JEU_B);
        int continuer;
        // Each repeat follows a reader or card request the user answered.
        do {
            continuer = authentificationNecessaire(ctx, &resultat);
        } while (continuer && (resultat == CKR_TS_AUCUN_LECTEUR || resultat == CKR_TS_AUCUNE_CARTE));
        if (!continuer) return resultat;
        if (saisitCodeEtConnecte(ctx, code, &resultat) == IssueSaisie::FIN) return resultat;
    }
}

CK_RV TS_etatSaisieCodePorteur(ContexteTS* ctx) {
    TexteSecret code;
    CK_RV rv = CKR_OK;
    // Start-overs on an unreadable token come without any prompt in between:
    // after NB_MAX_REPRISES of them in a row the module's answer is returned.
    int reprisesSansSaisie = 0;
    for (;;) {
        demarre(ctx, MSG_TS_JEU_A);
        rv = recuperePremiereCarte(ctx);
        if (rv != CKR_OK) return rv;
        // With every session of the slot closed the holder is logged out, so
        // the PIN is always asked for.
        rv = ctx->pFonctionsP11->C_CloseAllSessions(ctx->idSlot);
        noteSessionsSlotFermees(ctx->pFonctionsP11, ctx->idSlot, rv);
        if (rv != CKR_OK) return rv;
        rv = ouvreSession(ctx);
        if (rv != CKR_OK) return rv;

        if (ctx->infoToken.serialNumber[0] == 0) {
            rv = ctx->pFonctionsP11->C_GetTokenInfo(ctx->idSlot, &ctx->infoToken);
            if (rv != CKR_OK) {
                if (reprisesSansSaisie >= NB_MAX_REPRISES) return rv;
                ++reprisesSansSaisie;
                continue;
            }
        }
        if ((ctx->infoToken.flags & CKF_LOGIN_REQUIRED) == 0) return CKR_TS_AUTHENTIFICATION_NON_REQUISE;

        switch (ctx->pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur()) {
        case 1:
            ctx->jeuMessagesCode = MSG_TS_JEU_B;
            break;
        case 2:
            ctx->jeuMessagesCode = MSG_TS_JEU_A;
            break;
        case -1:
            return CKR_TS_ANNULATION_PORTEUR;
        default:
            return CKR_TS_CHOIX_INVALIDE;
        }

        if (saisitCodeEtConnecte(ctx, code, &rv) == IssueSaisie::FIN) return rv;
        reprisesSansSaisie = 0;
    }
}
