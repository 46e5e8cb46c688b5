// The library's own loading of a module (chargeModule) on Windows, against
// DLLs planted where no module or helper should be looked for: the current
// folder, which the default search order of LoadLibrary goes through. Each
// DLL says it was loaded (dll_temoin.c: an environment variable set by its
// DllMain), so a plant that was loaded, even for a moment, shows. One case
// per process (a DLL once loaded stays), in a folder of its own:
//   <case>/courant   the current folder, with the plants
//   <case>/module    a module and the helper DLL it imports, side by side
// and, for a bare name, a module installed in the system folder.
//
// Usage: chargement_plantes CAS DOSSIER_DES_DLL TRAVAIL
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "chargement/chargement_module.h"
#include "garde_fils.h"

namespace {

// Registered before main: the program must end alone.
const bool garde = (gardeFilsALaSortie(), true);

std::vector<std::string> echecs;

void verifie(bool condition, const std::string& quoi) {
    if (!condition) echecs.push_back(quoi);
}

std::wstring large(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
    return w;
}

// A Unix path of the build tree as Wine's Z: drive shows it.
std::wstring cheminWindows(const std::string& unix) {
    std::wstring w = L"Z:" + large(unix);
    for (wchar_t& c : w)
        if (c == L'/') c = L'\\';
    return w;
}

bool temoin(const char* nom) {
    char valeur[8];
    return GetEnvironmentVariableA((std::string("TSNATIVE_TEMOIN_") + nom).c_str(), valeur, sizeof valeur) != 0;
}

struct Dossiers {
    std::wstring dll, cas, courant, module;
} d;

std::string ascii(const std::wstring& w) {
    std::vector<char> a(w.size() + 1);
    cheminEnAscii(reinterpret_cast<const uint16_t*>(w.c_str()), w.size(), a.data(), a.size());
    return a.data();
}

// Copies a DLL of the build under another name; false (and a failure) if it cannot.
bool place(const wchar_t* origine, const std::wstring& destination) {
    if (CopyFileW((d.dll + L"\\" + origine).c_str(), destination.c_str(), FALSE)) return true;
    echecs.push_back("copie impossible vers " + ascii(destination) + " (erreur " + std::to_string(GetLastError()) +
                     ")");
    return false;
}

// Removes the folder and all it holds (nothing there is loaded yet).
void videDossier(const std::wstring& dossier) {
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileW((dossier + L"\\*").c_str(), &f);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring nom = f.cFileName;
            if (nom == L"." || nom == L"..") continue;
            if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                videDossier(dossier + L"\\" + nom);
            else
                DeleteFileW((dossier + L"\\" + nom).c_str());
        } while (FindNextFileW(h, &f));
        FindClose(h);
    }
    RemoveDirectoryW(dossier.c_str());
}

struct Resultat {
    CK_RV rv;
    PoigneeModule module;
    std::string raison;
};

Resultat charge(const std::wstring& chemin) {
    RaisonChargement raison{};
    Resultat r{};
    r.rv = chargeModule(reinterpret_cast<const uint16_t*>(chemin.c_str()), chemin.size(), &r.module, &raison);
    r.raison = raison.texte;
    return r;
}

void charge_avec_son_aide(const Resultat& r) {
    verifie(r.rv == CKR_OK, "le module n'est pas charge: " + r.raison);
    verifie(r.rv != CKR_OK || chercheGetFunctionList(r.module) != nullptr, "C_GetFunctionList introuvable");
    verifie(temoin("MODULE_AVEC_AIDE"), "le module n'a pas ete charge");
    verifie(temoin("AIDE_VRAIE"), "la DLL d'aide placee a cote du module n'a pas ete chargee");
}

// ---- Cases ----

// A bare name, planted in the current folder only: never loaded from there.
void nom_nu_plante() {
    if (!place(L"plante_module.dll", d.courant + L"\\cryptoki-carte.dll")) return;
    const Resultat r = charge(L"cryptoki-carte.dll");
    verifie(!temoin("PLANTE_MODULE"), "la DLL plantee dans le dossier courant a ete chargee pour un nom nu");
    verifie(r.rv == CKR_TS_LIBRAIRIE_NON_CHARGEE, "un nom absent du dossier systeme est charge");
    // The reason names the file looked for, in the system folder.
    wchar_t systeme[MAX_PATH];
    const UINT n = GetSystemDirectoryW(systeme, MAX_PATH);
    char attendu[2 * MAX_PATH];
    cheminEnAscii(reinterpret_cast<const uint16_t*>(systeme), n, attendu, sizeof attendu);
    verifie(r.raison.find(std::string(attendu) + "\\cryptoki-carte.dll") != std::string::npos,
            "la raison ne nomme pas le fichier cherche dans le dossier systeme: " + r.raison);
}

