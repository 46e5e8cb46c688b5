// The exit check's witness: a program that leaves a thread running at its
// exit must end with the check's status 3 and its message, never with 0.
#include <windows.h>

#include <cstdio>

#include "garde_fils.h"

namespace {

const bool garde = (gardeFilsALaSortie(), true);

DWORD WINAPI dort(void*) {
    Sleep(INFINITE);
    return 0;
}

}  // namespace

int main() {
    (void)garde;
    HANDLE fil = CreateThread(nullptr, 0, dort, nullptr, 0, nullptr);
    if (fil == nullptr) return 2;
    CloseHandle(fil);
    std::puts("fin du programme, un fil encore vivant");
    return 0;
}
