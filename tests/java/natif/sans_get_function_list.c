/* A loadable shared library that is no Cryptoki module: it exports a
 * function, but not C_GetFunctionList. */
__attribute__((visibility("default"))) int tsnative_test_sans_get_function_list(void) {
    return 0;
}
