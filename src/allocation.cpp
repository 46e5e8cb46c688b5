// Native heap of the library, with the seam through which tests fail
// allocations and watch releases.
#include "tsnative_tas.h"

#include <cstdlib>
#include <cstring>

namespace {
CrochetsAllocationNative g_crochets = {nullptr, nullptr};

bool allocationRefusee(size_t taille) {
    return g_crochets.echoueAllocation != nullptr && g_crochets.echoueAllocation(taille);
}
}  // namespace

void installeCrochetsAllocationNative(const CrochetsAllocationNative* crochets) {
    g_crochets = crochets != nullptr ? *crochets : CrochetsAllocationNative{nullptr, nullptr};
}

void* alloueNatif(size_t taille) {
    if (allocationRefusee(taille)) return nullptr;
    // A zero-size request still yields a distinct block, so that "no value"
    // (null) and "an empty value" stay apart.
    return std::malloc(taille == 0 ? 1 : taille);
}

void* alloueNatifZero(size_t nombre, size_t taille) {
    if (allocationRefusee(nombre * taille)) return nullptr;
    if (nombre == 0 || taille == 0) return std::calloc(1, 1);
    return std::calloc(nombre, taille);
}

void* realloueNatif(void* bloc, size_t taille) {
    if (allocationRefusee(taille)) return nullptr;
    return std::realloc(bloc, taille == 0 ? 1 : taille);
}

void libereNatif(void* bloc) {
    if (bloc == nullptr) return;
    if (g_crochets.avantLiberation != nullptr) g_crochets.avantLiberation(bloc);
    std::free(bloc);
}

void effaceSecret(void* bloc, size_t n) {
    if (bloc == nullptr || n == 0) return;
    // Writes through a volatile pointer are observable behaviour: the
    // compiler may not drop them even though the block is freed right after.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bloc);
    while (n-- > 0) *p++ = 0;
}

void libereTexteSecret(char*& texte) {
    if (texte == nullptr) return;
    effaceSecret(texte, std::strlen(texte));
    libereNatif(texte);
    texte = nullptr;
}
