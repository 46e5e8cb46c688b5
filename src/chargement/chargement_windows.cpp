// Loading of the Cryptoki module on Windows: LoadLibraryExW on the UTF-16 path
// as Java holds it. (LoadLibraryA would read the bytes in the ANSI code page,
// so that any path outside ASCII, a user folder with an accented name, would
// name another file.)
//
// The module is always loaded by its full path, in the loader's safe search
// (LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS): the
// DLLs it imports are found beside it, in the application's folder and in the
// system folder, never in the current folder or along PATH, where anyone who
// can write there would have a DLL of theirs loaded, its start-up code run in
// the JVM. The default search order of LoadLibraryW does both: it looks for a
// bare name in the current folder, and for a module's imports there too, while
// it skips the module's own folder, so a module with helper DLLs beside it
// would not even load. So:
//  - a path with a folder (or a drive), relative or not, is made a full path
//    (GetFullPathNameW, against the current folder: the one the caller meant);
//  - a bare name ("cryptoki-carte.dll") is the module of that name installed
//    in the system folder, where a module's installer puts it; nowhere else.
// These flags need Windows 8 or later (Windows 7 with KB2533623); without
// them the loader answers ERROR_INVALID_PARAMETER, logged as any failure.
#include <windows.h>

#include <cstdio>

#include "chargement/chargement_module.h"

static_assert(sizeof(wchar_t) == sizeof(uint16_t), "Windows wide characters are UTF-16 units");

namespace {

constexpr DWORD RECHERCHE_SURE = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// No folder and no drive: a name for the loader to look for.
bool estNomNu(const wchar_t* nom) {
    for (const wchar_t* p = nom; *p != L'\0'; ++p)
        if (*p == L'\\' || *p == L'/' || *p == L':') return false;
    return true;
}

// The full path of the module named `nom`, on the native heap (the caller
// frees it), or null with the Windows error in *erreur (ERROR_NOT_ENOUGH_MEMORY
// when no memory was left).
wchar_t* cheminComplet(const wchar_t* nom, size_t n, DWORD* erreur) {
    if (estNomNu(nom)) {
        const UINT taille = GetSystemDirectoryW(nullptr, 0);  // terminator included
        if (taille == 0 || n > SIZE_MAX / sizeof(wchar_t) - taille - 1) {
            *erreur = taille == 0 ? GetLastError() : ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        wchar_t* complet = static_cast<wchar_t*>(alloueNatif((taille + 1 + n) * sizeof(wchar_t)));
        if (complet == nullptr) {
            *erreur = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        const UINT longueur = GetSystemDirectoryW(complet, taille);
        if (longueur == 0 || longueur >= taille) {
            *erreur = longueur == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
            libereNatif(complet);
            return nullptr;
        }
        complet[longueur] = L'\\';
        for (size_t i = 0; i <= n; ++i) complet[longueur + 1 + i] = nom[i];
        return complet;
    }
    const DWORD taille = GetFullPathNameW(nom, 0, nullptr, nullptr);  // terminator included
    if (taille == 0) {
        *erreur = GetLastError();
        return nullptr;
    }
    wchar_t* complet = static_cast<wchar_t*>(alloueNatif(static_cast<size_t>(taille) * sizeof(wchar_t)));
    if (complet == nullptr) {
        *erreur = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    const DWORD longueur = GetFullPathNameW(nom, taille, complet, nullptr);
    if (longueur == 0 || longueur >= taille) {
        *erreur = longueur == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER;
        libereNatif(complet);
        return nullptr;
    }
    return complet;
}

// ": <the system's message> (erreur N)", then the file looked for when it is
// not the path as given.
void raisonWindows(RaisonChargement* raison, const char* affiche, DWORD erreur, const char* fonction,
                   const wchar_t* complet, const wchar_t* nom) {
    char message[TAILLE_RAISON_CHARGEMENT / 2] = "";
    const DWORD longueur = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, erreur, 0,
                                          message, static_cast<DWORD>(sizeof message), nullptr);
    DWORD fin = longueur;
    while (fin > 0 && (message[fin - 1] == '\r' || message[fin - 1] == '\n' || message[fin - 1] == ' '))
        message[--fin] = '\0';
    char fichier[TAILLE_RAISON_CHARGEMENT / 2] = "";
    if (complet != nullptr && wcscmp(complet, nom) != 0) {
        char ascii[TAILLE_RAISON_CHARGEMENT / 2];
        cheminEnAscii(reinterpret_cast<const uint16_t*>(complet), wcslen(complet), ascii, sizeof ascii);
        std::snprintf(fichier, sizeof fichier, " [%s]", ascii);
    }
    char texte[TAILLE_RAISON_CHARGEMENT];
    std::snprintf(texte, sizeof texte, ": %s (erreur %lu)%s", longueur != 0 ? message : fonction,
                  static_cast<unsigned long>(erreur), fichier);
    ecritRaison(raison, affiche, texte);
}

}  // namespace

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
        DWORD erreur = 0;
        wchar_t* complet = cheminComplet(nomFichier, n, &erreur);
        if (complet == nullptr && erreur == ERROR_NOT_ENOUGH_MEMORY) {
            rv = CKR_HOST_MEMORY;
        } else if (complet == nullptr) {
            raisonWindows(raison, affiche, erreur, "GetFullPathNameW a echoue", nullptr, nomFichier);
            rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
        } else {
            HMODULE module = LoadLibraryExW(complet, nullptr, RECHERCHE_SURE);
            if (module == nullptr) {
                raisonWindows(raison, affiche, GetLastError(), "LoadLibraryExW a echoue", complet, nomFichier);
                rv = CKR_TS_LIBRAIRIE_NON_CHARGEE;
            }
            *pModule = module;
            libereNatif(complet);
        }
    }
    libereNatif(nomFichier);
    return rv;
}

CK_C_GetFunctionList chercheGetFunctionList(PoigneeModule module) {
    FARPROC symbole = GetProcAddress(static_cast<HMODULE>(module), "C_GetFunctionList");
    // Through the generic function pointer type, which any function pointer converts to and from.
    return reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<void (*)()>(symbole));
}
