/* A Cryptoki module that cannot be bound whole: its C_Initialize calls a
 * function no library defines. Loaded with every symbol resolved at once (as
 * the library loads modules), it is refused with the loader's reason; loaded
 * lazily, it would load, hand its list over, and end the process ("symbol
 * lookup error") at the first call of C_Initialize. */
#include <p11-kit/pkcs11.h>

/* Defined nowhere: the reference stays unresolved. */
extern CK_RV tsnative_fonction_absente(void);

static CK_RV initialise(CK_VOID_PTR arguments) {
    (void)arguments;
    return tsnative_fonction_absente();
}

static CK_FUNCTION_LIST liste;

__attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppListe) {
    if (ppListe == 0) return CKR_ARGUMENTS_BAD;
    liste.version.major = 2;
    liste.version.minor = 40;
    liste.C_Initialize = initialise;
    *ppListe = &liste;
    return CKR_OK;
}
