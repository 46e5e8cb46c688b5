// Bare Cryptoki sequences: see sequences_nues.h. Each mirrors the card
// controller call for call on the path measured; the run checks it, through
// the spy module, against the calls the library really makes.
#include "sequences_nues.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace banc {

namespace {

// The application pointer every C_OpenSession of the library passes.
char nomApplication[32] = "ApplicationVexor";

// Starting room for the two listings in apresRetrait. Up to 16 occupied slots take one
// C_GetSlotList call; with 20, the first call answers CKR_BUFFER_TOO_SMALL and a second follows
// with room for 20.
constexpr CK_ULONG CAPACITE_INSTANTANE = 16;
// Repeated listings after the first when the module asks for more room.
constexpr int NB_MAX_RELISTAGES = 4;
constexpr char LABEL_OBJET[] = "KOR_DATA";

// A block of n T on the heap, released with its scope.
template <typename T>
struct Tas {
    T* bloc = nullptr;
    Tas() = default;
    Tas(const Tas&) = delete;
    Tas& operator=(const Tas&) = delete;
    ~Tas() { std::free(bloc); }
    // Grows or shrinks the block through realloc, so it can be called again on the same object.
    // Zero entries still reserve one, since realloc with size 0 may return null, which would read
    // as a failure. On failure the old block stays owned and is freed by the destructor.
    bool dimensionne(CK_ULONG n) {
        void* p = std::realloc(bloc, (n == 0 ? 1 : n) * sizeof(T));
        if (p == nullptr) return false;
        bloc = static_cast<T*>(p);
        return true;
    }
};

CK_ULONG longueur(const char* texte) { return static_cast<CK_ULONG>(std::strlen(texte)); }

CK_UTF8CHAR_PTR code(const char* texte) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(texte));
}

CK_RV ouvre(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID slot, bool ecriture, CK_SESSION_HANDLE* pSession) {
    CK_FLAGS drapeaux = CKF_SERIAL_SESSION | (ecriture ? CKF_RW_SESSION : 0);
    return p11->C_OpenSession(slot, drapeaux, nomApplication, nullptr, pSession);
}

// Tells whether nobody is logged in on the session. The public state has a different value for
// read-only and read-write sessions, so `ecriture` must match the flag the session was opened
// with.
bool publique(bool ecriture, CK_STATE etat) {
    return ecriture ? etat == CKS_RW_PUBLIC_SESSION : etat == CKS_RO_PUBLIC_SESSION;
}

// The state sequence shared by etatConnexionCarte and the assistant.
CK_RV etat(CK_FUNCTION_LIST_PTR p11, bool ecriture, CK_SLOT_ID* pSlot, CK_SESSION_HANDLE* pSession,
           CK_TOKEN_INFO* pInfo) {
    CK_RV rv = premiereCarte(p11, pSlot);
    if (rv != CKR_OK) return rv;
    rv = ouvre(p11, *pSlot, ecriture, pSession);
    if (rv != CKR_OK) return rv;
    rv = p11->C_GetTokenInfo(*pSlot, pInfo);
    if (rv != CKR_OK) return rv;
    if ((pInfo->flags & CKF_LOGIN_REQUIRED) == 0) return CKR_TS_CONNEXION_NON_EXIGEE;
    CK_SESSION_INFO session;
    rv = p11->C_GetSessionInfo(*pSession, &session);
    if (rv != CKR_OK) return rv;
    return publique(ecriture, session.state) ? CKR_TS_AUTHENTIFICATION_REQUISE : CKR_OK;
}

