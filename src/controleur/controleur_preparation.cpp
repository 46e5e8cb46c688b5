// Preparation of the operation context before each native operation.
#include <cstring>

#include "tsnative.h"

// Rebuilds the context from zero before each flow, so nothing read by the previous operation
// carries over: the emptied serial number, for instance, makes etapeInfoJeton read the token
// again. Only the application name survives.
void prepareContexte(ContexteTS* ctx, CK_FUNCTION_LIST_PTR pFonctions, const PreparationOperation& preparation,
                     const RappelsTS& rappels) {
    // Must come before the memset, which would erase the snapshot's pointers and leak what they
    // hold.
    libereInstantane(&ctx->instantaneLecteurs);
    char nomApplication[TAILLE_NOM_APPLICATION];
    std::memcpy(nomApplication, ctx->nomApplication, sizeof nomApplication);
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->nomApplication, nomApplication, sizeof nomApplication);

    ctx->pFonctionsP11 = pFonctions;
    ctx->sessionEcriture = preparation.sessionEcriture;
    ctx->controleConformiteCode = preparation.controleConformiteCode;
    ctx->infoEssaisCode = preparation.infoEssaisCode;
    // A callback whose bit is missing stays null from the memset. With PF_INTRO_CARTE alone, a
    // missing reader ends authentificationNecessaire with CKR_TS_AUCUN_LECTEUR, since
    // demandeEtReprend stops on a null request.
    const unsigned r = preparation.rappels;
    if (r & PF_CONNECTE_LECTEUR) ctx->pfDemandeConnecteLecteur = rappels.pfDemandeConnecteLecteur;
    if (r & PF_INTRO_CARTE) ctx->pfDemandeIntroCarte = rappels.pfDemandeIntroCarte;
    if (r & PF_NB_ESSAIS)
        ctx->pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur = rappels.pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur;
    if (r & PF_CODE_PORTEUR) ctx->pfDemandeCodePorteur = rappels.pfDemandeCodePorteur;
    if (r & PF_RECYCLAGE) ctx->pfDemandeRecyclage = rappels.pfDemandeRecyclage;
    if (r & PF_ACTION_LECTEUR_CARTE) ctx->pfDemandeActionLecteurCarte = rappels.pfDemandeActionLecteurCarte;
    if (r & PF_ALERTE_CARTE_RETROUVEE)
        ctx->pfDeclencheAlerteCarteRetrouvee = rappels.pfDeclencheAlerteCarteRetrouvee;
    if (r & PF_MODIFICATION_OBJET) ctx->pfDemandeModificationObjet = rappels.pfDemandeModificationObjet;
}
