// The bare Cryptoki sequences of the library's procedures: the same calls, in
// the same order and with the same arguments as the card controller makes them
// on the path measured, written straight against a function list, with no
// context, no callback and no Java. They are the yardstick the library's
// figures are divided by. Prompts are answered from the PINs held here.
#ifndef BANC_SEQUENCES_NUES_H
#define BANC_SEQUENCES_NUES_H

#include <p11-kit/pkcs11.h>

// The library's result codes, which the bare sequences end with as the
// controller does (CKR_TS_*).
#include "tsnative_codes.h"

#include <cstddef>

namespace banc {

// What the sequences need besides the module: the codes a prompt would give,
// the value a modification prompt would give, and, for the removal
// procedures, the test module's control functions. Codes are wiped by efface.
struct Reponses {
    char codePorteur[64] = {};
    char codeDeblocage[64] = {};
    CK_BYTE nouvelleValeur[256] = {};
    CK_ULONG longueurNouvelleValeur = 0;
};
void efface(Reponses& r);

// The module's hand in a removal: remove (true) or put back (false) the card
// or the reader, as the user would between two prompts.
using Geste = void (*)(void* contexte, bool retire);

// The first slot holding a token: C_GetSlotList(FALSE) to count, then
// C_GetSlotList(TRUE) into a list of that size.
CK_RV premiereCarte(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID* pSlot);

// etatConnexionCarte: first card, C_OpenSession (read-only), C_GetTokenInfo,
// C_GetSessionInfo. 0 when logged in, CKR_TS_AUTHENTIFICATION_REQUISE when not.
// The session opened, left open as the procedure leaves it, in *pSession.
CK_RV etatConnexion(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pSession);

// The state query followed by the calls the library's session registry makes
// at the end of the operation, in steady state: C_GetSessionInfo of the
// session just opened, C_GetSessionInfo and C_CloseSession of the one the
// previous query left (*pPrecedente, then replaced by the new one).
CK_RV etatConnexionEtFermeture(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pPrecedente);
// The same with C_CloseSession of the previous session only: what a registry
// that trusts the session it has just used would cost.
CK_RV etatConnexionEtFermetureSimple(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pPrecedente);

// assistantAuthentification: the state sequence on a read-only (or, for the
// modification, read-write) session, then, when the session is public, the
// counter reading and the length check (two C_GetTokenInfo) and C_Login.
// CKR_TS_AUTHENTIFIE on success; the session opened is left in *pSession.
CK_RV assistant(CK_FUNCTION_LIST_PTR p11, const Reponses& r, bool ecriture, CK_SESSION_HANDLE* pSession);

// etatSaisieCodePorteur: first card, C_CloseAllSessions, C_OpenSession,
// C_GetTokenInfo (serial), C_GetTokenInfo (counters), C_GetTokenInfo
// (length), C_Login.
CK_RV saisieCode(CK_FUNCTION_LIST_PTR p11, const Reponses& r);

// recyclageCodePorteur: first card, C_CloseAllSessions, C_OpenSession
// (read-write), C_GetTokenInfo (counters), C_Login as SO, C_InitPIN with the
// holder's PIN (unchanged, so that the run can repeat), C_Logout.
CK_RV recyclage(CK_FUNCTION_LIST_PTR p11, const Reponses& r);

// lectureObjetDonneesApplicatives on a logged-in token: the assistant, the
// "KOR_DATA" search, the two-call value reading, C_CloseSession. The value's
// length in *pLongueur.
CK_RV lecture(CK_FUNCTION_LIST_PTR p11, const Reponses& r, CK_ULONG* pLongueur);

// modificationObjetDonneesApplicatives on a logged-in token: the assistant
// (read-write), the search, CKA_MODIFIABLE, the value, C_SetAttributeValue of
// the new value, the read-back, C_CloseSession. Ends with the module's answer
// to the write when it refuses it.
CK_RV modification(CK_FUNCTION_LIST_PTR p11, const Reponses& r);

// authentificationApresRetrait{Carte,Lecteur}: snapshot of the cards present,
// the removal (geste), the removal identified with C_GetSlotInfo, the card put
// back (geste), the search by serial number, the counter reading, the length
// check, C_OpenSession and C_Login. CKR_TS_AUTHENTIFIE on success.
CK_RV apresRetrait(CK_FUNCTION_LIST_PTR p11, const Reponses& r, bool lecteur, Geste geste, void* contexte);

// connecte: dlopen (RTLD_NOW), dlsym("C_GetFunctionList"), the call.
CK_RV connecte(const char* chemin, CK_FUNCTION_LIST_PTR* ppListe);

// initialiseLibrairie: C_Initialize(NULL), CKR_CRYPTOKI_ALREADY_INITIALIZED
// taken as success.
CK_RV initialise(CK_FUNCTION_LIST_PTR p11);

}  // namespace banc

#endif
