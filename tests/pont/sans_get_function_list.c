/* A loadable shared library (Linux) or DLL (Windows) that is no Cryptoki
 * module: it exports a function, but not C_GetFunctionList. */
#ifdef _WIN32
#define EXPORTEE __declspec(dllexport)
#else
#define EXPORTEE __attribute__((visibility("default")))
#endif

EXPORTEE int tsnative_test_sans_get_function_list(void) {
    return 0;
}
