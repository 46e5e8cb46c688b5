// libFuzzer target: one native operation, run through the library's own
// runner (the native methods' exact path), against a Cryptoki function list of its own whose every answer and output
// the input decides: results, counts, flags, states, handles, value lengths,
// including answers no conforming module gives (a count larger than the room
// given, a value longer than its buffer). The user's answers come from the
// input too. When the input runs out, every call fails and every prompt gives
// up, so that each run ends.
//
// Besides what the sanitizers see, a run fails (traps) when a text handed to
// the controller is released without being wiped over its whole length, or
// is never released; and when a call made from inside a prompt (at some
// prompts, as the input decides) is not refused at once, without a module
// call and with the context unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tsnative.h"

namespace {

// ---- The input ----
const uint8_t* g_octets = nullptr;
size_t g_reste = 0;

bool epuise() { return g_reste == 0; }

uint8_t octet() {
    if (g_reste == 0) return 0;
    --g_reste;
    return *g_octets++;
}

CK_ULONG entier32() {
    CK_ULONG v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | octet();
    return v;
}

// A result: mostly success, else one of the answers the procedures meet.
constexpr CK_RV RESULTATS[] = {
    CKR_SLOT_ID_INVALID,        CKR_DEVICE_ERROR,       CKR_DEVICE_REMOVED,     CKR_TOKEN_NOT_PRESENT,
    CKR_TOKEN_NOT_RECOGNIZED,   CKR_SESSION_CLOSED,     CKR_SESSION_HANDLE_INVALID, CKR_GENERAL_ERROR,
    CKR_FUNCTION_FAILED,        CKR_HOST_MEMORY,        CKR_DEVICE_MEMORY,      CKR_SESSION_COUNT,
    CKR_BUFFER_TOO_SMALL,       CKR_USER_ALREADY_LOGGED_IN, CKR_PIN_INCORRECT,  CKR_PIN_INVALID,
    CKR_PIN_LEN_RANGE,          CKR_PIN_LOCKED,         CKR_ATTRIBUTE_READ_ONLY, CKR_ATTRIBUTE_SENSITIVE,
    CKR_CRYPTOKI_NOT_INITIALIZED, CKR_USER_NOT_LOGGED_IN, CKR_OPERATION_ACTIVE, CKR_ARGUMENTS_BAD,
};
// Every Cryptoki call of the list asks for its result here: a count of them.
unsigned long g_appelsModule = 0;

CK_RV resultat() {
    ++g_appelsModule;
    if (epuise()) return CKR_GENERAL_ERROR;
    uint8_t b = octet();
    if (b < 144) return CKR_OK;
    return RESULTATS[b % (sizeof RESULTATS / sizeof RESULTATS[0])];
}

// Three serial numbers, so that the removal procedure can find its card again.
void numeroSerie(CK_UTF8CHAR* serie) {
    static const char* const series[] = {"CARTE-A         ", "CARTE-B         ", "CARTE-C         "};
    uint8_t b = octet();
    if (b < 240) {
        std::memcpy(serie, series[b % 3], 16);
    } else {
        for (int i = 0; i < 16; ++i) serie[i] = octet();
    }
}

// ---- The fuzz-driven Cryptoki ----
CK_RV C_GetSlotList(CK_BBOOL, CK_SLOT_ID_PTR liste, CK_ULONG_PTR pCompte) {
    CK_RV rv = resultat();
    if (rv == CKR_BUFFER_TOO_SMALL) {
        *pCompte = octet();
        return rv;
    }
    if (rv != CKR_OK) return rv;
    CK_ULONG n = octet() % 24;
    if (liste == nullptr) {
        *pCompte = n;
        return CKR_OK;
    }
    // Honest: too little room is CKR_BUFFER_TOO_SMALL. Otherwise the list
    // only holds what fits, and the count may say more.
    if (n > *pCompte && octet() < 128) {
        *pCompte = n;
        return CKR_BUFFER_TOO_SMALL;
    }
    CK_ULONG ecrits = n < *pCompte ? n : *pCompte;
    for (CK_ULONG i = 0; i < ecrits; ++i) liste[i] = octet() % 4;
    *pCompte = n;
    return CKR_OK;
}

CK_RV C_GetSlotInfo(CK_SLOT_ID, CK_SLOT_INFO_PTR info) {
    CK_RV rv = resultat();
    std::memset(info, 0, sizeof *info);
    info->flags = octet();
    return rv;
}

CK_RV C_GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR info) {
    CK_RV rv = resultat();
    // A failing module may leave anything behind.
    if (rv != CKR_OK && octet() < 200) return rv;
    std::memset(info, 0, sizeof *info);
    numeroSerie(info->serialNumber);
    info->flags = entier32();
    info->ulMinPinLen = octet() % 12;
    info->ulMaxPinLen = octet() % 24;
    return rv;
}

