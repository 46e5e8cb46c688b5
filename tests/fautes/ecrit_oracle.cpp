// Prints the fault sweep's oracle (oracle_fautes.h) for the sweep through the
// JVM, one rule a line, names as the library and the test module give them:
//   injecte CODE...
//   propres OPERATION CODE...
//   surmontable FONCTION / jamais_transmise FONCTION / relecture OPERATION
// Codes in hexadecimal. Usage: ecrit_oracle FICHIER
#include <cstdio>

#include "oracle_fautes.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::FILE* f = std::fopen(argv[1], "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "# Generated from tests/fautes/oracle_fautes.h.\ninjecte");
    for (CK_RV rv : oracle::RESULTATS_INJECTES) std::fprintf(f, " 0x%lx", static_cast<unsigned long>(rv));
    std::fprintf(f, "\n");
    for (const oracle::ResultatsPropres& r : oracle::RESULTATS_PROPRES) {
        std::fprintf(f, "propres %s", descriptionOperation(r.op).nom);
        for (size_t i = 0; i < r.nombre; ++i) std::fprintf(f, " 0x%lx", static_cast<unsigned long>(r.codes[i]));
        std::fprintf(f, "\n");
    }
    for (int fonction : oracle::FONCTIONS_SURMONTABLES) std::fprintf(f, "surmontable %s\n", mt_nomFonction(fonction));
    for (int fonction : oracle::FONCTIONS_JAMAIS_TRANSMISES)
        std::fprintf(f, "jamais_transmise %s\n", mt_nomFonction(fonction));
    for (OperationCarte op : oracle::OPERATIONS_A_RELECTURE)
        std::fprintf(f, "relecture %s\n", descriptionOperation(op).nom);
    return std::fclose(f) == 0 ? 0 : 1;
}
