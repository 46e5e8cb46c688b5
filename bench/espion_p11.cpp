// A Cryptoki module that forwards every call to a real one and records which
// function was called and what it answered. The benchmark loads the library
// and the bare sequences on it, once each per procedure, to check that both
// make the same calls in the same order; it is never on a timed path.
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

// Every entry of the list but C_GetFunctionList: a call the bare sequences do
// not make is seen, whichever it is.
#define FONCTIONS_ESPIONNEES(X) \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetSlotList) X(C_GetSlotInfo) X(C_GetTokenInfo) \
    X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN) X(C_OpenSession) \
    X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_GetOperationState) X(C_SetOperationState) \
    X(C_Login) X(C_Logout) X(C_CreateObject) X(C_CopyObject) X(C_DestroyObject) X(C_GetObjectSize) \
    X(C_GetAttributeValue) X(C_SetAttributeValue) X(C_FindObjectsInit) X(C_FindObjects) X(C_FindObjectsFinal) \
    X(C_EncryptInit) X(C_Encrypt) X(C_EncryptUpdate) X(C_EncryptFinal) X(C_DecryptInit) X(C_Decrypt) \
    X(C_DecryptUpdate) X(C_DecryptFinal) X(C_DigestInit) X(C_Digest) X(C_DigestUpdate) X(C_DigestKey) \
    X(C_DigestFinal) X(C_SignInit) X(C_Sign) X(C_SignUpdate) X(C_SignFinal) X(C_SignRecoverInit) \
    X(C_SignRecover) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal) X(C_VerifyRecoverInit) \
    X(C_VerifyRecover) X(C_DigestEncryptUpdate) X(C_DecryptDigestUpdate) X(C_SignEncryptUpdate) \
    X(C_DecryptVerifyUpdate) X(C_GenerateKey) X(C_GenerateKeyPair) X(C_WrapKey) X(C_UnwrapKey) X(C_DeriveKey) \
    X(C_SeedRandom) X(C_GenerateRandom) X(C_GetFunctionStatus) X(C_CancelFunction) X(C_WaitForSlotEvent)

#define NOM_ESPIONNE(nom) #nom,
const char* const g_noms[] = {FONCTIONS_ESPIONNEES(NOM_ESPIONNE)};
#define RANG_ESPIONNE(nom) RANG_##nom,
enum Rang { FONCTIONS_ESPIONNEES(RANG_ESPIONNE) NB_RANGS };
constexpr int NB_NOMS = sizeof g_noms / sizeof g_noms[0];
static_assert(NB_NOMS == NB_RANGS, "one name per entry");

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

// An entry the real module leaves null stays null.
#define ESPIONNE(nom) \
    if (g_reel->nom != nullptr) g_liste.nom = &Espion<&CK_FUNCTION_LIST::nom, RANG_##nom>::appel;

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
    FONCTIONS_ESPIONNEES(ESPIONNE)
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
