// Loading of the Cryptoki module on Windows: LoadLibraryW on the UTF-16 path
// as Java holds it. (LoadLibraryA would read the bytes in the ANSI code page,
// so that any path outside ASCII, a user folder with an accented name, would
// name another file.)
#include <windows.h>

#include <cstdio>

#include "chargement/chargement_module.h"

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "Windows wide characters are UTF-16 units");

CK_RV chargeModule(const uint16_t* chemin, size_t n, PoigneeModule* pModule, RaisonChargement* raison) {
    *pModule = nullptr;
    if (n > SIZE_MAX / sizeof(wchar_t) - 1) return CKR_HOST_MEMORY;
    wchar_t* nomFichier = static_cast<wchar_t*>(alloueNatif((n + 1) * sizeof(wchar_t)));
    if (nomFichier == nullptr) return CKR_HOST_MEMORY;
    char affiche[TAILLE_RAISON_CHARGEMENT / 2];
    cheminEnAscii(chemin, n, affiche, sizeof affiche);
    CK_RV rv = CKR_OK;
    bool nul = false;
    for (size_t i = 0; i < n; ++i) {
        nul = nul || chemin[i] == 0;
        nomFichier[i] = static_cast<wchar_t>(chemin[i]);
    }
    nomFichier[n] = L'\0';
    if (nul) {
        // The name would stop at it, and name another file.
        ecritRaison(raison, affiche, ": chemin invalide (caractere nul)");
        rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
    } else {
        HMODULE module = LoadLibraryW(nomFichier);
        if (module == nullptr) {
            const DWORD erreur = GetLastError();
            char message[TAILLE_RAISON_CHARGEMENT / 2] = "";
            const DWORD longueur =
                FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, erreur, 0, message,
                               static_cast<DWORD>(sizeof message), nullptr);
            DWORD fin = longueur;
            while (fin > 0 && (message[fin - 1] == '\r' || message[fin - 1] == '\n' || message[fin - 1] == ' '))
                message[--fin] = '\0';
            char texte[TAILLE_RAISON_CHARGEMENT];
            std::snprintf(texte, sizeof texte, ": %s (erreur %lu)", longueur != 0 ? message : "LoadLibraryW a echoue",
                          static_cast<unsigned long>(erreur));
            ecritRaison(raison, affiche, texte);
            rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
        }
        *pModule = module;
    }
    libereNatif(nomFichier);
    return rv;
}

CK_C_GetFunctionList chercheGetFunctionList(PoigneeModule module) {
    FARPROC symbole = GetProcAddress(static_cast<HMODULE>(module), "C_GetFunctionList");
    // Through the generic function pointer type, which any function pointer converts to and from.
    return reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void (*)()>(symbole));
}
