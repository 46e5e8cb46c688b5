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
// the caller's `tentative` wipes the last one when the procedure ends.
IssueSaisie saisitCodeEtConnecte(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat) {
    for (;;) {
        if (!messageSaisieCode(ctx, tentative, pResultat)) return IssueSaisie::FIN;
        switch (demandeCode(ctx, tentative, pResultat)) {
        case IssueSaisieCode::FIN:
            return IssueSaisie::FIN;
        case IssueSaisieCode::NOUVELLE_SAISIE:
            continue;
        case IssueSaisieCode::A_PRESENTER:
            break;
        }

        CK_RV rvLogin = CKR_OK;
        switch (presenteCode(ctx, tentative, &rvLogin)) {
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
    TentativeCode tentative;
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
        if (saisitCodeEtConnecte(ctx, tentative, &resultat) == IssueSaisie::FIN) return resultat;
    }
}

CK_RV TS_etatSaisieCodePorteur(ContexteTS* ctx) {
    TentativeCode tentative;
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

        switch (etapeInfoJeton(ctx, &rv)) {
        case InfoJeton::ILLISIBLE:
            if (reprisesSansSaisie >= NB_MAX_REPRISES) return rv;
            ++reprisesSansSaisie;
            continue;
        case InfoJeton::CONNEXION_NON_EXIGEE:
            return CKR_TS_AUTHENTIFICATION_NON_REQUISE;
        case InfoJeton::CONNEXION_EXIGEE:
            break;
        }

        switch (ctx->pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur()) {
        case CHOIX_JEU_B:
            ctx->jeuMessagesCode = MSG_TS_JEU_B;
            break;
        case CHOIX_JEU_A:
            ctx->jeuMessagesCode = MSG_TS_JEU_A;
            break;
        case REPONSE_ABANDON:
            return CKR_TS_ANNULATION_PORTEUR;
        default:
            return CKR_TS_CHOIX_INVALIDE;
        }

        if (saisitCodeEtConnecte(ctx, tentative, &rv) == IssueSaisie::FIN) return rv;
        reprisesSansSaisie = 0;
    }
}
