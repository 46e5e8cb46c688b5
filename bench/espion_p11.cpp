// A Cryptoki module that forwards every call to a real one and records, for
// the functions the library uses, which was called and what it answered. The
// benchmark loads the library and the bare sequences on it, once each per
// procedure, to check that both make the same calls in the same order; it is
// never on a timed path.
//
// The real module is named by espion_cible before anything binds the spy.
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <cstring>

#define ESPION_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

CK_FUNCTION_LIST_PTR g_reel = nullptr;
CK_FUNCTION_LIST g_liste;

// Room for the removal procedures with 512 readers (about three calls a slot).
constexpr int TAILLE_JOURNAL = 1 << 14;
struct Note {
    int fonction;
    CK_RV rv;
};
Note g_journal[TAILLE_JOURNAL];
int g_taille = 0;

const char* const g_noms[] = {
    "C_Initialize",      "C_Finalize",        "C_GetSlotList",      "C_GetSlotInfo",     "C_GetTokenInfo",
    "C_OpenSession",     "C_CloseSession",    "C_CloseAllSessions", "C_GetSessionInfo",  "C_Login",
    "C_Logout",          "C_InitPIN",         "C_FindObjectsInit",  "C_FindObjects",     "C_FindObjectsFinal",
    "C_GetAttributeValue", "C_SetAttributeValue", "C_GetInfo",
};
constexpr int NB_NOMS = sizeof g_noms / sizeof g_noms[0];

void note(int fonction, CK_RV rv) {
    if (g_taille < TAILLE_JOURNAL) g_journal[g_taille++] = Note{fonction, rv};
}

template <auto Membre, int Id, typename T = decltype(Membre)>
struct Espion;

template <auto Membre, int Id, typename... A>
struct Espion<Membre, Id, CK_RV (*CK_FUNCTION_LIST::*)(A...)> {
    static CK_RV appel(A... a) {
        CK_RV rv = (g_reel->*Membre)(a...);
        note(Id, rv);
        return rv;
    }
};

#define ESPIONNE(nom, id) g_liste.nom = &Espion<&CK_FUNCTION_LIST::nom, id>::appel

CK_RV lieReel(const char* chemin) {
    void* module = dlopen(chemin, RTLD_NOW);
    if (module == nullptr) return CKR_GENERAL_ERROR;
    void* symbole = dlsym(module, "C_GetFunctionList");
    if (symbole == nullptr) return CKR_GENERAL_ERROR;
    CK_C_GetFunctionList fonction = nullptr;
    std::memcpy(&fonction, &symbole, sizeof fonction);
    CK_RV rv = fonction(&g_reel);
    if (rv != CKR_OK) return rv;

    g_liste = *g_reel;
    ESPIONNE(C_Initialize, 0);
    ESPIONNE(C_Finalize, 1);
    ESPIONNE(C_GetSlotList, 2);
    ESPIONNE(C_GetSlotInfo, 3);
    ESPIONNE(C_GetTokenInfo, 4);
    ESPIONNE(C_OpenSession, 5);
    ESPIONNE(C_CloseSession, 6);
    ESPIONNE(C_CloseAllSessions, 7);
    ESPIONNE(C_GetSessionInfo, 8);
    ESPIONNE(C_Login, 9);
    ESPIONNE(C_Logout, 10);
    ESPIONNE(C_InitPIN, 11);
    ESPIONNE(C_FindObjectsInit, 12);
    ESPIONNE(C_FindObjects, 13);
    ESPIONNE(C_FindObjectsFinal, 14);
    ESPIONNE(C_GetAttributeValue, 15);
    ESPIONNE(C_SetAttributeValue, 16);
    ESPIONNE(C_GetInfo, 17);
    return CKR_OK;
}

}  // namespace

// The module the spy forwards to; 0 when it is bound.
ESPION_EXPORT CK_RV espion_cible(const char* chemin) { return lieReel(chemin); }

ESPION_EXPORT void espion_efface() { g_taille = 0; }

ESPION_EXPORT int espion_taille() { return g_taille; }

// Entry i: the function's name and its answer; 0 when there is no such entry.
ESPION_EXPORT int espion_entree(int i, const char** pNom, CK_RV* pRv) {
    if (i < 0 || i >= g_taille) return 0;
    int f = g_journal[i].fonction;
    *pNom = f >= 0 && f < NB_NOMS ? g_noms[f] : "?";
    *pRv = g_journal[i].rv;
    return 1;
}

ESPION_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppListe) {
    if (ppListe == nullptr) return CKR_ARGUMENTS_BAD;
    if (g_reel == nullptr) return CKR_GENERAL_ERROR;
    *ppListe = &g_liste;
    return CKR_OK;
}
