// The library's native heap watched through its allocation seam: requests,
// grants and releases counted, the nth request (or every request of one
// size) refused, and the bytes of every released block kept, so that a test
// can look for a secret left behind.
#ifndef TAS_OBSERVE_H
#define TAS_OBSERVE_H

#include <string>
#include <vector>

#include <malloc.h>  // malloc_usable_size (glibc), _msize (Windows)

#include "tsnative.h"

struct TasObserve {
    int demandes = 0;
    int accordees = 0;
    int liberations = 0;
    int echecAuNieme = 0;    // 0: none
    size_t echecTaille = 0;  // 0: none
    std::vector<std::string> contenusLiberes;

    // Whether a released block held the text.
    bool secretLibere(const std::string& secret) const {
        for (const std::string& bloc : contenusLiberes)
            if (bloc.find(secret) != std::string::npos) return true;
        return false;
    }
};

inline TasObserve& tasObserve() {
    static TasObserve tas;
    return tas;
}

// The usable size of a block of the C heap.
inline size_t tailleBloc(void* bloc) {
#ifdef _WIN32
    return _msize(bloc);
#else
    return malloc_usable_size(bloc);
#endif
}

inline const CrochetsAllocationNative* crochetsTasObserve() {
    static const CrochetsAllocationNative crochets = {
        [](size_t taille) {
            TasObserve& t = tasObserve();
            ++t.demandes;
            if ((t.echecAuNieme != 0 && t.demandes == t.echecAuNieme) || (t.echecTaille != 0 && taille == t.echecTaille))
                return true;
            ++t.accordees;
            return false;
        },
        [](void* bloc, size_t taille) {
            TasObserve& t = tasObserve();
            ++t.liberations;
            t.contenusLiberes.emplace_back(static_cast<const char*>(bloc), taille != 0 ? taille : tailleBloc(bloc));
        }};
    return &crochets;
}

#endif
