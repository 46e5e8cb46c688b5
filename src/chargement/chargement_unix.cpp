// Loading of the Cryptoki module on Linux: dlopen with RTLD_NOW on the path
// made standard UTF-8, the file names' encoding under every UTF-8 locale.
// (The modified UTF-8 of GetStringUTFChars is no file name: it writes a
// character outside the Basic Multilingual Plane as two 3-byte halves.)
#include <dlfcn.h>

#include <cstring>

#include "chargement/chargement_module.h"

namespace {

bool estDemiHaut(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool estDemiBas(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// UTF-16 to UTF-8 into `sortie` (3 bytes per unit at most, plus the
// terminator). False for what names no file: an unpaired surrogate, or
// U+0000, which would cut the path short and name another file.
bool versUtf8(const uint16_t* u, size_t n, char* sortie) {
    unsigned char* o = reinterpret_cast<unsigned char*>(sortie);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = u[i];
        if (c == 0 || estDemiBas(u[i])) return false;
        if (estDemiHaut(u[i])) {
            if (i + 1 >= n || !estDemiBas(u[i + 1])) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
        }
        if (c < 0x80) {
            *o++ = static_cast<unsigned char>(c);
        } else if (c < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *o++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xF0 | (c >> 18));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
        }
    }
    *o = '\0';
    return true;
}

}  // namespace

CK_RV chargeModule(const uint16_t* chemin, size_t n, PoigneeModule* pModule, RaisonChargement* raison) {
    *pModule = nullptr;
    if (n > (SIZE_MAX - 1) / 3) return CKR_HOST_MEMORY;
    char* nomFichier = static_cast<char*>(alloueNatif(3 * n + 1));
    if (nomFichier == nullptr) return CKR_HOST_MEMORY;
    CK_RV rv = CKR_OK;
    if (!versUtf8(chemin, n, nomFichier)) {
        char affiche[TAILLE_RAISON_CHARGEMENT];
        cheminEnAscii(chemin, n, affiche, sizeof affiche);
        ecritRaison(raison, affiche, ": chemin invalide (caractere nul ou UTF-16 mal forme)");
        rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
    } else {
        *pModule = dlopen(nomFichier, RTLD_NOW);
        if (*pModule == nullptr) {
            const char* message = dlerror();
            ecritRaison(raison, message != nullptr ? message : "dlopen a echoue", "");
            rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
        }
    }
    libereNatif(nomFichier);
    return rv;
}

CK_C_GetFunctionList chercheGetFunctionList(PoigneeModule module) {
    void* symbole = dlsym(module, "C_GetFunctionList");
    CK_C_GetFunctionList fonction = nullptr;
    static_assert(sizeof fonction == sizeof symbole, "dlsym gives function addresses as data pointers");
    std::memcpy(&fonction, &symbole, sizeof fonction);
    return fonction;
}
