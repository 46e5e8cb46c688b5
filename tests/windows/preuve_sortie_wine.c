/* Wine's own fault at process exit, shown with none of our code: a second
 * thread waiting on the first (as GoogleTest's thread-local watcher does),
 * and main returning. Under Wine on i686 about one run in 150 dies from
 * SIGSEGV after "fin" under load, none without the thread (garde_fils.h).
 * Not a test: tests/windows/rafale.sh runs it, e.g.
 *   rafale.sh 70 15 1 /bin/sh build-win32/lance-wine.sh \
 *     build-win32/tests/windows/preuve_sortie_wine.exe fil
 * Usage: preuve_sortie_wine [fil] */
#include <windows.h>

#include <stdio.h>
#include <string.h>

static DWORD WINAPI attend(void* fil) {
    WaitForSingleObject((HANDLE)fil, INFINITE);
    return 0;
}

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "fil") == 0) {
        HANDLE moi = OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId());
        if (moi == NULL || CreateThread(NULL, 0, attend, moi, 0, NULL) == NULL) return 3;
    }
    puts("fin");
    return 0;
}
