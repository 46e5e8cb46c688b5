// Loading a shared library and finding its functions at run time, as a JVM
// does: dlopen and dlsym on Linux, LoadLibraryA and GetProcAddress on
// Windows. Shared by the test programs that load the library under test.
#ifndef CHARGEMENT_H
#define CHARGEMENT_H

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

using Bibliotheque = void*;

inline Bibliotheque chargeBibliotheque(const std::string& chemin) {
#ifdef _WIN32
    return reinterpret_cast<Bibliotheque>(LoadLibraryA(chemin.c_str()));
#else
    return dlopen(chemin.c_str(), RTLD_NOW);
#endif
}

// Why the last load failed.
inline std::string erreurChargement() {
#ifdef _WIN32
    return "erreur " + std::to_string(GetLastError());
#else
    const char* e = dlerror();
    return e ? e : "";
#endif
}

// False when the system refused (not: whether the library left memory).
inline bool dechargeBibliotheque(Bibliotheque b) {
#ifdef _WIN32
    return FreeLibrary(reinterpret_cast<HMODULE>(b)) != 0;
#else
    return dlclose(b) == 0;
#endif
}

// A function of the library, or null; F is the function pointer type.
template <typename F>
F fonction(Bibliotheque b, const std::string& nom) {
#ifdef _WIN32
    FARPROC p = GetProcAddress(reinterpret_cast<HMODULE>(b), nom.c_str());
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
#else
    return reinterpret_cast<F>(dlsym(b, nom.c_str()));
#endif
}

#endif