// The counter reading, the length check and the login of a PIN entry.
CK_RV saisieEtLogin(CK_FUNCTION_LIST_PTR p11, const Reponses& r, CK_SLOT_ID slot, CK_SESSION_HANDLE session,
                    bool ouvreAvantLogin, CK_SESSION_HANDLE* pSession) {
    CK_TOKEN_INFO info;
    CK_RV rv = p11->C_GetTokenInfo(slot, &info);  // counters: the prompt message
    if (rv != CKR_OK) return rv;
    rv = p11->C_GetTokenInfo(slot, &info);  // limits: the length check
    if (rv != CKR_OK) return rv;
    const CK_ULONG n = longueur(r.codePorteur);
    if (n < info.ulMinPinLen || n > info.ulMaxPinLen) return CKR_PIN_LEN_RANGE;
    if (ouvreAvantLogin) {
        rv = ouvre(p11, slot, false, &session);
        if (rv != CKR_OK) return rv;
        // The removal's login goes only to the card removed: the serial
        // number of the session's token, read again.
        rv = p11->C_GetTokenInfo(slot, &info);
        if (rv != CKR_OK) return rv;
    }
    if (pSession != nullptr) *pSession = session;
    rv = p11->C_Login(session, CKU_USER, code(r.codePorteur), n);
    return rv == CKR_OK || rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_TS_AUTHENTIFIE : rv;
}

// The "KOR_DATA" search; the last handle found in *pObjet.
CK_RV cherche(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* pObjet) {
    CK_OBJECT_CLASS classe = CKO_DATA;
    CK_BBOOL surJeton = CK_TRUE;
    CK_ATTRIBUTE modele[] = {
        {CKA_CLASS, &classe, sizeof classe},
        {CKA_TOKEN, &surJeton, sizeof surJeton},
        {CKA_LABEL, const_cast<char*>(LABEL_OBJET), sizeof LABEL_OBJET - 1},
    };
    CK_RV rv = p11->C_FindObjectsInit(session, modele, 3);
    if (rv != CKR_OK) return rv;
    CK_ULONG n = 0;
    *pObjet = 0;
    do {
        CK_OBJECT_HANDLE lot[2] = {};
        rv = p11->C_FindObjects(session, lot, 2, &n);
        if (rv != CKR_OK) return rv;
        if (n > 0) *pObjet = lot[n - 1];
    } while (n == 2);
    if (*pObjet == 0) return CKR_TS_OBJET_INTROUVABLE;
    return p11->C_FindObjectsFinal(session);
}

// The two-call value reading into a block of its own, released by the caller.
CK_RV litValeur(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE objet, CK_ATTRIBUTE* a) {
    // Frees the block of an earlier reading, so modification can reuse one attribute for both of
    // its readings. pValue must be null or come from malloc.
    std::free(a->pValue);
    a->pValue = nullptr;
    // With pValue null, the module only writes the length into ulValueLen. The second call then
    // takes that length as the size of the block.
    CK_RV rv = p11->C_GetAttributeValue(session, objet, a, 1);
    if (rv != CKR_OK) return rv;
    a->pValue = std::malloc(a->ulValueLen == 0 ? 1 : a->ulValueLen);
    if (a->pValue == nullptr) return CKR_HOST_MEMORY;
    return p11->C_GetAttributeValue(session, objet, a, 1);
}

// Slots holding a token: a list of `place` entries to begin with, grown to
// what the module asks for (at most 4 times), as a caller that knows no
// bound on the number of readers must list them.
CK_RV slotsAvecJeton(CK_FUNCTION_LIST_PTR p11, Tas<CK_SLOT_ID>& slots, CK_ULONG place, CK_ULONG* pNombre) {
    if (!slots.dimensionne(place)) return CKR_HOST_MEMORY;
    CK_ULONG n = place;
    CK_RV rv = p11->C_GetSlotList(CK_TRUE, slots.bloc, &n);
    // When the room is too small the module puts the count it needs in n, which becomes the new
    // room. The loop is bounded because tokens may keep arriving between two calls.
    for (int relistages = 0; rv == CKR_BUFFER_TOO_SMALL && relistages < NB_MAX_RELISTAGES; ++relistages) {
        place = n;
        if (!slots.dimensionne(place)) return CKR_HOST_MEMORY;
        rv = p11->C_GetSlotList(CK_TRUE, slots.bloc, &n);
    }
    *pNombre = n <= place ? n : place;
    return rv;
}

