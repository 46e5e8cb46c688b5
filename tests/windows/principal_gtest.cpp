// main() of the Windows test programs. No Windows test program may end with
// a second thread alive (garde_fils.h), but GoogleTest keeps one, for each
// thread that uses its thread-local state (SCOPED_TRACE, results), waiting
// for that thread's end. So the tests run on a thread of their own: when it
// ends, GoogleTest's watcher ends too, before the process does.
#include <windows.h>

#include <gtest/gtest.h>

#include "garde_fils.h"

namespace {

// Registered before main, hence checked after every static object is gone.
const bool garde = (gardeFilsALaSortie(), true);

struct Lancement {
    int argc;
    char** argv;
    int resultat;
};

DWORD WINAPI lanceTests(void* parametre) {
    Lancement* l = static_cast<Lancement*>(parametre);
    testing::InitGoogleTest(&l->argc, l->argv);
    l->resultat = RUN_ALL_TESTS();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)garde;
    Lancement l{argc, argv, 1};
    // The stack the main thread would have had, and more.
    HANDLE fil = CreateThread(nullptr, 8u << 20, lanceTests, &l, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (fil == nullptr) {
        std::fprintf(stderr, "FATAL: pas de fil pour les tests (erreur %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(fil, INFINITE);
    CloseHandle(fil);
    return l.resultat;
}
