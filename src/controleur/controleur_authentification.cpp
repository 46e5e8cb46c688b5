// Authentication state and PIN information: is the holder logged in, must the
// procedure ask for a reader or a card, which prompt message the counter flags
// call for, whether a PIN has an acceptable length, and the login itself.
#include <cstring>

#include "controleur_interne.h"
#include "tsnative.h"

namespace {

// Session states that call for a login, by session kind; every other
// combination counts as logged in.
struct EtatPublic {
    CK_BYTE sessionEcriture;
    CK_STATE etat;
};
constexpr EtatPublic etatsPublics[] = {
    {0, CKS_RO_PUBLIC_SESSION},
    {1, CKS_RW_PUBLIC_SESSION},
};

bool sessionPublique(const ContexteTS* ctx) {
    for (const EtatPublic& e : etatsPublics)
        if (e.sessionEcriture == (ctx->sessionEcriture ? 1 : 0) && e.etat == ctx->infoSession.state) return true;
    return false;
}

// Prompt messages chosen from the counter flags, tested in this order; the
// first flag set wins. The lock comes first: a token keeps COUNT_LOW set until
// the next good code, so a locked code reports LOCKED and COUNT_LOW together,
// and "few tries left" would be shown for a code that has none. Then the last
// try before the low count.
struct MessageCompteur {
    CK_FLAGS drapeau;
    IdentifiantMessage jeuA;
    IdentifiantMessage jeuB;
};
constexpr MessageCompteur messagesCodePorteur[] = {
    {CKF_USER_PIN_LOCKED, MSG_TS_CODE_BLOQUE, MSG_TS_CODE_BLOQUE},
    {CKF_USER_PIN_FINAL_TRY, MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI},
    {CKF_USER_PIN_COUNT_LOW, MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES},
};
constexpr MessageCompteur messagesDeblocage[] = {
    {CKF_SO_PIN_LOCKED, MSG_TS_DEBLOCAGE_BLOQUE, MSG_TS_DEBLOCAGE_BLOQUE},
    {CKF_SO_PIN_FINAL_TRY, MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI, MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI},
    {CKF_SO_PIN_COUNT_LOW, MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES},
};

// Module answers that refuse a code, with what the next prompt shows for the
// holder's PIN and for the unblocking code: the error, and for a locked code
// the prompt message (0: unchanged).
constexpr RefusCode REFUS_CODE[] = {
    {CKR_PIN_INCORRECT, {MSG_TS_CODE_FAUX, 0}, {MSG_TS_DEBLOCAGE_FAUX, 0}, true},
    {CKR_PIN_INVALID, {MSG_TS_CODE_INVALIDE, 0}, {MSG_TS_DEBLOCAGE_INVALIDE, 0}, false},
    {CKR_PIN_LEN_RANGE, {MSG_TS_CODE_LONGUEUR_INCORRECTE, 0}, {MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE, 0}, false},
    {CKR_PIN_LOCKED, {MSG_TS_CODE_FAUX, MSG_TS_CODE_BLOQUE}, {MSG_TS_DEBLOCAGE_FAUX, MSG_TS_DEBLOCAGE_BLOQUE}, true},
};

bool jeuA(const ContexteTS* ctx) { return ctx->jeuMessagesCode == MSG_TS_JEU_A; }

// A reader or card request: −1 stops with the user's refusal, any other
// answer means try again.
int demandeEtReprend(int (*demande)(), CK_RV* pResultat) {
    // A flow that left the slot empty cannot ask: it stops with the missing
    // reader or card as its result rather than calling nothing.
    if (demande == nullptr) return 0;
    if (demande() == REPONSE_ABANDON) {
        *pResultat = CKR_TS_ANNULATION_PORTEUR;
        return 0;
    }
    return 1;
}

}  // namespace

const RefusCode* refusCode(CK_RV rv) {
    for (const RefusCode& refus : REFUS_CODE)
        if (refus.rv == rv) return &refus;
    return nullptr;
}

void signaleRefus(ContexteTS* ctx, const MessagesRefus& messages, CK_ULONG* pMsgSaisie) {
    ctx->msgErreurCode = messages.erreur;
    if (messages.saisie != 0) *pMsgSaisie = messages.saisie;
}

InfoJeton etapeInfoJeton(ContexteTS* ctx, CK_RV* pResultat) {
    *pResultat = CKR_OK;
    if (ctx->infoToken.serialNumber[0] == 0) {
        *pResultat = ctx->pFonctionsP11->C_GetTokenInfo(ctx->idSlot, &ctx->infoToken);
        if (*pResultat != CKR_OK) {
            std::memset(&ctx->infoToken, 0, sizeof ctx->infoToken);
            return InfoJeton::ILLISIBLE;
        }
    }
    return (ctx->infoToken.flags & CKF_LOGIN_REQUIRED) != 0 ? InfoJeton::CONNEXION_EXIGEE
                                                            : InfoJeton::CONNEXION_NON_EXIGEE;
}

CK_RV authentification(ContexteTS* ctx) {
    // A token whose information cannot be read, or whose sessions keep being
    // lost, is tried again on a fresh session; after NB_MAX_REPRISES
    // start-overs the last module answer is returned. No pause.
    for (int reprises = 0;; ++reprises) {
        CK_RV rv = ctx->idSlot == AUCUN_SLOT ? ouvreSessionSurPremiereCarte(ctx) : ouvreSession(ctx);
        if (rv != CKR_OK) return rv;
        switch (etapeInfoJeton(ctx, &rv)) {
        case InfoJeton::ILLISIBLE:
            if (reprises >= NB_MAX_REPRISES) return rv;
            continue;
        case InfoJeton::CONNEXION_NON_EXIGEE:
            return CKR_TS_CONNEXION_NON_EXIGEE;
        case InfoJeton::CONNEXION_EXIGEE:
            break;
        }

        std::memset(&ctx->infoSession, 0, sizeof ctx->infoSession);
        rv = ctx->pFonctionsP11->C_GetSessionInfo(ctx->hSession, &ctx->infoSession);
        if (rv == CKR_OK) return sessionPublique(ctx) ? CKR_TS_AUTHENTIFICATION_REQUISE : CKR_OK;
        if (!estCodeRepriseSession(rv) || reprises >= NB_MAX_REPRISES) return rv;
    }
}