// A count of the slots, which has the module look at its readers anew, as
// the removal procedure makes one before each look at the slots.
void recompteSlots(CK_FUNCTION_LIST_PTR p11) {
    CK_ULONG n = 0;
    (void)p11->C_GetSlotList(CK_FALSE, nullptr, &n);
}

// Compares serial numbers of at most 16 bytes. A zero byte found at the same place in both ends
// the comparison as equal, and what follows it is ignored.
bool memeSerie(const CK_BYTE* a, const CK_BYTE* b) {
    for (size_t i = 0; i < 16; ++i) {
        if (a[i] != b[i]) return false;
        if (a[i] == 0) return true;
    }
    return true;
}

}  // namespace

void efface(Reponses& r) {
    // Writing through a volatile pointer keeps the compiler from dropping these stores as useless
    // when the structure is not read again.
    volatile char* p = r.codePorteur;
    for (size_t i = 0; i < sizeof r.codePorteur; ++i) p[i] = 0;
    p = r.codeDeblocage;
    for (size_t i = 0; i < sizeof r.codeDeblocage; ++i) p[i] = 0;
}

CK_RV premiereCarte(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID* pSlot) {
    CK_ULONG n = 0;
    CK_RV rv = p11->C_GetSlotList(CK_FALSE, nullptr, &n);
    if (rv != CKR_OK) return rv;
    if (n == 0) return CKR_TS_AUCUN_LECTEUR;
    Tas<CK_SLOT_ID> slots;
    rv = slotsAvecJeton(p11, slots, n, &n);
    if (rv != CKR_OK) return rv;
    if (n == 0) return CKR_TS_AUCUNE_CARTE;
    *pSlot = slots.bloc[0];
    return CKR_OK;
}

CK_RV etatConnexion(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pSession) {
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info;
    return etat(p11, false, &slot, pSession, &info);
}

// The caller sets *pPrecedente to CK_INVALID_HANDLE before the first call, then passes the same
// variable each time; it holds the session left open for the next call to close.
CK_RV etatConnexionEtFermeture(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pPrecedente) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = etatConnexion(p11, &session);
    CK_SESSION_INFO info;
    p11->C_GetSessionInfo(session, &info);
    if (*pPrecedente != CK_INVALID_HANDLE) {
        p11->C_GetSessionInfo(*pPrecedente, &info);
        p11->C_CloseSession(*pPrecedente);
    }
    *pPrecedente = session;
    return rv;
}

CK_RV etatConnexionEtFermetureSimple(CK_FUNCTION_LIST_PTR p11, CK_SESSION_HANDLE* pPrecedente) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = etatConnexion(p11, &session);
    // The previous session is closed only after the new one is opened. Closing a token's last
    // session logs the user out, so the reverse order could lose the login between two calls.
    if (*pPrecedente != CK_INVALID_HANDLE) p11->C_CloseSession(*pPrecedente);
    *pPrecedente = session;
    return rv;
}

CK_RV assistant(CK_FUNCTION_LIST_PTR p11, const Reponses& r, bool ecriture, CK_SESSION_HANDLE* pSession) {
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info;
    CK_RV rv = etat(p11, ecriture, &slot, pSession, &info);
    if (rv == CKR_OK) return CKR_TS_AUTHENTIFIE;
    if (rv != CKR_TS_AUTHENTIFICATION_REQUISE) return rv;
    return saisieEtLogin(p11, r, slot, *pSession, false, nullptr);
}

CK_RV saisieCode(CK_FUNCTION_LIST_PTR p11, const Reponses& r) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = premiereCarte(p11, &slot);
    if (rv != CKR_OK) return rv;
    // Closing all the sessions also logs the user out, so the C_Login at the end is a real one and
    // does not meet an earlier login.
    rv = p11->C_CloseAllSessions(slot);
    if (rv != CKR_OK) return rv;
    CK_SESSION_HANDLE session = 0;
    rv = ouvre(p11, slot, false, &session);
    if (rv != CKR_OK) return rv;
    CK_TOKEN_INFO info;
    rv = p11->C_GetTokenInfo(slot, &info);  // serial number
    if (rv != CKR_OK) return rv;
    return saisieEtLogin(p11, r, slot, session, false, nullptr);
}

