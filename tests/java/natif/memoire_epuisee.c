/* Native memory running out, for a JVM test: preloaded (LD_PRELOAD) into the
 * test JVM, it fails every native allocation of a size that
 * TSNATIVE_TAILLES_REFUSEES lists (comma-separated byte counts), and leaves
 * every other one to the C library. The test picks sizes that only the
 * library under test asks for (the pages of a code of a chosen length, the
 * bytes of a value of a chosen length), so that the JVM itself never meets a
 * refusal. */
#define _GNU_SOURCE
#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t taille);
extern void* __libc_calloc(size_t nombre, size_t taille);
extern void* __libc_realloc(void* bloc, size_t taille);
extern void* __libc_memalign(size_t alignement, size_t taille);

#define NB_TAILLES 8
static size_t tailles[NB_TAILLES];
static int nbTailles = -1;

__attribute__((constructor)) static void litTailles(void) {
    nbTailles = 0;
    const char* liste = getenv("TSNATIVE_TAILLES_REFUSEES");
    while (liste != NULL && *liste != '\0' && nbTailles < NB_TAILLES) {
        char* fin = NULL;
        unsigned long long t = strtoull(liste, &fin, 10);
        if (fin == liste) break;
        tailles[nbTailles++] = (size_t)t;
        liste = *fin == ',' ? fin + 1 : fin;
    }
}

static int refusee(size_t taille) {
    if (nbTailles < 0) litTailles();
    for (int i = 0; i < nbTailles; ++i)
        if (tailles[i] == taille) return 1;
    return 0;
}

void* malloc(size_t taille) {
    if (nbTailles > 0 && refusee(taille)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_malloc(taille);
}

void* calloc(size_t nombre, size_t taille) {
    if (nbTailles > 0 && taille != 0 && nombre <= (size_t)-1 / taille && refusee(nombre * taille)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_calloc(nombre, taille);
}

void* realloc(void* bloc, size_t taille) {
    if (nbTailles > 0 && refusee(taille)) {
        errno = ENOMEM;
        return NULL;
    }
    return __libc_realloc(bloc, taille);
}

int posix_memalign(void** pBloc, size_t alignement, size_t taille) {
    if (refusee(taille)) return ENOMEM;
    void* bloc = __libc_memalign(alignement, taille);
    if (bloc == NULL) return ENOMEM;
    *pBloc = bloc;
    return 0;
}
