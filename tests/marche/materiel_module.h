// The walk's bed on the programmable test module: its readers and cards made
// as the scenario table makes them (L1 holding C1, L2, C2 outside, each card
// with a private, modifiable KOR_DATA), its gestures and its state read
// through the module's control interface.
#ifndef MATERIEL_MODULE_H
#define MATERIEL_MODULE_H

#include "marche.h"

namespace marche {

class MaterielModule : public Materiel {
public:
    MaterielModule();
    const Profil& profil() const override { return profil_; }
    bool prepare(std::string* erreur) override;
    bool geste(const Geste& g, std::string* erreur) override;
    std::string serie(int carte) const override;
    std::string code(const std::string& mot) const override;
    std::vector<CK_BYTE> valeurInitiale(int carte) const override;
    bool connexion(int carte, int* etat) override;
    bool essais(int carte, bool deblocage, int* n) override;
    bool codePorteurEst(int carte, const std::string& mot, bool* oui) override;
    bool valeur(int carte, std::vector<CK_BYTE>* v) override;
    bool sessions(int lecteur, unsigned long* n) override;

private:
    Profil profil_;
    CK_SLOT_ID slots_[NB_LECTEURS] = {};
    int cartes_[NB_CARTES] = {};
    CK_OBJECT_HANDLE objets_[NB_CARTES] = {};
};

}  // namespace marche

#endif
