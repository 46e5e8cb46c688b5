/* A DLL that only says it was loaded: at its load, DllMain sets the process's
 * environment variable TSNATIVE_TEMOIN_<TEMOIN> (TEMOIN given at build time)
 * to 1. The loading tests plant it where no module should be looked for, or
 * install it where one must be found, and read the variable afterwards. Built
 * as a module (C_GetFunctionList, which answers that it has no list), as a
 * module's helper DLL (aide_valeur), or as a module that needs that helper. */
#include <windows.h>

#define CHAINE2(x) #x
#define CHAINE(x) CHAINE2(x)

#ifdef AVEC_AIDE
__declspec(dllimport) int aide_valeur(void);
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD raison, LPVOID reserve) {
    (void)instance;
    (void)reserve;
    if (raison == DLL_PROCESS_ATTACH) SetEnvironmentVariableA("TSNATIVE_TEMOIN_" CHAINE(TEMOIN), "1");
    return TRUE;
}

#ifdef EST_AIDE
__declspec(dllexport) int aide_valeur(void) { return 42; }
#endif

/* Looked up by the tests, never called: CKR_FUNCTION_FAILED (6), no list. */
__declspec(dllexport) unsigned long C_GetFunctionList(void** liste) {
    if (liste != NULL) *liste = NULL;
#ifdef AVEC_AIDE
    /* The helper's answer, so that the import is really made. */
    return aide_valeur() == 42 ? 6 : 5;
#else
    return 6;
#endif
}