CK_RV recyclage(CK_FUNCTION_LIST_PTR p11, const Reponses& r) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = premiereCarte(p11, &slot);
    if (rv != CKR_OK) return rv;
    rv = p11->C_CloseAllSessions(slot);
    if (rv != CKR_OK) return rv;
    CK_SESSION_HANDLE session = 0;
    // The session must be read-write: Cryptoki refuses an SO login while a read-only session is
    // open on the token, and C_InitPIN needs a read-write SO session.
    rv = ouvre(p11, slot, true, &session);
    if (rv != CKR_OK) return rv;
    CK_TOKEN_INFO info;
    rv = p11->C_GetTokenInfo(slot, &info);  // counters of the unblocking code
    if (rv != CKR_OK) return rv;
    rv = p11->C_Login(session, CKU_SO, code(r.codeDeblocage), longueur(r.codeDeblocage));
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) return rv;
    rv = p11->C_InitPIN(session, code(r.codePorteur), longueur(r.codePorteur));
    if (rv != CKR_OK) return rv;
    p11->C_Logout(session);
    return CKR_OK;
}

CK_RV lecture(CK_FUNCTION_LIST_PTR p11, const Reponses& r, CK_ULONG* pLongueur) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_ATTRIBUTE valeur = {CKA_VALUE, nullptr, 0};
    CK_RV rv = assistant(p11, r, false, &session);
    if (rv == CKR_TS_AUTHENTIFIE) {
        CK_OBJECT_HANDLE objet = 0;
        rv = cherche(p11, session, &objet);
        if (rv == CKR_OK) rv = litValeur(p11, session, objet, &valeur);
    }
    p11->C_CloseSession(session);
    *pLongueur = valeur.ulValueLen;
    std::free(valeur.pValue);
    return rv;
}

CK_RV modification(CK_FUNCTION_LIST_PTR p11, const Reponses& r) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_ATTRIBUTE valeur = {CKA_VALUE, nullptr, 0};
    CK_RV rv = assistant(p11, r, true, &session);
    if (rv == CKR_TS_AUTHENTIFIE) {
        CK_OBJECT_HANDLE objet = 0;
        rv = cherche(p11, session, &objet);
        CK_BBOOL modifiable = CK_FALSE;
        CK_ATTRIBUTE attribut = {CKA_MODIFIABLE, &modifiable, sizeof modifiable};
        if (rv == CKR_OK) rv = p11->C_GetAttributeValue(session, objet, &attribut, 1);
        if (rv == CKR_OK && modifiable == CK_FALSE) rv = CKR_TS_OBJET_NON_MODIFIABLE;
        if (rv == CKR_OK) rv = litValeur(p11, session, objet, &valeur);
        if (rv == CKR_OK) {
            CK_ATTRIBUTE nouvelle = {CKA_VALUE, const_cast<CK_BYTE*>(r.nouvelleValeur), r.longueurNouvelleValeur};
            rv = p11->C_SetAttributeValue(session, objet, &nouvelle, 1);
        }
        if (rv == CKR_OK) rv = litValeur(p11, session, objet, &valeur);
        if (rv == CKR_OK && (valeur.ulValueLen != r.longueurNouvelleValeur ||
                             std::memcmp(valeur.pValue, r.nouvelleValeur, valeur.ulValueLen) != 0))
            rv = CKR_DATA_INVALID;
    }
    p11->C_CloseSession(session);
    std::free(valeur.pValue);
    return rv;
}