// A bare name installed in the system folder loads from there, even with a
// plant of the same name in the current folder.
void nom_nu_systeme() {
    wchar_t systeme[MAX_PATH];
    const UINT n = GetSystemDirectoryW(systeme, MAX_PATH);
    const std::wstring nom = L"tsnative-essai-systeme.dll";
    const std::wstring installe = std::wstring(systeme, n) + L"\\" + nom;
    if (!place(L"module_systeme.dll", installe) || !place(L"plante_module.dll", d.courant + L"\\" + nom)) return;
    const Resultat r = charge(nom);
    verifie(r.rv == CKR_OK, "le module du dossier systeme n'est pas charge par son nom: " + r.raison);
    verifie(temoin("MODULE_SYSTEME"), "le module du dossier systeme n'a pas ete charge");
    verifie(!temoin("PLANTE_MODULE"), "la DLL plantee dans le dossier courant a ete chargee");
}

// A full path: the module's helper comes from the module's own folder, never
// from the current folder.
void chemin_complet_aide_plantee() {
    if (!place(L"plante_aide.dll", d.courant + L"\\aide_module.dll")) return;
    charge_avec_son_aide(charge(d.module + L"\\module_avec_aide.dll"));
    verifie(!temoin("PLANTE_AIDE"), "l'aide plantee dans le dossier courant a ete chargee");
}

// A full path, nothing planted: the helper beside the module is found.
void chemin_complet_aide() {
    charge_avec_son_aide(charge(d.module + L"\\module_avec_aide.dll"));
}

// A relative path with a folder is the file under the current folder, loaded
// as its full path; '/' as well as '\'.
void chemin_relatif(const wchar_t* chemin) {
    if (!place(L"plante_aide.dll", d.cas + L"\\aide_module.dll")) return;
    if (!SetCurrentDirectoryW(d.cas.c_str())) {
        echecs.push_back("dossier du cas inaccessible");
        return;
    }
    charge_avec_son_aide(charge(chemin));
    verifie(!temoin("PLANTE_AIDE"), "l'aide plantee dans le dossier courant a ete chargee");
}
void chemin_relatif_contre_oblique() { chemin_relatif(L"module\\module_avec_aide.dll"); }
void chemin_relatif_oblique() { chemin_relatif(L"./module/module_avec_aide.dll"); }

struct Cas {
    const char* nom;
    void (*fonction)();
};
constexpr Cas cas[] = {
    {"nom_nu_plante", nom_nu_plante},
    {"nom_nu_systeme", nom_nu_systeme},
    {"chemin_complet_aide_plantee", chemin_complet_aide_plantee},
    {"chemin_complet_aide", chemin_complet_aide},
    {"chemin_relatif_contre_oblique", chemin_relatif_contre_oblique},
    {"chemin_relatif_oblique", chemin_relatif_oblique},
};

}  // namespace

int main(int argc, char** argv) {
    (void)garde;
    if (argc != 4) {
        std::fprintf(stderr, "usage: chargement_plantes CAS DOSSIER_DES_DLL TRAVAIL\n");
        return 2;
    }
    const Cas* choisi = nullptr;
    for (const Cas& c : cas)
        if (std::string(c.nom) == argv[1]) choisi = &c;
    if (choisi == nullptr) {
        std::fprintf(stderr, "cas inconnu: %s\n", argv[1]);
        return 2;
    }
    d.dll = cheminWindows(argv[2]);
    d.cas = cheminWindows(std::string(argv[3]) + "/" + argv[1]);
    d.courant = d.cas + L"\\courant";
    d.module = d.cas + L"\\module";
    // The case's folder afresh: a plant left by an earlier run would be a plant too.
    videDossier(d.cas);
    CreateDirectoryW(cheminWindows(argv[3]).c_str(), nullptr);
    if (!CreateDirectoryW(d.cas.c_str(), nullptr) || !CreateDirectoryW(d.courant.c_str(), nullptr) ||
        !CreateDirectoryW(d.module.c_str(), nullptr)) {
        std::fprintf(stderr, "[ECHEC] %s: dossiers du cas non crees (erreur %lu)\n", choisi->nom,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (place(L"module_avec_aide.dll", d.module + L"\\module_avec_aide.dll") &&
        place(L"aide_module.dll", d.module + L"\\aide_module.dll") && SetCurrentDirectoryW(d.courant.c_str()))
        choisi->fonction();
    else
        echecs.push_back("mise en place du cas impossible");

    for (const std::string& e : echecs) std::fprintf(stderr, "[ECHEC] %s: %s\n", choisi->nom, e.c_str());
    if (echecs.empty()) std::printf("[ OK ] %s\n", choisi->nom);
    return echecs.empty() ? 0 : 1;
}