int authentificationNecessaire(ContexteTS* ctx, CK_RV* pResultat) {
    *pResultat = authentification(ctx);
    switch (*pResultat) {
    case CKR_OK:
        *pResultat = CKR_TS_AUTHENTIFIE;
        return 0;
    case CKR_TS_AUCUN_LECTEUR:
        return demandeEtReprend(ctx->pfDemandeConnecteLecteur, pResultat);
    case CKR_TS_AUCUNE_CARTE:
        return demandeEtReprend(ctx->pfDemandeIntroCarte, pResultat);
    case CKR_TS_CONNEXION_NON_EXIGEE:
        *pResultat = CKR_TS_AUTHENTIFICATION_NON_REQUISE;
        return 0;
    case CKR_TS_AUTHENTIFICATION_REQUISE:
        return 1;
    default:
        return 0;
    }
}

CK_RV infoNbEssaisCode(CK_USER_TYPE typeCode, ContexteTS* ctx) {
    // A withdrawn card answers CKR_TOKEN_NOT_PRESENT until it comes back: the
    // reading is retried on a fresh session at most NB_MAX_REPRISES times.
    for (int reprises = 0;; ++reprises) {
        if (typeCode == CKU_USER) {
            ctx->msgSaisieCode = jeuA(ctx) ? MSG_TS_SAISIE_CODE_A : MSG_TS_SAISIE_CODE_B;
        } else if (typeCode == CKU_SO) {
            ctx->msgSaisieDeblocage = MSG_TS_SAISIE_DEBLOCAGE;
        }
        std::memset(&ctx->infoToken, 0, sizeof ctx->infoToken);
        CK_RV rv = ctx->pFonctionsP11->C_GetTokenInfo(ctx->idSlot, &ctx->infoToken);
        if (rv == CKR_OK) {
            if (typeCode == CKU_USER) {
                for (const MessageCompteur& m : messagesCodePorteur) {
                    if ((ctx->infoToken.flags & m.drapeau) != 0) {
                        ctx->msgSaisieCode = jeuA(ctx) ? m.jeuA : m.jeuB;
                        break;
                    }
                }
            } else if (typeCode == CKU_SO) {
                for (const MessageCompteur& m : messagesDeblocage) {
                    if ((ctx->infoToken.flags & m.drapeau) != 0) {
                        ctx->msgSaisieDeblocage = m.jeuA;
                        break;
                    }
                }
            }
            return CKR_OK;
        }
        if (!estCodeRepriseAccesCarte(rv) || reprises >= NB_MAX_REPRISES) return rv;
        (void)ouvreSession(ctx);
    }
}

CK_RV infoConformiteCode(ContexteTS* ctx, const char* code) {
    // Same bound as the counter reading on a card that stays away.
    for (int reprises = 0;; ++reprises) {
        ctx->msgErreurCode = MSG_TS_AUCUNE_ERREUR;
        std::memset(&ctx->infoToken, 0, sizeof ctx->infoToken);
        if (code == nullptr) {
            ctx->msgErreurCode = MSG_TS_CODE_INVALIDE;
            return CKR_PIN_INVALID;
        }
        CK_RV rv = ctx->pFonctionsP11->C_GetTokenInfo(ctx->idSlot, &ctx->infoToken);
        if (rv == CKR_OK) {
            CK_ULONG longueur = longueurCode(code);
            if (longueur < ctx->infoToken.ulMinPinLen || longueur > ctx->infoToken.ulMaxPinLen) {
                ctx->msgErreurCode = MSG_TS_CODE_LONGUEUR_INCORRECTE;
                return CKR_PIN_LEN_RANGE;
            }
            return CKR_OK;
        }
        if (!estCodeRepriseAccesCarte(rv) || reprises >= NB_MAX_REPRISES) return rv;
        (void)ouvreSession(ctx);
    }
}

int login(ContexteTS* ctx, CK_RV* pResultat, CK_USER_TYPE typeUtilisateur, const char* code) {
    // No text can reach here only with the length check off: it is refused as
    // that check would refuse it, and C_Login never sees a null PIN.
    if (code == nullptr) {
        *pResultat = CKR_PIN_INVALID;
        ctx->msgErreurCode = MSG_TS_CODE_INVALIDE;
        return LOGIN_CODE_REFUSE;
    }
    CK_RV rv = ctx->pFonctionsP11->C_Login(ctx->hSession, typeUtilisateur, codeCryptoki(code), longueurCode(code));
    *pResultat = rv;
    if (rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN) {
        *pResultat = CKR_OK;
        return LOGIN_CONNECTE;
    }
    if (estCodeRepriseSession(rv)) return LOGIN_SESSION_PERDUE;
    const RefusCode* refus = refusCode(rv);
    if (refus == nullptr) return LOGIN_ECHEC;
    signaleRefus(ctx, refus->porteur, &ctx->msgSaisieCode);
    return LOGIN_CODE_REFUSE;
}

CK_RV TS_etatConnexionCarte(ContexteTS* ctx) {
    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ctx);
    return authentification(ctx);
}
