// A loadable DLL that is no Cryptoki module: it exports no C_GetFunctionList.
extern "C" __declspec(dllexport) int tsnative_sans_liste(void) { return 1; }
