// The part of the module loading both platforms share: the loader's reason
// made fit for a log line.
#include "chargement/chargement_module.h"

#include <initializer_list>

namespace {

bool imprimable(unsigned c) { return c >= 0x20 && c < 0x7F; }

}  // namespace

void ecritRaison(RaisonChargement* raison, const char* debut, const char* fin) {
    size_t i = 0;
    for (const char* partie : {debut, fin}) {
        for (const char* p = partie; p != nullptr && *p != '\0' && i + 1 < TAILLE_RAISON_CHARGEMENT; ++p) {
            const unsigned char c = static_cast<unsigned char>(*p);
            // The loaders end their messages with a line break (Windows) and
            // may speak the system's code page: neither belongs in a log line.
            raison->texte[i++] = c == '\r' || c == '\n' || c == '\t' ? ' ' : imprimable(c) ? static_cast<char>(c) : '?';
        }
    }
    while (i > 0 && raison->texte[i - 1] == ' ') --i;
    raison->texte[i] = '\0';
}

void cheminEnAscii(const uint16_t* chemin, size_t n, char* sortie, size_t taille) {
    if (taille == 0) return;
    size_t i = 0;
    for (; i < n && i + 1 < taille; ++i) sortie[i] = imprimable(chemin[i]) ? static_cast<char>(chemin[i]) : '?';
    sortie[i] = '\0';
}
