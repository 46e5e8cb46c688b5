// Loading of the Cryptoki module: the one part of the library that differs
// between platforms, a unix file (dlopen) and a windows file (LoadLibraryExW)
// behind this interface. The path comes as Java holds it, in UTF-16, so that
// each platform turns it into its own file name without loss.
#ifndef TSNATIVE_CHARGEMENT_MODULE_H
#define TSNATIVE_CHARGEMENT_MODULE_H

#include <cstddef>
#include <cstdint>

#include "tsnative.h"

// A loaded module: the dynamic loader's handle, or an HMODULE. Null: none.
using PoigneeModule = void*;

// Why a module did not load, in the system loader's words, with the path:
// printable ASCII only (any other byte becomes '?'), so that it goes into a
// log line as it stands. It holds nothing else the caller gave.
constexpr size_t TAILLE_RAISON_CHARGEMENT = 512;
struct RaisonChargement {
    char texte[TAILLE_RAISON_CHARGEMENT];
};

// Loads the module whose path is the `n` UTF-16 units at `chemin` (no
// terminator needed). CKR_OK with the handle in *pModule; CKR_HOST_MEMORY when
// no memory was left for the file name; CKR_TS_LIBRAIRIE_NON_CHARGEE with the
// reason when the path names no loadable module. *pModule is null unless CKR_OK.
CK_RV chargeModule(const uint16_t* chemin, size_t n, PoigneeModule* pModule, RaisonChargement* raison);

// The module's C_GetFunctionList, or null when it exports none.
CK_C_GetFunctionList chercheGetFunctionList(PoigneeModule module);

// Shared by both platforms: the reason made of `debut` and `fin`, each byte
// outside printable ASCII replaced, cut to the reason's size.
void ecritRaison(RaisonChargement* raison, const char* debut, const char* fin);
// A UTF-16 path as ASCII for a reason: each unit outside printable ASCII
// becomes '?'. Writes at most `taille` bytes, terminator included.
void cheminEnAscii(const uint16_t* chemin, size_t n, char* sortie, size_t taille);

#endif
