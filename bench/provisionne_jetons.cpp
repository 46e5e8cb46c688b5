// Initialises N tokens of a Cryptoki module that always offers a fresh one
// (SoftHSM2 lists a spare uninitialised token after the initialised ones),
// over the module's own API: C_InitToken with the SO PIN, C_InitPIN with the
// user PIN, and a CKO_DATA object labelled "KOR_DATA" holding a known value.
//
// The codes come from the environment, never from the command line, where any
// local user would read them (ps, /proc/<pid>/cmdline); the environment of a
// process is readable by its owner only. They are wiped from this program's
// memory once used, and never printed.
//
// Usage: banc_provisionne <module> <nombre>
// Environment:
//   TSNATIVE_CODE_PORTEUR     user PIN (required)
//   TSNATIVE_CODE_DEBLOCAGE   SO PIN, the unblocking code (required)
//   TSNATIVE_LABEL_JETON      token label ["TSNATIVE TEST"]; with more than one
//                             token, " 001", " 002"... is appended
//   TSNATIVE_VALEUR_KOR_DATA  value of the data object ["Donnees KOR_DATA initiales"]
// The module reads its own configuration (SOFTHSM2_CONF for SoftHSM2).
#include <p11-kit/pkcs11.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t TAILLE_CODE = 256;
constexpr size_t TAILLE_LABEL = 32;  // CK_TOKEN_INFO.label

// A code copied out of the environment, wiped when it goes out of scope.
struct Code {
    char texte[TAILLE_CODE] = {};
    CK_ULONG longueur = 0;
    ~Code() {
        volatile char* p = texte;
        for (size_t i = 0; i < sizeof texte; ++i) p[i] = 0;
    }
    CK_UTF8CHAR_PTR octets() { return reinterpret_cast<CK_UTF8CHAR_PTR>(texte); }
};

bool litCode(const char* variable, Code& code) {
    const char* valeur = std::getenv(variable);
    if (valeur == nullptr || valeur[0] == 0) {
        std::fprintf(stderr, "banc_provisionne: %s absent de l'environnement\n", variable);
        return false;
    }
    size_t n = std::strlen(valeur);
    if (n >= sizeof code.texte) {
        std::fprintf(stderr, "banc_provisionne: %s trop long\n", variable);
        return false;
    }
    std::memcpy(code.texte, valeur, n);
    code.longueur = static_cast<CK_ULONG>(n);
    return true;
}

const char* texteOuDefaut(const char* variable, const char* defaut) {
    const char* valeur = std::getenv(variable);
    return valeur != nullptr && valeur[0] != 0 ? valeur : defaut;
}

// A label as the token keeps it: 32 bytes, blank-padded.
void etiquette(CK_UTF8CHAR (&label)[TAILLE_LABEL], const char* prefixe, unsigned long numero, unsigned long nombre) {
    char texte[TAILLE_LABEL + 1];
    if (nombre > 1)
        std::snprintf(texte, sizeof texte, "%.27s %03lu", prefixe, numero);
    else
        std::snprintf(texte, sizeof texte, "%s", prefixe);
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, texte, std::strlen(texte));
}

bool echec(const char* quoi, CK_RV rv) {
    std::fprintf(stderr, "banc_provisionne: %s: 0x%lX\n", quoi, static_cast<unsigned long>(rv));
    return false;
}

// The slots holding a token, listed afresh: a module may add its next spare
// token only once one was initialised.
bool slotsAvecJeton(CK_FUNCTION_LIST_PTR p11, std::vector<CK_SLOT_ID>& slots) {
    for (int essai = 0; essai < 5; ++essai) {
        CK_ULONG n = 0;
        CK_RV rv = p11->C_GetSlotList(CK_TRUE, nullptr, &n);
        if (rv != CKR_OK) return echec("C_GetSlotList", rv);
        slots.resize(n);
        rv = p11->C_GetSlotList(CK_TRUE, slots.data(), &n);
        if (rv == CKR_BUFFER_TOO_SMALL) continue;
        if (rv != CKR_OK) return echec("C_GetSlotList", rv);
        slots.resize(n);
        return true;
    }
    return echec("C_GetSlotList", CKR_BUFFER_TOO_SMALL);
}

// The first slot whose token is not initialised yet (label null), or the one
// labelled `label`. The slots of the tokens done already are not read again:
// a module such as SoftHSM2 reads a token's files for each C_GetTokenInfo.
bool chercheSlot(CK_FUNCTION_LIST_PTR p11, const CK_UTF8CHAR* label, const std::vector<CK_SLOT_ID>& faits,
                 CK_SLOT_ID* pSlot) {
    std::vector<CK_SLOT_ID> slots;
    if (!slotsAvecJeton(p11, slots)) return false;
    for (CK_SLOT_ID slot : slots) {
        if (std::find(faits.begin(), faits.end(), slot) != faits.end()) continue;
        CK_TOKEN_INFO info;
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        bool initialise = (info.flags & CKF_TOKEN_INITIALIZED) != 0;
        if (label == nullptr ? !initialise : initialise && std::memcmp(info.label, label, TAILLE_LABEL) == 0) {
            *pSlot = slot;
            return true;
        }
    }
    return false;
}

