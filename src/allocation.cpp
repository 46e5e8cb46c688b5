// Native heap of the library, with the seam through which tests fail
// allocations and watch releases; and the pages that hold codes.
#include "tsnative_tas.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <malloc.h>
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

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
    if (g_crochets.avantLiberation != nullptr) g_crochets.avantLiberation(bloc, 0);
    std::free(bloc);
}

void effaceSecret(void* bloc, size_t n) {
    if (bloc == nullptr || n == 0) return;
    // Writes through a volatile pointer are observable behaviour: the
    // compiler may not drop them even though the block is freed right after.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(bloc);
    while (n-- > 0) *p++ = 0;
}

namespace {

// The pages alloueTexteSecret handed out and not yet released. One native
// method runs at a time, and it holds a few codes at most (the PIN; or the
// unblocking code, the new PIN and its confirmation), so a short table does;
// a text that finds no room in it comes from the heap, as it would without.
struct PagesSecretes {
    void* adresse;
    size_t taille;
};
constexpr size_t NB_PAGES_SECRETES = 16;
PagesSecretes g_pagesSecretes[NB_PAGES_SECRETES];

size_t taillePage() {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<size_t>(page) : 4096;
#endif
}

void* allouePages(size_t page, size_t taille) {
#ifdef _WIN32
    return _aligned_malloc(taille, page);
#else
    void* bloc = nullptr;
    return posix_memalign(&bloc, page, taille) == 0 ? bloc : nullptr;
#endif
}

// Best effort: past the lock limit (RLIMIT_MEMLOCK, a working set too small)
// the pages stay ordinary ones, wiped all the same.
void protegePages(void* bloc, size_t taille) {
#ifdef _WIN32
    (void)VirtualLock(bloc, taille);
#else
    (void)madvise(bloc, taille, MADV_DONTDUMP);
    (void)mlock(bloc, taille);
#endif
}

void liberePages(void* bloc, size_t taille) {
#ifdef _WIN32
    (void)VirtualUnlock(bloc, taille);
    _aligned_free(bloc);
#else
    // Given back to the heap as they came: dumped, and not locked.
    (void)munlock(bloc, taille);
    (void)madvise(bloc, taille, MADV_DODUMP);
    std::free(bloc);
#endif
}

}  // namespace

char* alloueTexteSecret(size_t n) {
    if (n >= SIZE_MAX / 2) return nullptr;
    const size_t utile = n + 1;
    if (allocationRefusee(utile)) return nullptr;
    PagesSecretes* libre = nullptr;
    for (PagesSecretes& p : g_pagesSecretes)
        if (p.adresse == nullptr) {
            libre = &p;
            break;
        }
    if (libre == nullptr) return static_cast<char*>(std::calloc(utile, 1));

    // Whole pages: nothing else of the process shares them, so that locking
    // them and keeping them out of a dump concerns the code alone.
    const size_t page = taillePage();
    const size_t taille = (utile + page - 1) / page * page;
    void* bloc = allouePages(page, taille);
    if (bloc == nullptr) return nullptr;
    std::memset(bloc, 0, taille);
    protegePages(bloc, taille);
    *libre = PagesSecretes{bloc, taille};
    return static_cast<char*>(bloc);
}

void libereTexteSecret(char*& texte) {
    if (texte == nullptr) return;
    for (PagesSecretes& p : g_pagesSecretes) {
        if (p.adresse != texte) continue;
        effaceSecret(p.adresse, p.taille);
        if (g_crochets.avantLiberation != nullptr) g_crochets.avantLiberation(p.adresse, p.taille);
        liberePages(p.adresse, p.taille);
        p = PagesSecretes{nullptr, 0};
        texte = nullptr;
        return;
    }
    effaceSecret(texte, std::strlen(texte));
    libereNatif(texte);
    texte = nullptr;
}
