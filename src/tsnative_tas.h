// Native heap. Every block the library hands from one unit to another (texts
// typed in Java, data-object values, slot lists) comes from here, so that a
// test can fail any allocation and watch every release; and the one owner of
// a secret text.
#ifndef TSNATIVE_TAS_H
#define TSNATIVE_TAS_H

#include <cstddef>
#include <utility>

void* alloueNatif(size_t taille);
void* alloueNatifZero(size_t nombre, size_t taille);
void* realloueNatif(void* bloc, size_t taille);
void libereNatif(void* bloc);

// Overwrites n bytes with zeros in a way the compiler may not remove.
void effaceSecret(void* bloc, size_t n);
// Room for a secret text of n characters and its terminator, zero-filled: a
// code, the only secret the library holds, for the length of one native
// call. It takes whole pages of its own, locked in RAM (never swapped) and,
// on Linux, left out of core dumps, as far as the system allows: past the
// process's lock limit it is ordinary memory, still wiped at release. Null
// when no memory is left.
char* alloueTexteSecret(size_t n);
// Wipes a zero-terminated text up to its terminator, releases it (from
// alloueTexteSecret or from the native heap), sets it to null.
void libereTexteSecret(char*& texte);

// Test seam: `echoueAllocation` (may be null) decides, per request, whether an
// allocation fails; `avantLiberation` (may be null) sees every block just
// before it is released.
struct CrochetsAllocationNative {
    bool (*echoueAllocation)(size_t taille);
    // `taille`: the block's size where the library knows it (a code's
    // pages), 0 for a block of the C heap.
    void (*avantLiberation)(void* bloc, size_t taille);
};
void installeCrochetsAllocationNative(const CrochetsAllocationNative* crochets);  // null: none

// A zero-terminated secret text (PIN, unblocking code) on the native heap,
// owned by whoever holds it: wiped, then released, when it is replaced or goes
// out of scope, unless handed over.
class TexteSecret {
public:
    TexteSecret() = default;
    ~TexteSecret() { libere(); }
    TexteSecret(const TexteSecret&) = delete;
    TexteSecret& operator=(const TexteSecret&) = delete;

    void libere() { libereTexteSecret(texte_); }
    // Releases what is held and hands out the empty place for a prompt to fill.
    char** place() {
        libere();
        return &texte_;
    }
    // Takes a text over, releasing the one held.
    void prend(char* texte) {
        libere();
        texte_ = texte;
    }
    // Hands the text over; nothing is held afterwards.
    char* cede() { return std::exchange(texte_, nullptr); }
    const char* texte() const { return texte_; }

private:
    char* texte_ = nullptr;
};

#endif