CK_RV C_OpenSession(CK_SLOT_ID, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY, CK_SESSION_HANDLE_PTR phSession) {
    CK_RV rv = resultat();
    // Small handles, so that they come back again and again.
    if (rv == CKR_OK || octet() >= 240) *phSession = octet() % 8;
    return rv;
}

CK_RV C_CloseSession(CK_SESSION_HANDLE) { return resultat(); }
CK_RV C_CloseAllSessions(CK_SLOT_ID) { return resultat(); }

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR info) {
    CK_RV rv = resultat();
    if (rv != CKR_OK && octet() < 200) return rv;
    std::memset(info, 0, sizeof *info);
    info->slotID = octet() % 4;
    info->state = octet() % 6;
    info->flags = octet();
    return rv;
}

CK_RV C_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR code, CK_ULONG longueur) {
    // The module reads the PIN it is given, every byte of it.
    volatile CK_UTF8CHAR somme = 0;
    for (CK_ULONG i = 0; i < longueur; ++i) somme = static_cast<CK_UTF8CHAR>(somme + code[i]);
    return resultat();
}
CK_RV C_Logout(CK_SESSION_HANDLE) { return resultat(); }
CK_RV C_InitPIN(CK_SESSION_HANDLE, CK_UTF8CHAR_PTR code, CK_ULONG longueur) {
    volatile CK_UTF8CHAR somme = 0;
    for (CK_ULONG i = 0; i < longueur; ++i) somme = static_cast<CK_UTF8CHAR>(somme + code[i]);
    return resultat();
}

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return resultat(); }

CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR objets, CK_ULONG max, CK_ULONG_PTR pNombre) {
    CK_RV rv = resultat();
    if (rv != CKR_OK) return rv;
    CK_ULONG n = octet() % 4;  // may say more than the max it was given
    for (CK_ULONG i = 0; i < n && i < max; ++i) objets[i] = octet() % 3;
    *pNombre = n;
    return CKR_OK;
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE) { return resultat(); }

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR modele, CK_ULONG n) {
    CK_RV rv = resultat();
    if (rv != CKR_OK) {
        if (n > 0 && octet() >= 200) modele[0].ulValueLen = CK_UNAVAILABLE_INFORMATION;
        return rv;
    }
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_ULONG longueur = octet();
        if (longueur == 0xFF) longueur = CK_UNAVAILABLE_INFORMATION;
        if (modele[i].pValue == nullptr) {
            modele[i].ulValueLen = longueur;
            continue;
        }
        CK_ULONG place = modele[i].ulValueLen;
        if (longueur > place && octet() < 128) {
            modele[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
            continue;
        }
        CK_BYTE* valeur = static_cast<CK_BYTE*>(modele[i].pValue);
        for (CK_ULONG j = 0; j < longueur && j < place; ++j) valeur[j] = octet();
        modele[i].ulValueLen = longueur;  // may say more than the room given
    }
    return rv;
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR modele, CK_ULONG n) {
    volatile CK_BYTE somme = 0;
    for (CK_ULONG i = 0; i < n; ++i) {
        const CK_BYTE* v = static_cast<const CK_BYTE*>(modele[i].pValue);
        for (CK_ULONG j = 0; v != nullptr && j < modele[i].ulValueLen; ++j) somme = static_cast<CK_BYTE>(somme + v[j]);
    }
    return resultat();
}

