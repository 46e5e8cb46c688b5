/*
 * Registers an exit handler that looks at a system-wide thread snapshot every 10 ms until the
 * calling thread is the only one left in the process, and forces exit code 3 if another outlasts
 * the delay.
 */
#include "garde_fils.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Time the other threads have to end, under any load.
constexpr DWORD DELAI_FIN_FILS_MS = 30000;

// Threads of this process other than the calling one.
unsigned autresFils() {
    HANDLE instantane = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (instantane == INVALID_HANDLE_VALUE) return 0;
    const DWORD processus = GetCurrentProcessId();
    const DWORD moi = GetCurrentThreadId();
    unsigned n = 0;
    THREADENTRY32 fil;
    fil.dwSize = sizeof fil;
    for (BOOL ok = Thread32First(instantane, &fil); ok; ok = Thread32Next(instantane, &fil))
        if (fil.th32OwnerProcessID == processus && fil.th32ThreadID != moi) ++n;
    CloseHandle(instantane);
    return n;
}

void verifie() {
    const DWORD debut = GetTickCount();
    unsigned n = autresFils();
    // Unsigned subtraction keeps the elapsed time right even when GetTickCount wraps to zero
    // between the two readings.
    while (n != 0 && GetTickCount() - debut < DELAI_FIN_FILS_MS) {
        Sleep(10);
        n = autresFils();
    }
    if (n == 0) return;
    std::fprintf(stderr,
                 "FATAL: %u autre(s) fil(s) encore vivant(s) a la sortie du programme: chaque fil doit etre "
                 "arrete et joint avant la fin (Wine i686 peut planter en les tuant)\n",
                 n);
    std::fflush(nullptr);
    // Already inside an exit handler, where calling std::exit again is undefined; _Exit ends the
    // process without running the remaining handlers.
    std::_Exit(3);
}

}  // namespace

void gardeFilsALaSortie() {
    static bool fait = false;
    if (!fait) fait = std::atexit(verifie) == 0;
}