// One token: initialised, its user PIN set, its KOR_DATA object written.
bool provisionneJeton(CK_FUNCTION_LIST_PTR p11, const CK_UTF8CHAR (&label)[TAILLE_LABEL], Code& porteur,
                      Code& deblocage, const char* valeur, std::vector<CK_SLOT_ID>& faits) {
    CK_SLOT_ID slot = 0;
    if (!chercheSlot(p11, nullptr, faits, &slot)) return echec("aucun jeton libre", CKR_TOKEN_NOT_PRESENT);
    CK_RV rv = p11->C_InitToken(slot, deblocage.octets(), deblocage.longueur, const_cast<CK_UTF8CHAR*>(label));
    if (rv != CKR_OK) return echec("C_InitToken", rv);
    // The module may have moved the token to another slot identifier.
    if (!chercheSlot(p11, label, faits, &slot)) return echec("jeton initialise introuvable", CKR_TOKEN_NOT_PRESENT);
    faits.push_back(slot);

    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return echec("C_OpenSession", rv);
    rv = p11->C_Login(session, CKU_SO, deblocage.octets(), deblocage.longueur);
    if (rv == CKR_OK) rv = p11->C_InitPIN(session, porteur.octets(), porteur.longueur);
    if (rv != CKR_OK) {
        p11->C_CloseSession(session);
        return echec("C_Login (SO) ou C_InitPIN", rv);
    }
    p11->C_Logout(session);
    rv = p11->C_Login(session, CKU_USER, porteur.octets(), porteur.longueur);
    if (rv != CKR_OK) {
        p11->C_CloseSession(session);
        return echec("C_Login", rv);
    }
    // What pkcs11-tool --write-object --type data --label KOR_DATA makes: a
    // public data object on the token.
    CK_OBJECT_CLASS classe = CKO_DATA;
    CK_BBOOL vrai = CK_TRUE;
    CK_BBOOL faux = CK_FALSE;
    char labelObjet[] = "KOR_DATA";
    CK_ATTRIBUTE modele[] = {
        {CKA_CLASS, &classe, sizeof classe},
        {CKA_TOKEN, &vrai, sizeof vrai},
        {CKA_PRIVATE, &faux, sizeof faux},
        {CKA_LABEL, labelObjet, sizeof labelObjet - 1},
        {CKA_VALUE, const_cast<char*>(valeur), static_cast<CK_ULONG>(std::strlen(valeur))},
    };
    CK_OBJECT_HANDLE objet = CK_INVALID_HANDLE;
    rv = p11->C_CreateObject(session, modele, sizeof modele / sizeof modele[0], &objet);
    p11->C_Logout(session);
    p11->C_CloseSession(session);
    if (rv != CKR_OK) return echec("C_CreateObject", rv);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <module> <nombre>\n", argv[0]);
        return 2;
    }
    char* fin = nullptr;
    unsigned long nombre = std::strtoul(argv[2], &fin, 10);
    if (fin == argv[2] || *fin != 0 || nombre == 0 || nombre > 1000) {
        std::fprintf(stderr, "banc_provisionne: nombre de jetons invalide: %s\n", argv[2]);
        return 2;
    }
    Code porteur;
    Code deblocage;
    if (!litCode("TSNATIVE_CODE_PORTEUR", porteur) || !litCode("TSNATIVE_CODE_DEBLOCAGE", deblocage)) return 2;
    const char* prefixe = texteOuDefaut("TSNATIVE_LABEL_JETON", "TSNATIVE TEST");
    const char* valeur = texteOuDefaut("TSNATIVE_VALEUR_KOR_DATA", "Donnees KOR_DATA initiales");

    void* module = dlopen(argv[1], RTLD_NOW);
    if (module == nullptr) {
        std::fprintf(stderr, "banc_provisionne: module introuvable: %s\n", dlerror());
        return 1;
    }
    void* symbole = dlsym(module, "C_GetFunctionList");
    CK_C_GetFunctionList getFunctionList = nullptr;
    static_assert(sizeof getFunctionList == sizeof symbole, "dlsym gives function addresses as data pointers");
    std::memcpy(&getFunctionList, &symbole, sizeof getFunctionList);
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    if (getFunctionList == nullptr || getFunctionList(&p11) != CKR_OK || p11 == nullptr) {
        std::fprintf(stderr, "banc_provisionne: pas de liste de fonctions\n");
        return 1;
    }
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) {
        echec("C_Initialize", rv);
        return 1;
    }

    bool ok = true;
    std::vector<CK_SLOT_ID> faits;
    for (unsigned long i = 1; ok && i <= nombre; ++i) {
        CK_UTF8CHAR label[TAILLE_LABEL];
        etiquette(label, prefixe, i, nombre);
        ok = provisionneJeton(p11, label, porteur, deblocage, valeur, faits);
    }
    p11->C_Finalize(nullptr);
    return ok ? 0 : 1;
}