CK_RV apresRetrait(CK_FUNCTION_LIST_PTR p11, const Reponses& r, bool lecteur, Geste geste, void* contexte) {
    // Snapshot: slots holding a token and their serial numbers.
    recompteSlots(p11);
    Tas<CK_SLOT_ID> slots;
    CK_ULONG nombre = 0;
    CK_RV rv = slotsAvecJeton(p11, slots, CAPACITE_INSTANTANE, &nombre);
    if (rv != CKR_OK) return rv;
    if (nombre == 0) return CKR_TS_AUCUNE_CARTE;
    Tas<CK_SLOT_ID> slotsInstantane;
    Tas<CK_BYTE[16]> series;
    if (!slotsInstantane.dimensionne(nombre) || !series.dimensionne(nombre)) return CKR_HOST_MEMORY;
    CK_TOKEN_INFO info;
    for (CK_ULONG i = 0; i < nombre; ++i) {
        if (p11->C_GetTokenInfo(slots.bloc[i], &info) != CKR_OK) return CKR_GENERAL_ERROR;
        slotsInstantane.bloc[i] = slots.bloc[i];
        std::memcpy(series.bloc[i], info.serialNumber, 16);
    }

    geste(contexte, true);
    // The removal, seen on the slots of the snapshot, once the module looked
    // at its readers. The bench's module drops the slot of a reader gone.
    recompteSlots(p11);
    const CK_BYTE* serie = nullptr;
    for (CK_ULONG i = 0; i < nombre && serie == nullptr; ++i) {
        CK_SLOT_INFO slot;
        rv = p11->C_GetSlotInfo(slotsInstantane.bloc[i], &slot);
        if (rv == CKR_OK && (slot.flags & CKF_TOKEN_PRESENT) == 0) {
            if (lecteur) return CKR_TS_ACTION_RETRAIT_INCOHERENTE;
            serie = series.bloc[i];
        } else if (rv == CKR_SLOT_ID_INVALID) {
            if (!lecteur) return CKR_TS_ACTION_RETRAIT_INCOHERENTE;
            serie = series.bloc[i];
        }
    }
    if (serie == nullptr) return CKR_GENERAL_ERROR;

    geste(contexte, false);
    // The card found again by its serial number, after the same count.
    recompteSlots(p11);
    CK_SLOT_ID retrouve = 0;
    bool trouve = false;
    rv = slotsAvecJeton(p11, slots, CAPACITE_INSTANTANE, &nombre);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < nombre && !trouve; ++i) {
        if (p11->C_GetTokenInfo(slots.bloc[i], &info) != CKR_OK) return CKR_GENERAL_ERROR;
        if (memeSerie(serie, info.serialNumber)) {
            retrouve = slots.bloc[i];
            trouve = true;
        }
    }
    if (!trouve) return CKR_TS_CARTE_NON_RETROUVEE;
    return saisieEtLogin(p11, r, retrouve, CK_INVALID_HANDLE, true, nullptr);
}

// The module is never unloaded, because the function list handed back points into it. For the spy,
// espion_cible must have succeeded first, otherwise its C_GetFunctionList answers
// CKR_GENERAL_ERROR.
CK_RV connecte(const char* chemin, CK_FUNCTION_LIST_PTR* ppListe) {
    void* module = dlopen(chemin, RTLD_NOW);
    if (module == nullptr) return CKR_GENERAL_ERROR;
    void* symbole = dlsym(module, "C_GetFunctionList");
    if (symbole == nullptr) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList fonction = nullptr;
    // dlsym returns a data pointer; copying its bytes avoids a direct cast to a function pointer,
    // which the C++ standard does not guarantee.
    std::memcpy(&fonction, &symbole, sizeof fonction);
    return fonction(ppListe);
}

CK_RV initialise(CK_FUNCTION_LIST_PTR p11) {
    CK_RV rv = p11->C_Initialize(nullptr);
    // Cryptoki is initialised once per process, so a module already initialised by other code in
    // the process counts as ready.
    return rv == CKR_CRYPTOKI_ALREADY_INITIALIZED ? CKR_OK : rv;
}

}  // namespace banc
