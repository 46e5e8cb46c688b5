// The card controller's procedures: slot and session primitives, the session
// registry, authentication state and PIN information, and the flows of the
// card operations. No JNI: the controller builds and is tested without it.
#ifndef TSNATIVE_CONTROLEUR_H
#define TSNATIVE_CONTROLEUR_H

#include "tsnative_contexte.h"

// The most start-overs any loop of the controller makes on transient module
// answers without passing through a prompt to the user. When it is reached
// the procedure ends with the last module result.
constexpr int NB_MAX_REPRISES = 8;

// The most batches the data object's search reads. A card holds a handful of
// data objects; a module still filling its batches after 512 handles is going
// round the same ones (a cursor that never moves) and would hold the native
// call for ever. The search then stops where it is, on the last handle given:
// every handle the module gave matches the template, so that object is a
// KOR_DATA object like the others, and the search is ended as usual.
constexpr int NB_MAX_LOTS_RECHERCHE = 256;

// Login classes answered by `login`.
constexpr int LOGIN_CONNECTE = 0;
constexpr int LOGIN_ECHEC = 1;
constexpr int LOGIN_CODE_REFUSE = 2;
constexpr int LOGIN_SESSION_PERDUE = 3;

// Removal kinds and observed removals.
constexpr int RETRAIT_CARTE = 0;
constexpr int RETRAIT_LECTEUR = 1;
constexpr int RETRAIT_AUCUN = 0;
constexpr int RETRAIT_CARTE_OBSERVE = 1;
// The card is gone, and the module cannot tell whether its reader went too.
constexpr int RETRAIT_INDISTINCT = 2;
constexpr int RETRAIT_LECTEUR_OBSERVE = 3;

bool estCodeRepriseAccesCarte(CK_RV rv);
bool estCodeRepriseSession(CK_RV rv);

void reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ContexteTS* ctx);
CK_RV recuperePremiereCarte(ContexteTS* ctx);
CK_RV ouvreSession(ContexteTS* ctx);
CK_RV ouvreSessionSurPremiereCarte(ContexteTS* ctx);

// The session registry: the sessions the controller opened and has not
// closed, in opening order, for one function list (process-wide, as the
// module's sessions are). The flows abandon sessions for fresh ones; at the
// end of each native operation all of them but the newest one still open on
// each slot are closed, so that the holder's login outlasts the operation
// while the module's sessions stay bounded. A call with another list than the
// one remembered forgets every session without closing any: those handles
// mean nothing to that list.
void noteSessionOuverte(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_SESSION_HANDLE hSession);
// After C_CloseSession / C_CloseAllSessions, with the module's answer: only a
// closing the module acknowledged forgets; a session that may still be open
// stays remembered.
void noteSessionFermee(CK_FUNCTION_LIST_PTR pFonctions, CK_SESSION_HANDLE hSession, CK_RV rvFermeture);
void noteSessionsSlotFermees(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_RV rvFermeture);
void fermeSessionsAbandonnees(CK_FUNCTION_LIST_PTR pFonctions);
// A slot seen without its token: its remembered sessions the module no longer
// knows are forgotten at once. After a whole list of the slots holding a
// token, the same for every remembered slot not in it.
void oublieSessionsFermeesDuSlot(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot);
void oublieSessionsSansJeton(CK_FUNCTION_LIST_PTR pFonctions, const CK_SLOT_ID* slotsAvecJeton, CK_ULONG nombre);
// Forgets every remembered session, closing none: the module they belong to
// is gone or made afresh (a test's new module).
void oublieSessionsNotees();
// Forgets what the module has shown of its readers.
void oublieLecteursObserves();
// Both: everything the controller remembers of a module made afresh.
inline void oublieModule() {
    oublieSessionsNotees();
    oublieLecteursObserves();
}

CK_RV authentification(ContexteTS* ctx);
int authentificationNecessaire(ContexteTS* ctx, CK_RV* pResultat);
CK_RV infoNbEssaisCode(CK_USER_TYPE typeCode, ContexteTS* ctx);
CK_RV infoConformiteCode(ContexteTS* ctx, const char* code);
int login(ContexteTS* ctx, CK_RV* pResultat, CK_USER_TYPE typeUtilisateur, const char* code);
CK_RV TS_etatConnexionCarte(ContexteTS* ctx);

CK_RV TS_assistantAuthentification(ContexteTS* ctx);
CK_RV TS_etatSaisieCodePorteur(ContexteTS* ctx);

CK_RV TS_recyclageCodePorteur(ContexteTS* ctx);

CK_RV instantane(CK_FUNCTION_LIST_PTR pFonctions, InstantaneLecteurs* pInstantane);
int identifieTypeActionRetrait(ContexteTS* ctx, CK_BYTE* numeroSerie, size_t nbCaracteres);
CK_RV chercheLecteurContenantCarte(CK_FUNCTION_LIST_PTR pFonctions, const CK_BYTE* numeroSerie,
                                   CK_SLOT_ID* pIdSlot);
CK_RV TS_authentificationApresRetrait(ContexteTS* ctx, int typeRetrait);
// Releases the snapshot's entries and array (the context keeps it until then).
void libereInstantane(InstantaneLecteurs* pInstantane);

CK_RV recuperationIdentifiantObjetDonneesApplicatives(ContexteTS* ctx);
CK_RV litAttributValeurObjet(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);
CK_RV TS_lectureObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);
CK_RV TS_modificationObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);

#endif