CK_FUNCTION_LIST fonctions() {
    CK_FUNCTION_LIST liste;
    std::memset(&liste, 0, sizeof liste);
    liste.version = {2, 40};
    liste.C_GetSlotList = C_GetSlotList;
    liste.C_GetSlotInfo = C_GetSlotInfo;
    liste.C_GetTokenInfo = C_GetTokenInfo;
    liste.C_OpenSession = C_OpenSession;
    liste.C_CloseSession = C_CloseSession;
    liste.C_CloseAllSessions = C_CloseAllSessions;
    liste.C_GetSessionInfo = C_GetSessionInfo;
    liste.C_Login = C_Login;
    liste.C_Logout = C_Logout;
    liste.C_InitPIN = C_InitPIN;
    liste.C_FindObjectsInit = C_FindObjectsInit;
    liste.C_FindObjects = C_FindObjects;
    liste.C_FindObjectsFinal = C_FindObjectsFinal;
    liste.C_GetAttributeValue = C_GetAttributeValue;
    liste.C_SetAttributeValue = C_SetAttributeValue;
    return liste;
}
CK_FUNCTION_LIST g_liste = fonctions();

// ---- Texts handed to the controller, and their release ----
struct Texte {
    void* bloc;
    size_t longueur;
    bool libere;
};
std::vector<Texte> g_textes;

void avantLiberation(void* bloc, size_t) {
    for (Texte& t : g_textes) {
        if (t.bloc != bloc || t.libere) continue;
        t.libere = true;
        const unsigned char* p = static_cast<const unsigned char*>(bloc);
        for (size_t i = 0; i < t.longueur; ++i)
            if (p[i] != 0) __builtin_trap();  // a secret released without being wiped
        return;
    }
}
const CrochetsAllocationNative CROCHETS = {nullptr, avantLiberation};

// A text typed by the user: none, or up to 20 non-zero bytes.
char* texte() {
    uint8_t n = octet();
    if (n >= 240) return nullptr;
    n %= 21;
    char* t = static_cast<char*>(alloueNatif(n + 1u));
    if (t == nullptr) return nullptr;
    for (uint8_t i = 0; i < n; ++i) {
        uint8_t c = octet();
        t[i] = static_cast<char>(c == 0 ? 'x' : c);
    }
    t[n] = 0;
    g_textes.push_back({t, n, false});
    return t;
}

void imbriquePeutEtre();

int reponse() {
    imbriquePeutEtre();
    if (epuise()) return -1;
    static constexpr int reponses[] = {0, 1, 2, 3, -1, 4, 0, 1};
    return reponses[octet() % 8];
}

// Java reads every byte it is handed.
void litValeur(const CK_BYTE* valeur, CK_ULONG longueur) {
    volatile CK_BYTE somme = 0;
    for (CK_ULONG i = 0; i < longueur; ++i) somme = static_cast<CK_BYTE>(somme + valeur[i]);
}

