#include "materiel_module.h"

#include <cstring>

#include "module_test.h"

namespace marche {

namespace {

int indexNom(const std::string& nom, char lettre) {
    return nom.size() == 2 && nom[0] == lettre && nom[1] >= '1' && nom[1] <= '9' ? nom[1] - '1' : -1;
}

}  // namespace

MaterielModule::MaterielModule() {
    profil_.nom = "module de test";
    // A call through the stand-in takes microseconds, a few milliseconds
    // under AddressSanitizer; the longest seen in 400,000 steps was 0.17 s,
    // and stalls of the shared machine (several runs starting at once) have
    // held a call 2.3 s. A hang is endless: 10 s tells it from a stall.
    profil_.borneSecondes = 10.0;
}

bool MaterielModule::prepare(std::string* erreur) {
    // The module was made afresh by the layer (mt_reinitialise); the cards
    // are the table's own, so that a shrunk walk runs as a row.
    slots_[0] = mt_brancheLecteur();
    for (int c = 0; c < NB_CARTES; ++c) {
        cartes_[c] = mt_creeCarte("TSW");
        const std::string s = serie(c);
        mt_carte_numeroSerieBrut(cartes_[c], reinterpret_cast<const CK_BYTE*>(s.data()));
        if (c == 0) {
            mt_insereCarte(cartes_[0], slots_[0]);
            slots_[1] = mt_brancheLecteur();
        }
        const std::vector<CK_BYTE> v = valeurInitiale(c);
        objets_[c] = mt_carte_ajouteObjet(cartes_[c], "KOR_DATA", v.data(), v.size(), 1, 1, 1);
        if (objets_[c] == 0) {
            *erreur = "objet KOR_DATA non cree";
            return false;
        }
    }
    return true;
}

bool MaterielModule::geste(const Geste& g, std::string* erreur) {
    const int c = g.args.empty() ? -1 : indexNom(g.args[0], 'C');
    const int l = g.args.empty() ? -1 : indexNom(g.args[g.mot == "insere" ? 1 : 0], 'L');
    int rv = -1;
    if (g.mot == "retire" && c >= 0) rv = mt_retireCarte(cartes_[c]);
    else if (g.mot == "insere" && c >= 0 && l >= 0) rv = mt_insereCarte(cartes_[c], slots_[l]);
    else if (g.mot == "debranche" && l >= 0) rv = mt_debrancheLecteur(slots_[l]);
    else if (g.mot == "rebranche" && l >= 0) rv = mt_rebrancheLecteur(slots_[l]);
    if (rv != 0) *erreur = "le module refuse";
    return rv == 0;
}

std::string MaterielModule::serie(int carte) const {
    // The table's: "TSW", 0xE9, "-000n", blank-padded.
    std::string s = std::string("TSW") + static_cast<char>(0xE9) + "-000" + std::to_string(carte + 1);
    s.resize(16, ' ');
    return s;
}

std::string MaterielModule::code(const std::string& mot) const {
    const char* c = scenarios::codeDuLit(mot);
    return c ? c : "";
}

std::vector<CK_BYTE> MaterielModule::valeurInitiale(int carte) const {
    return {0x4B, 0x4F, 0x52, static_cast<CK_BYTE>(0x31 + carte)};
}

bool MaterielModule::connexion(int carte, int* etat) {
    *etat = mt_carte_etatConnexion(cartes_[carte]);
    return true;
}

bool MaterielModule::essais(int carte, bool deblocage, int* n) {
    *n = mt_carte_essaisRestants(cartes_[carte], deblocage ? CKU_SO : CKU_USER);
    return true;
}

bool MaterielModule::codePorteurEst(int carte, const std::string& mot, bool* oui) {
    char tampon[64] = {};
    if (mt_carte_codePorteur(cartes_[carte], tampon, sizeof tampon) != 0) return false;
    *oui = code(mot) == tampon;
    // Not left in memory longer than the comparison.
    volatile char* p = tampon;
    for (size_t i = 0; i < sizeof tampon; ++i) p[i] = 0;
    return true;
}

bool MaterielModule::valeur(int carte, std::vector<CK_BYTE>* v) {
    v->assign(4096, 0);
    CK_ULONG n = v->size();
    if (mt_objet_valeur(objets_[carte], v->data(), &n) != 0) return false;
    v->resize(n);
    return true;
}

bool MaterielModule::sessions(int lecteur, unsigned long* n) {
    *n = mt_sessionsOuvertes(slots_[lecteur]);
    return true;
}

}  // namespace marche
