// Helpers shared by the card controller's sources; not part of the library's
// interface.
#ifndef CONTROLEUR_INTERNE_H
#define CONTROLEUR_INTERNE_H

#include <cstdint>
#include <cstring>

#include "tsnative.h"

// A slot list on the native heap, released on every path out of its scope.
struct ListeSlots {
    CK_SLOT_ID* slots = nullptr;

    ListeSlots() = default;
    ListeSlots(const ListeSlots&) = delete;
    ListeSlots& operator=(const ListeSlots&) = delete;
    ~ListeSlots() { libereNatif(slots); }

    // Room for n entries (at least one, so that the first entry may always be
    // read). On failure the list held is kept and false is returned.
    bool dimensionne(CK_ULONG n) {
        if (n == 0) n = 1;
        if (n > SIZE_MAX / sizeof(CK_SLOT_ID)) return false;
        size_t taille = static_cast<size_t>(n) * sizeof(CK_SLOT_ID);
        void* bloc = slots == nullptr ? alloueNatif(taille) : realloueNatif(slots, taille);
        if (bloc == nullptr) return false;
        slots = static_cast<CK_SLOT_ID*>(bloc);
        return true;
    }
};

// Lists the slots (holding a token, or all) into `liste`, starting with room
// for `place` entries and growing to the count the module asks for when it
// answers CKR_BUFFER_TOO_SMALL, at most NB_MAX_RELISTAGES times: the
// listing is made at most NB_MAX_RELISTAGES + 1 times, and a module still
// answering so has that answer returned. `*pNombre` never counts entries
// past the room the module was given.
constexpr int NB_MAX_RELISTAGES = 4;
CK_RV listeSlots(CK_FUNCTION_LIST_PTR p11, CK_BBOOL jetonPresent, ListeSlots& liste, CK_ULONG place,
                 CK_ULONG* pNombre);
// A whole list of the slots holding a token also tells the session registry
// which slots lost theirs.
inline CK_RV listeSlotsAvecJeton(CK_FUNCTION_LIST_PTR p11, ListeSlots& liste, CK_ULONG place, CK_ULONG* pNombre) {
    const CK_RV rv = listeSlots(p11, CK_TRUE, liste, place, pNombre);
    if (rv == CKR_OK) oublieSessionsSansJeton(p11, liste.slots, *pNombre);
    return rv;
}
// Room for the first listing of the removal procedures.
constexpr CK_ULONG CAPACITE_INITIALE_SLOTS = 16;

// What the module shows of its readers (controleur_lecteurs.cpp).
// Has the module look at its readers anew (a count of its slots), before a
// snapshot, an identification or a card search.
void relitSlots(CK_FUNCTION_LIST_PTR p11);
// What became of a slot that held a card.
enum class EtatSlot { CARTE_PRESENTE, VIDE, DISPARU };
EtatSlot observeSlot(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID idSlot);
// Whether the module has shown a reader gone as a slot gone: an empty slot is
// then a card pulled, and not possibly a reader unplugged.
bool distingueRetraits(CK_FUNCTION_LIST_PTR p11);

// The token-information step: the token information is read when none is
// held (an empty serial number), then tells whether the token wants a login.
// A failed reading leaves none held, so that nothing half-read passes for it,
// and its result lands in `*pResultat`.
enum class InfoJeton { CONNEXION_EXIGEE, CONNEXION_NON_EXIGEE, ILLISIBLE };
InfoJeton etapeInfoJeton(ContexteTS* ctx, CK_RV* pResultat);

// A module answer that refuses a code (wrong, invalid, of a wrong length,
// locked): what the next prompt shows, for the holder's PIN and for the
// unblocking code. One table for both procedures that present a code.
struct MessagesRefus {
    IdentifiantMessage erreur;  // the error shown with the next prompt
    IdentifiantMessage saisie;  // the prompt message it becomes, 0: unchanged
};
struct RefusCode {
    CK_RV rv;
    MessagesRefus porteur;
    MessagesRefus deblocage;
    // At C_InitPIN, after the unblocking code's login, the answer still speaks
    // of the unblocking code: some modules take any code at the SO login and
    // check it only when it is used.
    bool deblocageAuInitPIN;
};
// The row of a refusing answer, or null for any other.
const RefusCode* refusCode(CK_RV rv);
// Sets the error of the next prompt and, for a locked code, the prompt
// message at `*pMsgSaisie` (msgSaisieCode or msgSaisieDeblocage).
void signaleRefus(ContexteTS* ctx, const MessagesRefus& messages, CK_ULONG* pMsgSaisie);

// One attempt at the holder's PIN, in three steps: the prompt message
// chosen from the counters (when the operation reads them), the prompt with
// its answers and the length check, then the login. The text typed is wiped
// and released when the next prompt replaces it or the attempt goes.
struct TentativeCode {
    TexteSecret code;
    // The last C_Login answered CKR_PIN_LOCKED. Some modules (tpm2-pkcs11)
    // lock the PIN without ever setting the flag: the re-read of the flags
    // must not turn the locked message back into the plain one.
    bool codeBloque = false;
};
// False when the counters could not be read (`*pResultat`): the procedure ends.
bool messageSaisieCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat);
enum class IssueSaisieCode {
    A_PRESENTER,      // a PIN to log in with
    NOUVELLE_SAISIE,  // refused by the length check, its error set: prompt again
    FIN,              // the user gave up, abandoned the entry, or a failure (`*pResultat`)
};
IssueSaisieCode demandeCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat);
// The login with the PIN typed: its class (LOGIN_*), the module's result in `*pResultat`.
int presenteCode(ContexteTS* ctx, TentativeCode& tentative, CK_RV* pResultat);

// Cryptoki takes PINs through non-const pointers but never writes them.
inline CK_UTF8CHAR_PTR codeCryptoki(const char* code) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(code));
}

inline CK_ULONG longueurCode(const char* code) { return static_cast<CK_ULONG>(std::strlen(code)); }

#endif