int demandeSimple() { return reponse(); }
int demandeCode(CK_ULONG, CK_ULONG, char** ppCode, const CK_BYTE* numeroSerie) {
    litValeur(numeroSerie, TAILLE_NUMERO_SERIE);
    int r = reponse();
    *ppCode = texte();
    return r;
}
int demandeRecyclage(CK_ULONG, CK_ULONG, CK_ULONG, char** ppDeblocage, char** ppNouveau, char** ppConfirmation,
                     const CK_BYTE* numeroSerie) {
    litValeur(numeroSerie, TAILLE_NUMERO_SERIE);
    int r = reponse();
    *ppDeblocage = texte();
    *ppNouveau = texte();
    // Often the same new PIN twice, so that the procedure goes on.
    if (*ppNouveau != nullptr && octet() < 192) {
        size_t n = std::strlen(*ppNouveau);
        char* t = static_cast<char*>(alloueNatif(n + 1));
        if (t != nullptr) {
            std::memcpy(t, *ppNouveau, n + 1);
            g_textes.push_back({t, n, false});
        }
        *ppConfirmation = t;
    } else {
        *ppConfirmation = texte();
    }
    return r;
}
int demandeAction(int, const CK_BYTE* numeroSerie) {
    if (numeroSerie != nullptr) litValeur(numeroSerie, TAILLE_NUMERO_SERIE);
    return reponse();
}
void alerte() { imbriquePeutEtre(); }
int demandeModification(const CK_BYTE* valeur, CK_ULONG longueur, CK_BYTE** ppNouvelle, CK_ULONG* pLongueur) {
    litValeur(valeur, longueur);
    int r = reponse();
    uint8_t n = octet();
    if (n >= 240) {
        *ppNouvelle = nullptr;
        *pLongueur = 0;
        return r;
    }
    n %= 40;
    CK_BYTE* v = static_cast<CK_BYTE*>(alloueNatif(n));
    if (v != nullptr)
        for (uint8_t i = 0; i < n; ++i) v[i] = octet();
    *ppNouvelle = v;
    *pLongueur = v != nullptr ? n : 0;
    return r;
}

// The prompts, where the native layer installs its trampolines; the runner
// copies only those its operation uses, as for the library.
constexpr RappelsTS RAPPELS = {demandeSimple,    demandeSimple, demandeSimple, demandeCode,
                               demandeRecyclage, demandeAction, alerte,        demandeModification};

CK_FUNCTION_LIST_PTR g_pListe = &g_liste;
ContexteTS g_contexte;
ContexteTS* g_pContexte = &g_contexte;
const CadreOperation CADRE = {&g_pListe, &g_pContexte, &RAPPELS, nullptr, nullptr, nullptr};

// At some prompts (where the input left a multiple of 5 bytes: none is
// consumed, so the corpus keeps its meaning), a prompt calls back into the
// library with every operation.
void imbriquePeutEtre() {
    if (g_reste % 5 != 0) return;
    static ContexteTS avant;
    std::memcpy(&avant, &g_contexte, sizeof avant);
    const unsigned long appels = g_appelsModule;
    for (unsigned i = 0; i < NB_OPERATIONS; ++i) {
        ValeurOperation valeur = {nullptr, 0};
        if (executeOperation(static_cast<OperationCarte>(i), CADRE, &valeur) != CKR_TS_OPERATION_EN_COURS ||
            valeur.octets != nullptr)
            __builtin_trap();  // a nested call let through
    }
    if (g_appelsModule != appels || std::memcmp(&avant, &g_contexte, sizeof avant) != 0)
        __builtin_trap();  // a refused call touched the module or the context
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* donnees, size_t taille) {
    if (taille == 0) return 0;
    g_octets = donnees;
    g_reste = taille;
    g_textes.clear();
    installeCrochetsAllocationNative(&CROCHETS);
    // A fresh module for each input: nothing remembered from the last one.
    oublieModule();

    const OperationCarte operation = static_cast<OperationCarte>(octet() % NB_OPERATIONS);
    std::memset(&g_contexte, 0, sizeof g_contexte);
    std::memcpy(g_contexte.nomApplication, NOM_APPLICATION, sizeof NOM_APPLICATION);
    ValeurOperation valeur = {nullptr, 0};
    CK_RV rv = executeOperation(operation, CADRE, &valeur);
    // As the native layer hands the value to Java.
    if (rv == CKR_OK && valeur.octets != nullptr) litValeur(valeur.octets, valeur.longueur);
    libereNatif(valeur.octets);

    for (const Texte& t : g_textes)
        if (!t.libere) __builtin_trap();  // a text the controller never released
    installeCrochetsAllocationNative(nullptr);
    return 0;
}
