// The walk's engine: the model of the cards and of the library's procedures,
// the drawing of steps and answers, the checks after each step, the replay
// and the shrinking of a failing walk into a row of the scenario table.
#include "marche.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>

namespace marche {

namespace {

// ---------------------------------------------------------------------------
// Small helpers
// ---------------------------------------------------------------------------

using scenarios::enHexa;
using scenarios::octets;

int entierOu(const std::vector<std::string>& mots, size_t i, int defaut) {
    if (i >= mots.size()) return defaut;
    char* fin = nullptr;
    const long v = std::strtol(mots[i].c_str(), &fin, 10);
    return *fin == '\0' && !mots[i].empty() ? static_cast<int>(v) : defaut;
}

int indexNom(const std::string& nom, char lettre) {
    if (nom.size() != 2 || nom[0] != lettre || nom[1] < '1' || nom[1] > '0' + NB_CARTES) return -1;
    return nom[1] - '1';
}
std::string nomCarte(int c) { return "C" + std::to_string(c + 1); }
std::string nomLecteur(int l) { return "L" + std::to_string(l + 1); }

// A reproducible generator (splitmix64): the same seed draws the same walk
// on every machine and library.
class Hasard {
public:
    explicit Hasard(std::uint64_t graine) : etat_(graine) {}
    std::uint64_t suivant() {
        std::uint64_t z = (etat_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    int jusqua(int n) { return n <= 0 ? 0 : static_cast<int>(suivant() % static_cast<std::uint64_t>(n)); }
    bool sur100(int p) { return jusqua(100) < p; }

private:
    std::uint64_t etat_;
};

// ---------------------------------------------------------------------------
// The model's world: cards, readers, the sessions the library holds
// ---------------------------------------------------------------------------

struct CarteM {
    std::string pin = "PORTEUR";
    int essaisPorteur = 3, essaisDeblocage = 3;
    int connexion = 0;  // 0 none, 1 holder, 2 SO
    int lecteur = -1;
    std::vector<CK_BYTE> valeur;
    std::string deblocagePresente;  // the SO code taken on trust (deblocageAInitPIN)
};

struct LecteurM {
    bool branche = true;
    int carte = -1;
};

struct SessionM {
    int id;
    int carte;
    bool ecriture;
};

struct Monde {
    CarteM cartes[NB_CARTES];
    LecteurM lecteurs[NB_LECTEURS];
    std::vector<SessionM> sessions;
    int prochaine = 1;
    // The library has seen a reader's slot disappear (it then tells a card
    // pulled from a reader unplugged); it keeps that for the process.
    bool distingue = false;
    // The hardware changed since the module last listed its slots. A module
    // that notices a change only when it lists them, its daemon restarted
    // meanwhile, no longer sees it at all: after a card swapped it keeps the
    // card before's token (serial number, login) for the new one. Such a
    // restart is a fault of the PC/SC stack, not of the library: the walk
    // has the module look first (redemarrageAuxLecteurs).
    bool changementNonVu = false;

    int carteDans(int l) const { return lecteurs[l].branche ? lecteurs[l].carte : -1; }
    const SessionM* session(int id) const {
        for (const SessionM& s : sessions)
            if (s.id == id) return &s;
        return nullptr;
    }
    bool aSessions(int c) const {
        for (const SessionM& s : sessions)
            if (s.carte == c) return true;
        return false;
    }
    void ferme(int id) {
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].id != id) continue;
            const int c = sessions[i].carte;
            sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(i));
            // A token's last session closed ends its login.
            if (!aSessions(c)) deconnecte(c);
            return;
        }
    }
    void fermeTout(int c) {
        sessions.erase(std::remove_if(sessions.begin(), sessions.end(), [c](const SessionM& s) { return s.carte == c; }),
                       sessions.end());
        deconnecte(c);
    }
    void deconnecte(int c) {
        cartes[c].connexion = 0;
        cartes[c].deblocagePresente.clear();
    }
    unsigned long sessionsSur(int l) const {
        unsigned long n = 0;
        for (const SessionM& s : sessions)
            if (cartes[s.carte].lecteur == l) ++n;
        return n;
    }
    // The closing pass at the end of every operation: the newest session of
    // each slot stays, every older one is closed (the login goes on).
    void finOperation() {
        for (int c = 0; c < NB_CARTES; ++c) {
            int plusRecente = -1;
            for (const SessionM& s : sessions)
                if (s.carte == c) plusRecente = std::max(plusRecente, s.id);
            sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                          [&](const SessionM& s) { return s.carte == c && s.id != plusRecente; }),
                           sessions.end());
        }
    }
};

// Whether a gesture restarts the PC/SC daemon on this bed.
bool redemarreLeDemon(const Profil& p, const Geste& g) {
    return g.mot == "redemarre" || (p.redemarrageAuxLecteurs && (g.mot == "debranche" || g.mot == "rebranche"));
}

bool gesteValide(const Monde& m, const Profil& p, const Geste& g, bool sousInvite = false) {
    if (redemarreLeDemon(p, g)) {
        // The state asked after a restart speaks of the first card only: at
        // most one card in the readers plugged in, a reader plugged back by
        // the restart counted.
        const int lr = g.mot == "rebranche" && !g.args.empty() ? indexNom(g.args[0], 'L') : -1;
        int cartes = 0;
        for (int l = 0; l < NB_LECTEURS; ++l)
            cartes += m.lecteurs[l].carte >= 0 && (m.lecteurs[l].branche || l == lr) ? 1 : 0;
        if (cartes > 1) return false;
        if (sousInvite && p.redemarrageAuxLecteurs) {
            for (const CarteM& k : m.cartes)
                if (k.connexion != 0) return false;
            if (m.changementNonVu) return false;
            // pcscd restarted, OpenSC gives the readers new slots: a card
            // left in another reader would look pulled from the snapshot's
            // slot. Under a prompt, only a reader's own card may be there.
            const int l = g.args.empty() ? -1 : indexNom(g.args[0], 'L');
            for (int r = 0; r < NB_LECTEURS; ++r)
                if (m.carteDans(r) >= 0 && !(g.mot == "debranche" && r == l)) return false;
        }
    }
    const int c = g.args.empty() ? -1 : indexNom(g.args[0], 'C');
    const int l0 = g.args.empty() ? -1 : indexNom(g.args[0], 'L');
    if (g.mot == "retire") return c >= 0 && g.args.size() == 1 && m.cartes[c].lecteur >= 0;
    if (g.mot == "insere") {
        const int l = g.args.size() == 2 ? indexNom(g.args[1], 'L') : -1;
        return c >= 0 && l >= 0 && m.cartes[c].lecteur < 0 && m.lecteurs[l].carte < 0;
    }
    if (g.mot == "debranche") return l0 >= 0 && g.args.size() == 1 && m.lecteurs[l0].branche;
    if (g.mot == "rebranche") return l0 >= 0 && g.args.size() == 1 && !m.lecteurs[l0].branche;
    if (g.mot == "redemarre") return p.redemarrage && g.args.empty();
    return false;
}

// What a gesture does to the cards: a card pulled, moved, or in a reader
// unplugged loses its sessions and its login; a daemon restarted drops every
// reader's cards as a pull does.
void appliqueGesteAuMonde(Monde& m, const Profil& p, const Geste& g) {
    // A daemon restarted resets every card: their sessions and logins go.
    if (redemarreLeDemon(p, g))
        for (int c = 0; c < NB_CARTES; ++c) m.fermeTout(c);
    if (g.mot == "retire") {
        const int c = indexNom(g.args[0], 'C');
        m.fermeTout(c);
        m.lecteurs[m.cartes[c].lecteur].carte = -1;
        m.cartes[c].lecteur = -1;
    } else if (g.mot == "insere") {
        const int c = indexNom(g.args[0], 'C');
        const int l = indexNom(g.args[1], 'L');
        m.lecteurs[l].carte = c;
        m.cartes[c].lecteur = l;
    } else if (g.mot == "debranche") {
        const int l = indexNom(g.args[0], 'L');
        if (m.lecteurs[l].carte >= 0) m.fermeTout(m.lecteurs[l].carte);
        m.lecteurs[l].branche = false;
    } else if (g.mot == "rebranche") {
        m.lecteurs[indexNom(g.args[0], 'L')].branche = true;
    } else if (g.mot == "redemarre") {
        for (int c = 0; c < NB_CARTES; ++c) m.fermeTout(c);
    }
}

void appliqueGeste(Monde& m, const Profil& p, const Geste& g) {
    appliqueGesteAuMonde(m, p, g);
    m.changementNonVu = true;
}

// ---------------------------------------------------------------------------
// Answers: drawn at random, or taken from a recorded walk
// ---------------------------------------------------------------------------

// What the engine knows of a prompt when it answers it.
struct ContexteInvite {
    std::string genre;
    const scenarios::InviteVue* vue;
    int carte;  // the card the prompt speaks of, or -1
    int rang;   // prompts already given in this call
};

class Choisisseur {
public:
    virtual ~Choisisseur() = default;
    virtual Reponse choisit(const ContexteInvite& cx, const Monde& m) = 0;
};

// The answer that ends any flow: the holder gives up (nothing for the alert).
Reponse abandon(const std::string& genre) {
    Reponse r;
    r.genre = genre;
    if (genre == "code") r.mots = {"aucun", "-1"};
    else if (genre == "recyclage") r.mots = {"aucun", "aucun", "aucun", "-1"};
    else if (genre == "modification") r.mots = {"-1", "00"};
    else if (genre != "alerte") r.mots = {"-1"};
    return r;
}

// Past this many prompts in one call, every prompt is given up: each flow
// ends then (all but the alert end on -1, and the alert leads to the PIN).
constexpr int MAX_INVITES_PAR_APPEL = 24;

class ChoixHasard : public Choisisseur {
public:
    ChoixHasard(Hasard& h, const Profil& p) : h_(h), p_(p) {}

    Reponse choisit(const ContexteInvite& cx, const Monde& m) override {
        if (cx.rang >= MAX_INVITES_PAR_APPEL) return abandon(cx.genre);
        Reponse r;
        r.genre = cx.genre;
        const std::string& g = cx.genre;
        if (g == "code") {
            const int t = h_.jusqua(100);
            const std::string bon = cx.carte >= 0 ? m.cartes[cx.carte].pin : "PORTEUR";
            const std::string autre = bon == "PORTEUR" ? "NOUVEAU" : "PORTEUR";
            if (t < 45) r.mots = {bon};
            else if (t < 55) r.mots = {autre};
            else if (t < 65) r.mots = {"FAUX"};
            else if (t < 70) r.mots = {"\"12"};
            else if (t < 75) r.mots = {"\"123456789"};
            else if (t < 80) r.mots = {"aucun"};
            else if (t < 88) r.mots = {"aucun", "-1"};
            else if (t < 93) r.mots = {"aucun", "3"};
            else r.mots = {bon};
        } else if (g == "recyclage") {
            if (h_.sur100(10)) return abandon(g);
            const int t = h_.jusqua(100);
            const std::string deblocage = t < 70 ? "DEBLOCAGE" : t < 95 ? "FAUX" : "aucun";
            const int n = h_.jusqua(100);
            const std::string nouveau = n < 42   ? "NOUVEAU"
                                        : n < 84 ? "PORTEUR"
                                        : n < 92 ? "\"12"
                                        : n < 96 ? "\"123456789"
                                                 : "aucun";
            const int k = h_.jusqua(100);
            const std::string confirmation = k < 85   ? nouveau
                                             : k < 95 ? (nouveau == "NOUVEAU" ? "PORTEUR" : "NOUVEAU")
                                                      : "aucun";
            r.mots = {deblocage, nouveau, confirmation};
        } else if (g == "choix") {
            const int t = h_.jusqua(100);
            r.mots = {t < 40 ? "2" : t < 80 ? "1" : t < 88 ? "-1" : t < 94 ? "0" : "7"};
        } else if (g == "lecteur" || g == "carte") {
            const int t = h_.jusqua(100);
            r.mots = {t < 80 ? "0" : t < 92 ? "-1" : "4"};
            if (t < 80 && h_.sur100(75)) gesteUtile(g, m, &r);
        } else if (g == "action") {
            const int t = h_.jusqua(100);
            r.mots = {t < 90 ? "0" : t < 97 ? "-1" : "5"};
            gesteAction(cx, m, &r);
        } else if (g == "modification") {
            if (h_.sur100(15)) return abandon(g);
            std::vector<CK_BYTE> v(static_cast<size_t>(1 + h_.jusqua(8)));
            for (CK_BYTE& b : v) b = static_cast<CK_BYTE>(h_.jusqua(256));
            r.mots = {"0", enHexa(v)};
        }
        // Now and then the hardware changes under any open prompt: one
        // gesture, or a card swapped for the other one, or moved to the
        // other reader.
        const int t = h_.jusqua(100);
        if (!p_.gestesSousToutesInvites && g != "lecteur" && g != "carte" && g != "action") return r;
        if (t < (g == "alerte" ? 10 : 6)) {
            Geste x;
            if (gesteAuHasard(m, &x)) r.gestes.push_back(x);
        } else if (t < (g == "alerte" ? 20 : 10)) {
            echangeOuDeplace(m, &r);
        }
        return r;
    }

    void echangeOuDeplace(const Monde& m, Reponse* r) {
        for (int essai = 0; essai < 4; ++essai) {
            const int c = h_.jusqua(NB_CARTES);
            const int l = m.cartes[c].lecteur;
            if (l < 0) continue;
            const int autre = 1 - c;
            if (m.cartes[autre].lecteur < 0 && h_.sur100(60)) {
                r->gestes.push_back(Geste{"retire", {nomCarte(c)}});
                r->gestes.push_back(Geste{"insere", {nomCarte(autre), nomLecteur(l)}});
                return;
            }
            const int ailleurs = 1 - l;
            if (m.lecteurs[ailleurs].carte < 0) {
                r->gestes.push_back(Geste{"retire", {nomCarte(c)}});
                r->gestes.push_back(Geste{"insere", {nomCarte(c), nomLecteur(ailleurs)}});
                return;
            }
        }
    }

    // A gesture between two calls, or under a prompt (`entreAppels`: a
    // daemon restart only between calls on a bed that lists late).
    bool gesteAuHasard(const Monde& m, Geste* g, bool entreAppels = false) {
        std::vector<std::pair<int, Geste>> possibles;
        bool cartePresente = false;
        for (int l = 0; l < NB_LECTEURS; ++l) cartePresente |= m.carteDans(l) >= 0;
        for (int c = 0; c < NB_CARTES; ++c) {
            if (m.cartes[c].lecteur >= 0) {
                possibles.push_back({2, Geste{"retire", {nomCarte(c)}}});
                continue;
            }
            for (int l = 0; l < NB_LECTEURS; ++l)
                if (m.lecteurs[l].carte < 0)
                    possibles.push_back({m.lecteurs[l].branche ? (cartePresente ? 2 : 6) : 1,
                                         Geste{"insere", {nomCarte(c), nomLecteur(l)}}});
        }
        for (int l = 0; l < NB_LECTEURS; ++l)
            possibles.push_back(m.lecteurs[l].branche ? std::make_pair(1, Geste{"debranche", {nomLecteur(l)}})
                                                      : std::make_pair(4, Geste{"rebranche", {nomLecteur(l)}}));
        if (p_.redemarrage && (entreAppels || p_.gestesSousToutesInvites)) possibles.push_back({1, Geste{"redemarre", {}}});
        int total = 0;
        for (const auto& x : possibles) total += x.first;
        if (total == 0) return false;
        int t = h_.jusqua(total);
        for (const auto& x : possibles) {
            if (t < x.first) {
                *g = x.second;
                return true;
            }
            t -= x.first;
        }
        return false;
    }

private:
    Hasard& h_;
    const Profil& p_;

    // At a reader or card request: plug one in, put one in.
    void gesteUtile(const std::string& g, const Monde& m, Reponse* r) {
        if (g == "lecteur") {
            for (int l = 0; l < NB_LECTEURS; ++l)
                if (!m.lecteurs[l].branche) return r->gestes.push_back(Geste{"rebranche", {nomLecteur(l)}});
            return;
        }
        std::vector<Geste> g2;
        for (int c = 0; c < NB_CARTES; ++c)
            for (int l = 0; l < NB_LECTEURS; ++l)
                if (m.cartes[c].lecteur < 0 && m.lecteurs[l].carte < 0 && m.lecteurs[l].branche)
                    g2.push_back(Geste{"insere", {nomCarte(c), nomLecteur(l)}});
        if (!g2.empty()) r->gestes.push_back(g2[static_cast<size_t>(h_.jusqua(static_cast<int>(g2.size())))]);
    }

    // At a removal prompt: mostly what is asked, sometimes something else.
    void gesteAction(const ContexteInvite& cx, const Monde& m, Reponse* r) {
        const int action = cx.vue->action;
        const int t = h_.jusqua(100);
        std::vector<int> presentes, dehors, lecteursVides, debranches;
        for (int l = 0; l < NB_LECTEURS; ++l) {
            if (m.carteDans(l) >= 0) presentes.push_back(m.carteDans(l));
            if (m.lecteurs[l].carte < 0) lecteursVides.push_back(l);
            if (!m.lecteurs[l].branche) debranches.push_back(l);
        }
        for (int c = 0; c < NB_CARTES; ++c)
            if (m.cartes[c].lecteur < 0) dehors.push_back(c);
        auto un = [&](const std::vector<int>& v) { return v[static_cast<size_t>(h_.jusqua(static_cast<int>(v.size())))]; };
        if (action == 1 || action == 3) {
            if (presentes.empty()) return;
            const int c = un(presentes);
            const int l = m.cartes[c].lecteur;
            const bool demande = action == 1 ? t < 75 : t >= 15 && t < 90;
            const bool autre = action == 1 ? t >= 75 && t < 85 : t < 15;
            if (demande) {
                r->gestes.push_back(action == 1 ? Geste{"retire", {nomCarte(c)}} : Geste{"debranche", {nomLecteur(l)}});
            } else if (autre) {
                r->gestes.push_back(action == 1 ? Geste{"debranche", {nomLecteur(l)}} : Geste{"retire", {nomCarte(c)}});
            } else if (t < 93 && !dehors.empty()) {
                // Swapped for another card in the same reader.
                r->gestes.push_back(Geste{"retire", {nomCarte(c)}});
                r->gestes.push_back(Geste{"insere", {nomCarte(un(dehors)), nomLecteur(l)}});
            }
            return;
        }
        // Put back: the card the prompt names, by its serial number.
        int retiree = -1;
        for (int c = 0; c < NB_CARTES; ++c)
            if (cx.vue->serie && cx.carte == c) retiree = c;
        if (action == 4 && !debranches.empty() && t < 65) {
            r->gestes.push_back(Geste{"rebranche", {nomLecteur(un(debranches))}});
            return;
        }
        if (retiree >= 0 && m.cartes[retiree].lecteur >= 0 && !m.lecteurs[m.cartes[retiree].lecteur].branche &&
            t < 85) {
            // The card taken out of the unplugged reader, put in the other.
            for (int l = 0; l < NB_LECTEURS; ++l) {
                if (m.lecteurs[l].carte < 0) {
                    r->gestes.push_back(Geste{"retire", {nomCarte(retiree)}});
                    r->gestes.push_back(Geste{"insere", {nomCarte(retiree), nomLecteur(l)}});
                    return;
                }
            }
        }
        if (lecteursVides.empty()) return;
        if (t < 70 && retiree >= 0 && m.cartes[retiree].lecteur < 0) {
            r->gestes.push_back(Geste{"insere", {nomCarte(retiree), nomLecteur(un(lecteursVides))}});
        } else if (t < 85 && !dehors.empty()) {
            r->gestes.push_back(Geste{"insere", {nomCarte(un(dehors)), nomLecteur(un(lecteursVides))}});
        }
    }
};

// A recorded call's answers, taken in order while each fits the prompt that
// comes; any other prompt is given up. Its gestures that the hardware no
// longer allows are left out where they are made.
class ChoixRejoue : public Choisisseur {
public:
    explicit ChoixRejoue(const std::vector<Reponse>& r) : r_(r) {}
    Reponse choisit(const ContexteInvite& cx, const Monde&) override {
        if (cx.rang < static_cast<int>(r_.size()) && r_[static_cast<size_t>(cx.rang)].genre == cx.genre &&
            cx.rang < MAX_INVITES_PAR_APPEL)
            return r_[static_cast<size_t>(cx.rang)];
        return abandon(cx.genre);
    }

private:
    const std::vector<Reponse>& r_;
};

// ---------------------------------------------------------------------------
// The library's procedures, run on the model
// ---------------------------------------------------------------------------

// One prompt the library must show, and the answer it gets.
struct Tour {
    scenarios::InviteVue vue;
    Reponse reponse;
    int carte = -1;  // whose serial number the prompt shows
};

class Simulation {
public:
    Simulation(Monde& m, const Profil& p, const Materiel& mat, Choisisseur& ch)
        : m_(m), p_(p), mat_(mat), ch_(ch) {}

    std::vector<Tour> tours;
    CK_RV resultat = CKR_OK;
    std::optional<std::vector<CK_BYTE>> valeur;

    void lance(const std::string& methode) {
        hSession_ = -1;
        if (methode == "etatConnexionCarte") resultat = etatConnexion();
        else if (methode == "assistantAuthentification") resultat = authentifie(assistant(false));
        else if (methode == "etatSaisieCodePorteur") resultat = authentifie(saisie());
        else if (methode == "recyclageCodePorteur") resultat = recyclage();
        else if (methode == "authentificationApresRetraitCarte") resultat = authentifie(retrait(false));
        else if (methode == "authentificationApresRetraitLecteur") resultat = authentifie(retrait(true));
        else if (methode == "lectureObjetDonneesApplicatives") resultat = lecture();
        else if (methode == "modificationObjetDonneesApplicatives") resultat = modification();
        m_.finOperation();
    }

private:
    Monde& m_;
    const Profil& p_;
    const Materiel& mat_;
    Choisisseur& ch_;
    int hSession_ = -1;  // the context's session, as the flow leaves it

    static CK_RV authentifie(CK_RV rv) { return rv == CKR_TS_AUTHENTIFIE ? CKR_OK : rv; }

    // A prompt: what it shows, the answer drawn, the gestures made.
    Reponse demande(const std::string& genre, scenarios::InviteVue vue, int carte) {
        ContexteInvite cx{genre, &vue, carte, static_cast<int>(tours.size())};
        Reponse r = ch_.choisit(cx, m_);
        std::vector<Geste> faits;
        for (const Geste& g : r.gestes) {
            if (!gesteValide(m_, p_, g, true)) continue;
            appliqueGeste(m_, p_, g);
            faits.push_back(g);
        }
        r.gestes = faits;
        tours.push_back(Tour{vue, r, carte});
        return r;
    }

    static scenarios::InviteVue vue(const char* methode) {
        scenarios::InviteVue v;
        v.methode = methode;
        return v;
    }

    std::optional<std::string> texte(const std::string& mot) const {
        if (mot == "aucun") return std::nullopt;
        if (!mot.empty() && mot[0] == '"') return mot.substr(1);
        return mat_.code(mot);
    }

    // The first slot holding a card, as the listings give it.
    int premiereCarte(CK_RV* rv) const {
        bool unLecteur = false;
        for (int l = 0; l < NB_LECTEURS; ++l) {
            unLecteur |= m_.lecteurs[l].branche || p_.slotsGardes;
            if (m_.carteDans(l) >= 0) {
                *rv = CKR_OK;
                return l;
            }
        }
        *rv = unLecteur ? CKR_TS_AUCUNE_CARTE : CKR_TS_AUCUN_LECTEUR;
        return -1;
    }

    // What the module answers for a slot whose card is not there.
    CK_RV erreurAcces(int l) const {
        return !m_.lecteurs[l].branche && !p_.slotsGardes ? CKR_SLOT_ID_INVALID : CKR_TOKEN_NOT_PRESENT;
    }

    CK_RV ouvre(int l, bool ecriture) {
        hSession_ = -1;
        const int c = m_.carteDans(l);
        if (c < 0) return erreurAcces(l);
        if (!ecriture && m_.cartes[c].connexion == 2) return CKR_SESSION_READ_WRITE_SO_EXISTS;
        hSession_ = m_.prochaine++;
        m_.sessions.push_back(SessionM{hSession_, c, ecriture});
        return CKR_OK;
    }

    // The prompt message the counters call for (holder's PIN).
    CK_ULONG messageCode(int c, bool jeuA) const {
        const int n = m_.cartes[c].essaisPorteur;
        if (p_.drapeauxCompteurs) {
            if (n <= 0) return MSG_TS_CODE_BLOQUE;
            if (n == 1) return jeuA ? MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI : MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI;
            if (n < 3) return jeuA ? MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES : MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES;
        }
        return jeuA ? MSG_TS_SAISIE_CODE_A : MSG_TS_SAISIE_CODE_B;
    }

    CK_ULONG messageDeblocage(int c) const {
        const int n = m_.cartes[c].essaisDeblocage;
        if (p_.drapeauxCompteurs) {
            if (n <= 0) return MSG_TS_DEBLOCAGE_BLOQUE;
            if (n == 1) return MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI;
            if (n < 3) return MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES;
        }
        return MSG_TS_SAISIE_DEBLOCAGE;
    }

    bool longueurAdmise(const std::string& code) const {
        return code.size() >= p_.longueurMin && code.size() <= p_.longueurMax;
    }

    scenarios::InviteVue vueCode(CK_ULONG msg, CK_ULONG erreur, int c) const {
        scenarios::InviteVue v = vue("demandeSaisieCodePorteur");
        v.messages = {msg, erreur};
        v.serie = mat_.serie(c);
        return v;
    }

    // The login state the controller reads (CKR_OK: logged in).
    CK_RV etatSession(int id) const {
        const SessionM* s = m_.session(id);
        const int connexion = m_.cartes[s->carte].connexion;
        if (!s->ecriture) return connexion == 1 ? CKR_OK : CKR_TS_AUTHENTIFICATION_REQUISE;
        return connexion != 0 ? CKR_OK : CKR_TS_AUTHENTIFICATION_REQUISE;
    }

    // First card, a fresh session on it, the login state.
    CK_RV authentification(bool ecriture, int* slot) {
        CK_RV rv = CKR_OK;
        *slot = premiereCarte(&rv);
        if (rv != CKR_OK) return rv;
        rv = ouvre(*slot, ecriture);
        if (rv != CKR_OK) return rv;
        return etatSession(hSession_);
    }

    CK_RV etatConnexion() {
        int slot = -1;
        return authentification(false, &slot);
    }

    enum class Issue { FIN, RECOMMENCE };

    // The PIN prompts on `slot` until a login, a refusal for good or the
    // holder's end: the controller's saisitCodeEtConnecte.
    Issue boucleCode(int slot, bool jeuA, bool* codeBloque, CK_ULONG* erreur, CK_RV* res) {
        for (;;) {
            int c = m_.carteDans(slot);
            if (c < 0) {
                // The counters cannot be read: retried on fresh sessions,
                // which cannot open either, then given up.
                hSession_ = -1;
                *res = erreurAcces(slot);
                return Issue::FIN;
            }
            const CK_ULONG msg = *codeBloque ? MSG_TS_CODE_BLOQUE : messageCode(c, jeuA);
            const Reponse r = demande("code", vueCode(msg, *erreur, c), c);
            const int n = entierOu(r.mots, 1, 0);
            if (n == -1) return fin(res, CKR_TS_ANNULATION_PORTEUR);
            if (n == 3) return fin(res, CKR_TS_SAISIE_ABANDONNEE);
            const std::optional<std::string> t = texte(r.mots.empty() ? "aucun" : r.mots[0]);
            *erreur = MSG_TS_AUCUNE_ERREUR;
            if (!t) {
                *erreur = MSG_TS_CODE_INVALIDE;
                continue;
            }
            c = m_.carteDans(slot);
            if (c < 0) {
                hSession_ = -1;
                *res = erreurAcces(slot);
                return Issue::FIN;
            }
            if (!longueurAdmise(*t)) {
                *erreur = MSG_TS_CODE_LONGUEUR_INCORRECTE;
                continue;
            }
            const SessionM* s = m_.session(hSession_);
            if (s == nullptr) {
                // The card went with the session the login was to use.
                *codeBloque = false;
                *res = CKR_SESSION_HANDLE_INVALID;
                return Issue::RECOMMENCE;
            }
            CarteM& k = m_.cartes[s->carte];
            if (k.connexion == 1) {
                *codeBloque = false;
                return fin(res, CKR_TS_AUTHENTIFIE);
            }
            if (k.connexion == 2) {
                *codeBloque = false;
                return fin(res, CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
            }
            if (k.essaisPorteur <= 0) {
                *codeBloque = true;
                *erreur = MSG_TS_CODE_FAUX;
                continue;
            }
            *codeBloque = false;
            if (*t != mat_.code(k.pin)) {
                --k.essaisPorteur;
                *erreur = MSG_TS_CODE_FAUX;
                continue;
            }
            k.essaisPorteur = 3;
            k.connexion = 1;
            return fin(res, CKR_TS_AUTHENTIFIE);
        }
    }

    static Issue fin(CK_RV* res, CK_RV rv) {
        *res = rv;
        return Issue::FIN;
    }

    CK_RV assistant(bool ecriture) {
        bool codeBloque = false;
        for (;;) {
            hSession_ = -1;
            CK_ULONG erreur = MSG_TS_AUCUNE_ERREUR;
            int slot = -1;
            for (;;) {
                const CK_RV a = authentification(ecriture, &slot);
                if (a == CKR_OK) return CKR_TS_AUTHENTIFIE;
                if (a == CKR_TS_AUCUN_LECTEUR || a == CKR_TS_AUCUNE_CARTE) {
                    const bool lecteur = a == CKR_TS_AUCUN_LECTEUR;
                    const Reponse r = demande(lecteur ? "lecteur" : "carte",
                                              vue(lecteur ? "demandeConnexionLecteur" : "demandeInsertionCarte"), -1);
                    if (entierOu(r.mots, 0, 0) == -1) return CKR_TS_ANNULATION_PORTEUR;
                    continue;
                }
                if (a == CKR_TS_AUTHENTIFICATION_REQUISE) break;
                return a;
            }
            CK_RV res = CKR_OK;
            if (boucleCode(slot, false, &codeBloque, &erreur, &res) == Issue::FIN) return res;
        }
    }

    CK_RV saisie() {
        bool codeBloque = false;
        for (;;) {
            hSession_ = -1;
            CK_ULONG erreur = MSG_TS_AUCUNE_ERREUR;
            CK_RV rv = CKR_OK;
            const int slot = premiereCarte(&rv);
            if (rv != CKR_OK) return rv;
            // Every session of the first card closed: the PIN is asked for.
            m_.fermeTout(m_.carteDans(slot));
            ouvre(slot, false);
            const Reponse r = demande("choix", vue("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur"), -1);
            const int n = entierOu(r.mots, 0, 0);
            bool jeuA = false;
            if (n == 1) jeuA = false;
            else if (n == 2) jeuA = true;
            else if (n == -1) return CKR_TS_ANNULATION_PORTEUR;
            else return CKR_TS_CHOIX_INVALIDE;
            CK_RV res = CKR_OK;
            if (boucleCode(slot, jeuA, &codeBloque, &erreur, &res) == Issue::FIN) return res;
        }
    }

    CK_RV recyclage() {
        CK_RV rv = CKR_OK;
        const int slot = premiereCarte(&rv);
        if (rv != CKR_OK) return rv;
        int sessionResponsable = -1;
        bool bloque = false;
        CK_ULONG erreur = MSG_TS_AUCUNE_ERREUR;
        CK_RV res = CKR_OK;
        for (;;) {
            // C_CloseAllSessions on the slot first found.
            if (!m_.lecteurs[slot].branche && !p_.slotsGardes) {
                res = CKR_SLOT_ID_INVALID;
                break;
            }
            if (m_.lecteurs[slot].branche && m_.lecteurs[slot].carte < 0) {
                res = CKR_TOKEN_NOT_PRESENT;
                break;
            }
            if (m_.carteDans(slot) >= 0) m_.fermeTout(m_.carteDans(slot));
            sessionResponsable = -1;
            rv = ouvre(slot, true);
            if (rv != CKR_OK) {
                res = rv;
                break;
            }
            const int c = m_.carteDans(slot);
            CK_ULONG msg = messageDeblocage(c);
            if (bloque) msg = MSG_TS_DEBLOCAGE_BLOQUE;
            scenarios::InviteVue v = vue("demandeRecyclageCodePorteur");
            v.messages = {msg, MSG_TS_NOUVEAU_CODE, erreur};
            v.serie = mat_.serie(c);
            const Reponse r = demande("recyclage", v, c);
            if (entierOu(r.mots, 3, 0) == -1) {
                res = CKR_TS_ANNULATION_PORTEUR;
                break;
            }
            auto mot = [&](size_t i) { return i < r.mots.size() ? r.mots[i] : std::string("aucun"); };
            const std::optional<std::string> deblocage = texte(mot(0)), nouveau = texte(mot(1)),
                                             confirmation = texte(mot(2));
            if (!nouveau || !confirmation) {
                erreur = MSG_TS_CODE_INVALIDE;
                continue;
            }
            if (*nouveau != *confirmation) {
                erreur = MSG_TS_CONFIRMATION_DIFFERENTE;
                continue;
            }
            if (!deblocage) {
                erreur = MSG_TS_DEBLOCAGE_INVALIDE;
                continue;
            }
            const SessionM* s = m_.session(hSession_);
            if (s == nullptr) {
                // The SO login on a session gone: a new pass.
                bloque = false;
                continue;
            }
            CarteM& k = m_.cartes[s->carte];
            if (k.connexion == 1) {
                bloque = false;
                res = CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
                break;
            }
            if (k.connexion != 2) {
                if (p_.deblocageAInitPIN) {
                    k.connexion = 2;
                    k.deblocagePresente = *deblocage;
                } else if (k.essaisDeblocage <= 0) {
                    bloque = true;
                    erreur = MSG_TS_DEBLOCAGE_FAUX;
                    continue;
                } else if (*deblocage != mat_.code("DEBLOCAGE")) {
                    bloque = false;
                    --k.essaisDeblocage;
                    erreur = MSG_TS_DEBLOCAGE_FAUX;
                    continue;
                } else {
                    k.essaisDeblocage = 3;
                    k.connexion = 2;
                }
            }
            bloque = false;
            sessionResponsable = hSession_;
            // C_InitPIN with the new PIN.
            if (!longueurAdmise(*nouveau)) {
                res = CKR_PIN_LEN_RANGE;
                break;
            }
            if (p_.deblocageAInitPIN) {
                if (k.essaisDeblocage <= 0) {
                    bloque = true;
                    erreur = MSG_TS_DEBLOCAGE_FAUX;
                    continue;
                }
                if (k.deblocagePresente != mat_.code("DEBLOCAGE")) {
                    --k.essaisDeblocage;
                    erreur = MSG_TS_DEBLOCAGE_FAUX;
                    continue;
                }
                k.essaisDeblocage = 3;
            }
            k.pin = mot(1);
            k.essaisPorteur = 3;
            res = CKR_OK;
            break;
        }
        // The unblocking code's login ends with the procedure.
        if (sessionResponsable >= 0) {
            const SessionM* s = m_.session(sessionResponsable);
            if (s != nullptr) m_.deconnecte(s->carte);
        }
        return res;
    }

    // The re-authentication after removal. The card whose serial number was
    // removed is the holder's: the PIN is only ever presented to it, so a
    // card swapped in its reader while the PIN prompt is open is asked back
    // (the library checks the serial number of the session's token).
    CK_RV retrait(bool lecteur) {
        const int actionRetrait = lecteur ? 3 : 1, actionRemise = lecteur ? 4 : 2;
        std::string serieRetiree;
        int carteRetiree = -1;
        bool codeBloque = false;
        CK_ULONG erreur = 0;  // the context was cleared: no error yet
        enum { RETRAIT, REMISE, SAISIE } etape = RETRAIT;
        int slot = -1;
        for (;;) {
            if (etape == RETRAIT) {
                hSession_ = -1;
                std::vector<std::pair<int, int>> instantane;  // reader, card
                for (int l = 0; l < NB_LECTEURS; ++l)
                    if (m_.carteDans(l) >= 0) instantane.push_back({l, m_.carteDans(l)});
                if (instantane.empty()) return CKR_TS_AUCUNE_CARTE;
                scenarios::InviteVue v = vue("demandeActionLecteurCarte");
                v.action = actionRetrait;
                const Reponse r = demande("action", v, -1);
                if (entierOu(r.mots, 0, 0) == -1) return CKR_TS_ANNULATION_PORTEUR;
                // What became of the slots of the snapshot, in order.
                int observe = 0;  // 0 nothing, 1 card pulled, 3 reader gone
                for (const auto& e : instantane) {
                    const int l = e.first;
                    if (!m_.lecteurs[l].branche && !p_.slotsGardes) {
                        m_.distingue = true;
                        observe = 3;
                    } else if (m_.carteDans(l) >= 0) {
                        continue;
                    } else {
                        // An empty slot: a pulled card, or, for a module that
                        // may keep the slot of a reader gone, either.
                        observe = m_.distingue ? 1 : (lecteur ? 3 : 1);
                    }
                    carteRetiree = e.second;
                    serieRetiree = mat_.serie(e.second);
                    break;
                }
                if (observe == 0) continue;
                if (observe != (lecteur ? 3 : 1)) return CKR_TS_ACTION_RETRAIT_INCOHERENTE;
                etape = REMISE;
            } else if (etape == REMISE) {
                scenarios::InviteVue v = vue("demandeActionLecteurCarte");
                v.action = actionRemise;
                v.serie = serieRetiree;
                const Reponse r = demande("action", v, carteRetiree);
                if (entierOu(r.mots, 0, 0) == -1) return CKR_TS_ANNULATION_PORTEUR;
                slot = -1;
                for (int l = 0; l < NB_LECTEURS && slot < 0; ++l)
                    if (m_.carteDans(l) >= 0 && mat_.serie(m_.carteDans(l)) == serieRetiree) slot = l;
                if (slot < 0) return CKR_TS_CARTE_NON_RETROUVEE;
                demande("alerte", vue("alerteCarteRetrouvee"), -1);
                etape = SAISIE;
            } else {
                int c = m_.carteDans(slot);
                if (c < 0) {
                    hSession_ = -1;
                    return erreurAcces(slot);
                }
                if (mat_.serie(c) != serieRetiree) {
                    // Another card in the reader since it was found: no PIN
                    // is asked for it, the holder's card is asked back.
                    etape = REMISE;
                    continue;
                }
                const CK_ULONG msg = codeBloque ? MSG_TS_CODE_BLOQUE : messageCode(c, false);
                const Reponse r = demande("code", vueCode(msg, erreur, c), c);
                const int n = entierOu(r.mots, 1, 0);
                if (n == -1) return CKR_TS_ANNULATION_PORTEUR;
                if (n == 3) return CKR_TS_SAISIE_ABANDONNEE;
                const std::optional<std::string> t = texte(r.mots.empty() ? "aucun" : r.mots[0]);
                erreur = MSG_TS_AUCUNE_ERREUR;
                if (!t) {
                    erreur = MSG_TS_CODE_INVALIDE;
                    continue;
                }
                c = m_.carteDans(slot);
                if (c < 0) {
                    hSession_ = -1;
                    return erreurAcces(slot);
                }
                if (!longueurAdmise(*t)) {
                    erreur = MSG_TS_CODE_LONGUEUR_INCORRECTE;
                    continue;
                }
                ouvre(slot, false);
                if (mat_.serie(c) != serieRetiree) {
                    // Another card in the reader: its session is closed, the
                    // holder's card is asked back.
                    m_.ferme(hSession_);
                    hSession_ = -1;
                    etape = REMISE;
                    continue;
                }
                CarteM& k = m_.cartes[c];
                if (k.connexion == 1) return CKR_TS_AUTHENTIFIE;
                if (k.connexion == 2) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
                if (k.essaisPorteur <= 0) {
                    codeBloque = true;
                    erreur = MSG_TS_CODE_FAUX;
                } else if (*t != mat_.code(k.pin)) {
                    codeBloque = false;
                    --k.essaisPorteur;
                    erreur = MSG_TS_CODE_FAUX;
                } else {
                    k.essaisPorteur = 3;
                    k.connexion = 1;
                    return CKR_TS_AUTHENTIFIE;
                }
                // The refused attempt's session is closed before the next.
                m_.ferme(hSession_);
                hSession_ = -1;
            }
        }
    }

    CK_RV lecture() {
        const CK_RV rv = assistant(false);
        CK_RV res = rv;
        if (rv == CKR_TS_AUTHENTIFIE) {
            valeur = m_.cartes[m_.session(hSession_)->carte].valeur;
            res = CKR_OK;
        }
        if (hSession_ >= 0) m_.ferme(hSession_);
        return res;
    }

    CK_RV modification() {
        CK_RV res = CKR_OK;
        for (;;) {
            const CK_RV rv = assistant(true);
            if (rv != CKR_TS_AUTHENTIFIE) {
                res = rv;
                break;
            }
            const int c = m_.session(hSession_)->carte;
            scenarios::InviteVue v = vue("demandeModificationObjetDonneesApplicatives");
            v.valeur = m_.cartes[c].valeur;
            const Reponse r = demande("modification", v, c);
            if (entierOu(r.mots, 0, 0) == -1) {
                res = CKR_TS_ANNULATION_PORTEUR;
                break;
            }
            std::vector<CK_BYTE> nouvelle;
            octets(r.mots.size() > 1 ? r.mots[1] : std::string(), &nouvelle);
            // The write on a session gone: the whole modification again.
            if (m_.session(hSession_) == nullptr) continue;
            if (!p_.ecritureObjet) {
                res = CKR_FUNCTION_NOT_SUPPORTED;
                break;
            }
            m_.cartes[c].valeur = nouvelle;
            valeur = nouvelle;
            res = CKR_OK;
            break;
        }
        if (hSession_ >= 0) m_.ferme(hSession_);
        return res;
    }
};

// ---------------------------------------------------------------------------
// Running steps, checking them
// ---------------------------------------------------------------------------

const char* const OPERATIONS[] = {
    "etatConnexionCarte",          "assistantAuthentification",         "etatSaisieCodePorteur",
    "recyclageCodePorteur",        "authentificationApresRetraitCarte", "authentificationApresRetraitLecteur",
    "lectureObjetDonneesApplicatives", "modificationObjetDonneesApplicatives",
};
constexpr int POIDS_OPERATIONS[] = {14, 14, 12, 8, 12, 10, 12, 12};

// The walk's opening on a module whose slots disappear: a reader unplugged
// under the removal prompt, then plugged back, and the holder gives up. The
// library then knows such a module tells a card pulled from a reader gone,
// in every walk alike, whatever ran before it in the process.
Pas prelude() {
    Pas p;
    p.methode = "authentificationApresRetraitLecteur";
    p.reponses = {Reponse{"action", {"0"}, {Geste{"debranche", {"L1"}}}},
                  Reponse{"action", {"-1"}, {Geste{"rebranche", {"L1"}}}}};
    return p;
}

// What one step did, for the row and the report.
struct Trace {
    Pas pas;  // as made (gestures the hardware allowed)
    std::vector<Tour> tours;
    CK_RV attendu = CKR_OK;
    std::optional<std::vector<CK_BYTE>> valeur;
    std::vector<std::string> violations;
};

class Marche {
public:
    Marche(scenarios::Couche& couche, Materiel& mat, Bilan* bilan)
        : couche_(couche), mat_(mat), p_(mat.profil()), bilan_(bilan) {}

    Monde monde;
    std::vector<Trace> traces;

    bool demarre(std::string* erreur) {
        monde = Monde{};
        for (int c = 0; c < NB_CARTES; ++c) monde.cartes[c].valeur = mat_.valeurInitiale(c);
        monde.cartes[0].lecteur = 0;
        monde.lecteurs[0].carte = 0;
        traces.clear();
        if (!couche_.prepare(true, erreur)) return false;
        if (!mat_.prepare(erreur)) return false;
        Trace t;
        depart(&t);
        if (!t.violations.empty()) {
            *erreur = t.violations[0];
            return false;
        }
        return true;
    }

    // One step, checked; false when a violation was found.
    bool fais(const Pas& pas, Choisisseur& choix) {
        Trace t;
        t.pas = pas;
        if (pas.genre == Pas::GESTE) {
            if (!gesteValide(monde, p_, pas.geste)) return true;  // left out: the hardware does not allow it
            // The module made to see the hardware as it is before its daemon restarts.
            if (redemarreLeDemon(p_, pas.geste) && p_.redemarrageAuxLecteurs && monde.changementNonVu)
                sonde("avant redemarrage", -1, &t);
            int connecte = -1;  // the card logged in before a restart
            for (int c = 0; c < NB_CARTES; ++c)
                if (monde.cartes[c].connexion == 1 && monde.cartes[c].lecteur >= 0) connecte = c;
            appliqueGeste(monde, p_, pas.geste);
            std::string erreur;
            if (!mat_.geste(pas.geste, &erreur)) t.violations.push_back("geste " + pas.geste.texte() + " refuse: " + erreur);
            if (redemarreLeDemon(p_, pas.geste)) apresRedemarrage(connecte, &t);
            if (bilan_) bilan_->compte(bilan_->parGeste, pas.geste.mot);
            if (bilan_) ++bilan_->gestes;
        } else if (pas.genre == Pas::CONNECTE || pas.genre == Pas::INITIALISE) {
            moduleARegarde();
            // A binding is followed by its initialisation, as a host does.
            std::vector<std::pair<std::string, scenarios::Issue>> issues;
            if (pas.genre == Pas::CONNECTE) issues.push_back({"connecte", couche_.connecte("module")});
            issues.push_back({"initialiseLibrairie", couche_.initialise()});
            for (const auto& x : issues) {
                for (const std::string& e : x.second.erreurs) t.violations.push_back(e);
                if (!x.second.fait || x.second.rv != CKR_OK)
                    t.violations.push_back(x.first + ": " + scenarios::nomCode(x.second.rv) + ", attendu OK");
                if (bilan_) bilan_->compte(bilan_->parOperation, x.first);
            }
        } else {
            appel(pas, choix, &t);
        }
        verifieEtat(&t);
        const bool bon = t.violations.empty();
        if (bilan_) {
            ++bilan_->pas;
            bilan_->violations += t.violations.size();
        }
        traces.push_back(std::move(t));
        return bon;
    }

private:
    scenarios::Couche& couche_;
    Materiel& mat_;
    const Profil& p_;
    Bilan* bilan_;

    // The state asked (etatConnexionCarte), checked against the model;
    // `connexionGardee`: a card whose login may have outlived a restart, OK
    // then allowed too and taken by the model. Its answer.
    CK_RV sonde(const std::string& quand, int connexionGardee, Trace* t) {
        const scenarios::Issue i = couche_.appelle("etatConnexionCarte", {});
        for (const std::string& e : i.erreurs) t->violations.push_back("etatConnexionCarte " + quand + ": " + e);
        if (i.rv == CKR_OK && connexionGardee >= 0) monde.cartes[connexionGardee].connexion = 1;
        std::vector<Reponse> aucune;
        ChoixRejoue choix(aucune);
        Simulation sim(monde, p_, mat_, choix);
        sim.lance("etatConnexionCarte");
        if (i.rv != sim.resultat)
            t->violations.push_back("etatConnexionCarte " + quand + ": " + scenarios::nomCode(i.rv) +
                                    ", le modele attend " + scenarios::nomCode(sim.resultat) +
                                    (connexionGardee >= 0 ? " ou OK (connexion gardee)" : ""));
        if (bilan_) bilan_->compte(bilan_->parOperation, "etatConnexionCarte (" + quand + ")");
        moduleARegarde();  // the probe listed the slots
        return i.rv;
    }

    void moduleARegarde() {
        monde.changementNonVu = false;
    }

    // A card pulled, the module made to look (OpenSC sees a pull only when
    // it lists its slots), and the card put back in the same reader: the
    // module and the card then both know nobody is logged in on it.
    void reinsere(int c, const std::string& quand, Trace* t) {
        const int l = monde.cartes[c].lecteur;
        auto fait = [&](const Geste& g) {
            appliqueGeste(monde, p_, g);
            std::string erreur;
            if (!mat_.geste(g, &erreur)) t->violations.push_back("geste " + g.texte() + " refuse: " + erreur);
        };
        fait(Geste{"retire", {nomCarte(c)}});
        sonde(quand, -1, t);
        fait(Geste{"insere", {nomCarte(c), nomLecteur(l)}});
    }

    // After a daemon restart: the state asked, a login kept or not both
    // allowed (only for a card logged in before), the model set to the
    // answer; a login still shown, the card is pulled and put back, as the
    // holder would, since the card itself was reset.
    void apresRedemarrage(int connecte, Trace* t) {
        const CK_RV rv = sonde("apres redemarrage", connecte, t);
        if (rv != CKR_OK || connecte < 0 || !p_.redemarrageAuxLecteurs) return;
        reinsere(connecte, "carte retiree apres redemarrage", t);
        if (bilan_) bilan_->compte(bilan_->parGeste, "retire et insere (connexion montree apres redemarrage)");
    }

public:
    // On a bed whose module sees pulls only when it looks: the walk's first
    // card put in once the module has seen every card out.
    void depart(Trace* t) {
        if (!p_.redemarrageAuxLecteurs) return;
        monde.cartes[0].lecteur = -1;
        monde.lecteurs[0].carte = -1;
        sonde("au depart", -1, t);
        const Geste g{"insere", {"C1", "L1"}};
        appliqueGeste(monde, p_, g);
        std::string erreur;
        if (!mat_.geste(g, &erreur)) t->violations.push_back("geste " + g.texte() + " refuse: " + erreur);
    }

private:

    void appel(const Pas& pas, Choisisseur& choix, Trace* t) {
        // Every operation lists the slots first: the module sees there what
        // the hardware did since.
        moduleARegarde();
        // Logins before the call, for the serial-number check.
        int avant[NB_CARTES] = {};
        for (int c = 0; c < NB_CARTES; ++c) avant[c] = monde.cartes[c].connexion;

        Simulation sim(monde, p_, mat_, choix);
        sim.lance(pas.methode);
        t->tours = sim.tours;
        t->attendu = sim.resultat;
        t->valeur = sim.valeur;
        t->pas.reponses.clear();
        for (const Tour& tour : sim.tours) t->pas.reponses.push_back(tour.reponse);

        // The answers for the host, gestures made on the hardware.
        double tempsGestes = 0;
        std::vector<std::string> refus;
        std::vector<scenarios::Reponse> reponses;
        for (const Tour& tour : sim.tours) {
            scenarios::Reponse r;
            r.methode = tour.vue.methode;
            const Reponse& x = tour.reponse;
            auto texte = [&](size_t i) -> std::optional<std::string> {
                const std::string mot = i < x.mots.size() ? x.mots[i] : std::string("aucun");
                if (mot == "aucun") return std::nullopt;
                if (!mot.empty() && mot[0] == '"') return mot.substr(1);
                return mat_.code(mot);
            };
            if (x.genre == "code") {
                r.textes = {texte(0)};
                r.entier = entierOu(x.mots, 1, 0);
            } else if (x.genre == "recyclage") {
                r.textes = {texte(0), texte(1), texte(2)};
                r.entier = entierOu(x.mots, 3, 0);
            } else if (x.genre == "modification") {
                r.entier = entierOu(x.mots, 0, 0);
                std::vector<CK_BYTE> v;
                octets(x.mots.size() > 1 ? x.mots[1] : std::string(), &v);
                r.valeur = v;
            } else if (x.genre != "alerte") {
                r.entier = entierOu(x.mots, 0, 0);
            }
            if (!x.gestes.empty()) {
                std::vector<Geste> gestes = x.gestes;
                r.gestes = [this, gestes, &tempsGestes, &refus] {
                    const double debut = maintenant();
                    for (const Geste& g : gestes) {
                        std::string erreur;
                        if (!mat_.geste(g, &erreur)) refus.push_back("geste " + g.texte() + " refuse: " + erreur);
                        if (bilan_) {
                            bilan_->compte(bilan_->parGeste, g.mot + " (invite ouverte)");
                            ++bilan_->gestes;
                        }
                    }
                    tempsGestes += maintenant() - debut;
                };
            }
            reponses.push_back(std::move(r));
        }

        const double debut = maintenant();
        const scenarios::Issue issue = couche_.appelle(pas.methode, reponses);
        const double duree = maintenant() - debut - tempsGestes;
        if (bilan_) {
            ++bilan_->appels;
            bilan_->invites += sim.tours.size();
            bilan_->compte(bilan_->parOperation, pas.methode);
            bilan_->compte(bilan_->parResultat, scenarios::nomCode(issue.rv));
            bilan_->plusLongAppel = std::max(bilan_->plusLongAppel, duree);
        }
        std::vector<std::string>& v = t->violations;
        for (const std::string& e : refus) v.push_back(e);
        for (const std::string& e : issue.erreurs) v.push_back(pas.methode + ": " + e);
        if (!issue.fait) return;
        if (duree > p_.borneSecondes) {
            char d[96];
            std::snprintf(d, sizeof d, "%.3f s hors invites (borne %.1f s)", duree, p_.borneSecondes);
            v.push_back(pas.methode + ": " + d);
        }
        if (issue.rv != sim.resultat)
            v.push_back(pas.methode + ": " + scenarios::nomCode(issue.rv) + ", le modele attend " +
                        scenarios::nomCode(sim.resultat));
        if (sim.valeur && issue.rv == CKR_OK && (!issue.valeur || *issue.valeur != *sim.valeur))
            v.push_back(pas.methode + ": valeur rendue " + (issue.valeur ? enHexa(*issue.valeur) : "nulle") +
                        ", le modele attend " + enHexa(*sim.valeur));
        compareInvites(pas.methode, sim.tours, issue.invites, &v);

        // A login made by a removal procedure lands on the card removed.
        if (pas.methode.find("ApresRetrait") != std::string::npos && p_.connexionLisible) {
            std::optional<std::string> serieRetiree;
            for (const scenarios::InviteVue& iv : issue.invites)
                if (iv.methode == "demandeActionLecteurCarte" && iv.serie) serieRetiree = iv.serie;
            for (int c = 0; c < NB_CARTES; ++c) {
                int etat = 0;
                if (!mat_.connexion(c, &etat) || etat != 1 || avant[c] == 1) continue;
                if (!serieRetiree || *serieRetiree != mat_.serie(c))
                    v.push_back(pas.methode + ": connexion sur " + nomCarte(c) +
                                ", dont le numero de serie n'est pas celui de la carte retiree");
            }
        }
    }

    void compareInvites(const std::string& methode, const std::vector<Tour>& attendus,
                        const std::vector<scenarios::InviteVue>& vues, std::vector<std::string>* v) {
        const size_t n = std::min(attendus.size(), vues.size());
        for (size_t i = 0; i < n; ++i) {
            const scenarios::InviteVue& a = attendus[i].vue;
            const scenarios::InviteVue& b = vues[i];
            const std::string ici = methode + ", invite " + std::to_string(i + 1) + " (" + a.methode + ")";
            if (a.methode != b.methode) {
                v->push_back(ici + ": la bibliotheque demande " + b.methode);
                return;
            }
            std::vector<CK_ULONG> ma = a.messages, mb = b.messages;
            // Where the counters' flags are not the tries left, the prompt
            // message of the PIN entry and of the unblocking is not checked.
            if (!p_.drapeauxCompteurs && !ma.empty() && !mb.empty()) ma[0] = mb[0];
            if (ma != mb) {
                std::string vu, attendu;
                for (CK_ULONG x : mb) vu += " " + scenarios::nomMessage(x);
                for (CK_ULONG x : ma) attendu += " " + scenarios::nomMessage(x);
                v->push_back(ici + ": messages" + vu + ", le modele attend" + attendu);
            }
            if (a.action != b.action) v->push_back(ici + ": action " + std::to_string(b.action));
            if (a.serie != b.serie) v->push_back(ici + ": numero de serie " + (b.serie ? "d'une autre carte" : "absent"));
            if (a.valeur != b.valeur)
                v->push_back(ici + ": valeur montree " + (b.valeur ? enHexa(*b.valeur) : std::string("nulle")));
        }
        if (attendus.size() != vues.size()) {
            std::string a, b;
            for (const Tour& t : attendus) a += " " + t.vue.methode;
            for (const scenarios::InviteVue& x : vues) b += " " + x.methode;
            v->push_back(methode + ": invites vues:" + b + "; le modele attend:" + a);
        }
    }

    // The cards as the bed reads them, against the model.
    void verifieEtat(Trace* t) {
        std::vector<std::string>& v = t->violations;
        for (int c = 0; c < NB_CARTES; ++c) {
            const CarteM& k = monde.cartes[c];
            const std::string nom = nomCarte(c);
            int n = 0;
            if (p_.connexionLisible && mat_.connexion(c, &n) && n != k.connexion)
                v.push_back(nom + ": connexion " + std::to_string(n) + ", le modele attend " + std::to_string(k.connexion));
            if (mat_.essais(c, false, &n) && n != k.essaisPorteur)
                v.push_back(nom + ": " + std::to_string(n) + " essai(s) du code porteur, le modele attend " +
                            std::to_string(k.essaisPorteur));
            if (mat_.essais(c, true, &n) && n != k.essaisDeblocage)
                v.push_back(nom + ": " + std::to_string(n) + " essai(s) du code de deblocage, le modele attend " +
                            std::to_string(k.essaisDeblocage));
            bool oui = true;
            if (mat_.codePorteurEst(c, k.pin, &oui) && !oui) v.push_back(nom + ": le code porteur n'est pas " + k.pin);
            std::vector<CK_BYTE> valeur;
            if (mat_.valeur(c, &valeur) && valeur != k.valeur)
                v.push_back(nom + ": KOR_DATA " + enHexa(valeur) + ", le modele attend " + enHexa(k.valeur));
        }
        for (int l = 0; l < NB_LECTEURS; ++l) {
            unsigned long n = 0;
            if (!p_.sessionsLisibles || !mat_.sessions(l, &n)) continue;
            if (n > 1) v.push_back(nomLecteur(l) + ": " + std::to_string(n) + " sessions ouvertes sur le slot");
            else if (n != monde.sessionsSur(l))
                v.push_back(nomLecteur(l) + ": " + std::to_string(n) + " session(s) ouverte(s), le modele en attend " +
                            std::to_string(monde.sessionsSur(l)));
        }
    }
};

// ---------------------------------------------------------------------------
// A walk's steps: drawn, printed, read back
// ---------------------------------------------------------------------------

Pas pasAuHasard(Hasard& h, ChoixHasard& choix, const Monde& m, const Profil& profil) {
    Pas p;
    const int t = h.jusqua(100);
    if (t < 24) {
        p.genre = Pas::GESTE;
        if (choix.gesteAuHasard(m, &p.geste, true)) return p;
    }
    if (t >= 24 && t < 26 && profil.reconnexion) {
        p.genre = Pas::CONNECTE;
        return p;
    }
    if (t >= 26 && t < 28) {
        p.genre = Pas::INITIALISE;
        return p;
    }
    p.genre = Pas::APPEL;
    int total = 0;
    for (int w : POIDS_OPERATIONS) total += w;
    int x = h.jusqua(total);
    for (size_t i = 0; i < sizeof OPERATIONS / sizeof OPERATIONS[0]; ++i) {
        if (x < POIDS_OPERATIONS[i]) {
            p.methode = OPERATIONS[i];
            break;
        }
        x -= POIDS_OPERATIONS[i];
    }
    return p;
}

std::string motLigne(const std::string& mot) { return !mot.empty() && mot[0] == '"' ? mot + "\"" : mot; }

std::string gestesLigne(const std::vector<Geste>& gestes) {
    std::string s;
    for (size_t i = 0; i < gestes.size(); ++i) s += (i == 0 ? " apres " : " puis ") + gestes[i].texte();
    return s;
}

// One step in the table's words; `attendu`: with what the model expects
// (the prompts' messages and serial numbers, the result, the value).
std::string ligne(const Trace& t, const Profil& p, const Materiel& mat, bool attendu) {
    std::ostringstream o;
    const Pas& pas = t.pas;
    if (pas.genre == Pas::GESTE) return "  " + pas.geste.texte() + "\n";
    if (pas.genre == Pas::CONNECTE) return "  connecte module\n  initialise\n";
    if (pas.genre == Pas::INITIALISE) return "  initialise\n";
    o << "  appel " << pas.methode;
    if (attendu && t.attendu != CKR_OK) o << " -> " << scenarios::nomCode(t.attendu);
    if (attendu && t.valeur && t.attendu == CKR_OK) o << " valeur " << enHexa(*t.valeur);
    o << "\n";
    for (const Tour& tour : t.tours) {
        const Reponse& r = tour.reponse;
        o << "  invite " << r.genre;
        std::vector<std::string> mots = r.mots;
        // The answer's number is written only when it is not the default 0.
        if ((r.genre == "code" && mots.size() == 2 && mots[1] == "0") ||
            (r.genre == "recyclage" && mots.size() == 4 && mots[3] == "0"))
            mots.pop_back();
        for (const std::string& m : mots) o << " " << motLigne(m);
        o << gestesLigne(r.gestes);
        if (attendu) {
            const scenarios::InviteVue& v = tour.vue;
            std::string a;
            if ((r.genre == "code" || r.genre == "recyclage") && p.drapeauxCompteurs) {
                for (CK_ULONG m : v.messages) a += " " + scenarios::nomMessage(m);
                if (tour.carte > 0) a += " " + nomCarte(tour.carte);
            } else if (r.genre == "action") {
                a = " " + std::to_string(v.action);
                if (v.serie && tour.carte > 0) a += " " + nomCarte(tour.carte);
            } else if (r.genre == "modification" && v.valeur && !v.valeur->empty()) {
                a = " " + enHexa(*v.valeur);
            }
            if (!a.empty()) o << " attend" << a;
        }
        o << "\n";
    }
    (void)mat;
    return o.str();
}

// The shrunk walk as a row of the scenario table: the walk's opening
// hardware, the prelude, the steps, and after the last one what the model
// holds of the cards.
std::string rangee(const std::string& nom, const std::vector<Trace>& traces, const Monde& m, const Profil& p,
                   const Materiel& mat) {
    std::ostringstream o;
    o << "scenario " << nom << "\n";
    o << "  lecteur\n  carte-hors\n";
    for (int c = 0; c < NB_CARTES; ++c) o << "  objet " << nomCarte(c) << " " << enHexa(mat.valeurInitiale(c)) << "\n";
    for (const Trace& t : traces) o << ligne(t, p, mat, true);
    for (int c = 0; c < NB_CARTES; ++c) {
        const CarteM& k = m.cartes[c];
        const std::string nom = nomCarte(c);
        if (p.connexionLisible)
            o << "  verifie connexion " << nom << " " << (k.connexion == 1 ? "porteur" : k.connexion == 0 ? "aucune" : "responsable") << "\n";
        o << "  verifie essais " << nom << " porteur " << k.essaisPorteur << "\n";
        o << "  verifie essais " << nom << " deblocage " << k.essaisDeblocage << "\n";
        o << "  verifie code " << nom << " " << k.pin << "\n";
        o << "  verifie valeur " << nom << " " << enHexa(k.valeur) << "\n";
    }
    if (p.sessionsLisibles)
        for (int l = 0; l < NB_LECTEURS; ++l) o << "  verifie sessions " << nomLecteur(l) << " " << m.sessionsSur(l) << "\n";
    return o.str();
}

// A walk read back from a row (its `appel`, `invite`, gesture, `connecte`
// and `initialise` lines; the expectations and checks are the model's to
// make again).
bool litMarche(const std::string& chemin, std::vector<Pas>* pas, std::string* erreur) {
    const std::vector<scenarios::Scenario> table = scenarios::lit(chemin, erreur);
    if (table.empty()) {
        if (erreur->empty()) *erreur = chemin + ": aucune marche";
        return false;
    }
    const scenarios::Scenario& s = table.back();
    bool prelude = true;
    bool suivantInitialise = false;
    for (const scenarios::Etape& e : s.etapes) {
        Pas p;
        if (e.mot != "initialise") suivantInitialise = false;
        if (e.mot == "appel") {
            p.methode = e.mot_(0);
            for (const scenarios::Invite& i : e.invites) {
                Reponse r;
                r.genre = i.genre;
                r.mots = i.reponse;
                for (const std::vector<std::string>& g : i.gestes)
                    if (!g.empty()) r.gestes.push_back(Geste{g[0], std::vector<std::string>(g.begin() + 1, g.end())});
                p.reponses.push_back(std::move(r));
            }
            // The opening's prelude is the engine's own.
            if (prelude) {
                prelude = false;
                if (p.methode == "authentificationApresRetraitLecteur") continue;
            }
        } else if (e.mot == "connecte") {
            p.genre = Pas::CONNECTE;
            pas->push_back(p);
            suivantInitialise = true;
            continue;
        } else if (e.mot == "initialise") {
            // The one a binding's step makes itself.
            if (suivantInitialise) {
                suivantInitialise = false;
                continue;
            }
            p.genre = Pas::INITIALISE;
        } else if (e.mot == "retire" || e.mot == "insere" || e.mot == "debranche" || e.mot == "rebranche" ||
                   e.mot == "redemarre") {
            p.genre = Pas::GESTE;
            p.geste = Geste{e.mot, e.mots};
        } else {
            continue;  // the opening hardware, the checks
        }
        pas->push_back(std::move(p));
    }
    return true;
}

// ---------------------------------------------------------------------------
// A walk, its replay, its shrinking
// ---------------------------------------------------------------------------

// Runs `pas` (recorded answers) from a fresh start; the index of the first
// failing step (-1: none, -2: the start itself failed).
int rejoue(scenarios::Couche& couche, Materiel& mat, const std::vector<Pas>& pas, std::vector<Trace>* traces,
           Monde* monde, std::string* erreur) {
    Marche m(couche, mat, nullptr);
    if (!m.demarre(erreur)) return -2;
    const bool avecPrelude = !mat.profil().slotsGardes;
    if (avecPrelude) {
        const Pas p = prelude();
        ChoixRejoue c(p.reponses);
        if (!m.fais(p, c)) {
            *traces = m.traces;
            *monde = m.monde;
            return 0;
        }
    }
    int echec = -1;
    for (size_t i = 0; i < pas.size(); ++i) {
        ChoixRejoue c(pas[i].reponses);
        if (!m.fais(pas[i], c)) {
            echec = static_cast<int>(i);
            break;
        }
    }
    *traces = m.traces;
    *monde = m.monde;
    return echec;
}

// The shortest failing walk found by dropping steps, then gestures inside
// the calls, while the walk still fails: chunks of halving size, each kept
// out when the rest still fails. Each try is a replay from a fresh start.
std::vector<Pas> reduit(scenarios::Couche& couche, Materiel& mat, std::vector<Pas> pas, int echec,
                        double limiteSecondes) {
    const double debut = maintenant();
    auto echoue = [&](const std::vector<Pas>& essai) {
        std::vector<Trace> t;
        Monde m;
        std::string erreur;
        return rejoue(couche, mat, essai, &t, &m, &erreur) >= 0;
    };
    if (echec >= 0 && static_cast<size_t>(echec) + 1 < pas.size()) pas.resize(static_cast<size_t>(echec) + 1);
    for (size_t taille = std::max<size_t>(1, pas.size() / 2);; taille = std::max<size_t>(1, taille / 2)) {
        bool reduitUneFois = false;
        for (size_t i = 0; i < pas.size() && maintenant() - debut < limiteSecondes;) {
            std::vector<Pas> essai;
            for (size_t k = 0; k < pas.size(); ++k)
                if (k < i || k >= i + taille) essai.push_back(pas[k]);
            if (!essai.empty() && echoue(essai)) {
                pas = essai;
                reduitUneFois = true;
            } else {
                i += taille;
            }
        }
        if (maintenant() - debut >= limiteSecondes) break;
        if (taille == 1 && !reduitUneFois) break;
    }
    // Gestures under the prompts, one at a time; then the answers' numbers.
    for (size_t i = 0; i < pas.size() && maintenant() - debut < limiteSecondes; ++i) {
        for (size_t r = 0; r < pas[i].reponses.size(); ++r) {
            for (size_t g = 0; g < pas[i].reponses[r].gestes.size();) {
                std::vector<Pas> essai = pas;
                auto& gs = essai[i].reponses[r].gestes;
                gs.erase(gs.begin() + static_cast<std::ptrdiff_t>(g));
                if (echoue(essai)) pas = essai;
                else ++g;
            }
        }
    }
    return pas;
}

void imprimePas(const std::vector<Trace>& traces, const Profil& p, const Materiel& mat) {
    for (size_t i = 0; i < traces.size(); ++i) {
        std::printf("    pas %zu:\n%s", i, ligne(traces[i], p, mat, false).c_str());
        for (const std::string& v : traces[i].violations) std::printf("      VIOLATION: %s\n", v.c_str());
    }
}

}  // namespace

std::string Geste::texte() const {
    std::string s = mot;
    for (const std::string& a : args) s += " " + a;
    return s;
}

void Bilan::compte(std::vector<std::pair<std::string, unsigned long>>& t, const std::string& cle) {
    for (auto& x : t) {
        if (x.first == cle) {
            ++x.second;
            return;
        }
    }
    t.push_back({cle, 1});
}

unsigned long Materiel::rssKio() const {
#ifdef _WIN32
    return 0;
#else
    std::ifstream f("/proc/self/statm");
    unsigned long taille = 0, residente = 0;
    if (!(f >> taille >> residente)) return 0;
    return residente * 4;
#endif
}

double maintenant() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool litOptions(const std::vector<std::string>& a, Options* o, std::string* erreur) {
    for (size_t i = 0; i < a.size(); ++i) {
        auto valeur = [&](std::string* v) {
            if (i + 1 >= a.size()) {
                *erreur = a[i] + ": valeur attendue";
                return false;
            }
            *v = a[++i];
            return true;
        };
        std::string v;
        if (a[i] == "--sans-reduction") {
            o->reduire = false;
        } else if (a[i] == "--graine" || a[i] == "--pas" || a[i] == "--marches" || a[i] == "--duree" ||
                   a[i] == "--periode") {
            if (!valeur(&v)) return false;
            char* fin = nullptr;
            const double x = std::strtod(v.c_str(), &fin);
            if (v.empty() || *fin != '\0' || x < 0) {
                *erreur = a[i - 1] + ": nombre attendu, pas " + v;
                return false;
            }
            if (a[i - 1] == "--graine") {
                o->graine = std::strtoull(v.c_str(), nullptr, 10);
                o->graineDonnee = true;
            }
            else if (a[i - 1] == "--pas") o->nbPas = static_cast<unsigned long>(x);
            else if (a[i - 1] == "--marches") o->nbMarches = static_cast<unsigned long>(x);
            else if (a[i - 1] == "--periode") o->periodeEchantillon = std::max(1UL, static_cast<unsigned long>(x));
            else o->dureeSecondes = x;
        } else if (a[i] == "--rejoue") {
            if (!valeur(&o->rejoue)) return false;
        } else if (a[i] == "--echantillons") {
            if (!valeur(&o->echantillons)) return false;
        } else if (a[i] == "--bilan") {
            if (!valeur(&o->bilan)) return false;
        } else {
            *erreur = "option inconnue: " + a[i];
            return false;
        }
    }
    return true;
}

int lance(scenarios::Couche& couche, Materiel& mat, const Options& options) {
    const Profil& p = mat.profil();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options o = options;
    if (!o.graineDonnee) {
        // Each run explores new walks; the seed printed replays them.
        std::random_device alea;
        o.graine = (static_cast<std::uint64_t>(alea()) << 32 | alea()) % 1000000000000ULL;
    }
    std::printf("marche (%s): graine %llu, %lu pas par marche\n", p.nom.c_str(),
                static_cast<unsigned long long>(o.graine), o.nbPas);
    std::fflush(stdout);

    if (!o.rejoue.empty()) {
        std::vector<Pas> pas;
        std::string erreur;
        if (!litMarche(o.rejoue, &pas, &erreur)) {
            std::printf("marche: %s\n", erreur.c_str());
            return 2;
        }
        std::vector<Trace> traces;
        Monde monde;
        const int echec = rejoue(couche, mat, pas, &traces, &monde, &erreur);
        if (echec == -2) {
            std::printf("marche: depart impossible: %s\n", erreur.c_str());
            return 2;
        }
        std::printf("marche rejouee (%s, %zu pas): %s\n", p.nom.c_str(), pas.size(), echec < 0 ? "tenue" : "ECHEC");
        if (echec >= 0) imprimePas(traces, p, mat);
        return echec < 0 ? 0 : 1;
    }

    Bilan bilan;
    std::FILE* echantillons = o.echantillons.empty() ? nullptr : std::fopen(o.echantillons.c_str(), "w");
    if (echantillons) std::fprintf(echantillons, "# pas sessions rss_kio\n");
    const double debut = maintenant();
    unsigned long marches = 0, echecs = 0;
    for (unsigned long n = 0;; ++n) {
        if (o.dureeSecondes > 0 ? maintenant() - debut >= o.dureeSecondes : n >= o.nbMarches) break;
        const std::uint64_t graine = o.graine + n;
        Hasard h(graine);
        ChoixHasard choix(h, p);
        Marche m(couche, mat, &bilan);
        std::string erreur;
        if (!m.demarre(&erreur)) {
            std::printf("marche %llu: depart impossible: %s\n", static_cast<unsigned long long>(graine), erreur.c_str());
            return 2;
        }
        ++marches;
        bool bonne = true;
        if (!p.slotsGardes) {
            const Pas pre = prelude();
            ChoixRejoue c(pre.reponses);
            bonne = m.fais(pre, c);
        }
        std::vector<Pas> pas;
        for (unsigned long i = 0; bonne && i < o.nbPas; ++i) {
            if (o.dureeSecondes > 0 && maintenant() - debut >= o.dureeSecondes) break;
            const Pas x = pasAuHasard(h, choix, m.monde, p);
            bonne = m.fais(x, choix);
            pas.push_back(m.traces.back().pas);
            if (echantillons && bilan.pas % o.periodeEchantillon == 0) {
                unsigned long sessions = 0, s = 0;
                for (int l = 0; l < NB_LECTEURS; ++l)
                    if (mat.sessions(l, &s)) sessions += s;
                std::fprintf(echantillons, "%lu %lu %lu\n", bilan.pas, sessions, mat.rssKio());
                // Written as it goes: a run stopped early keeps its samples.
                std::fflush(echantillons);
            }
        }
        if (bonne) continue;
        ++echecs;
        // A host whose standard output stays fully buffered (a JVM's) still
        // shows each failing walk as it is found.
        struct Vide {
            ~Vide() { std::fflush(stdout); }
        } vide;
        std::printf("marche %llu (%s): ECHEC au pas %zu\n", static_cast<unsigned long long>(graine), p.nom.c_str(),
                    m.traces.size() - 1);
        imprimePas(m.traces, p, mat);
        std::fflush(stdout);  // before the shrinking's replays, which may take minutes
        if (!o.reduire || pas.empty()) continue;
        {
            // A failure the replay does not give again (a stall of the
            // machine) is reported as it was seen, not shrunk.
            std::vector<Trace> t;
            Monde monde;
            if (rejoue(couche, mat, pas, &t, &monde, &erreur) < 0) {
                std::printf("marche %llu: l'echec ne se reproduit pas au rejeu\n",
                            static_cast<unsigned long long>(graine));
                continue;
            }
        }
        const std::vector<Pas> courte = reduit(couche, mat, pas, static_cast<int>(pas.size()) - 1, 600);
        std::vector<Trace> traces;
        Monde monde;
        const int echec = rejoue(couche, mat, courte, &traces, &monde, &erreur);
        std::printf("marche %llu reduite a %zu pas (%s):\n", static_cast<unsigned long long>(graine), courte.size(),
                    echec >= 0 ? "echoue toujours" : "ne reproduit plus l'echec");
        if (echec >= 0 && !traces.empty()) {
            // A walk stops at its first failing step: the last one made.
            for (const std::string& v : traces.back().violations)
                std::printf("  VIOLATION: %s\n", v.c_str());
            // The row holds what the model expects: a sound library passes it.
            std::printf("--- rangee pour tests/scenarios/scenarios.txt ---\n%s---\n",
                        rangee("marche_" + std::to_string(graine), traces, monde, p, mat).c_str());
        }
    }
    if (echantillons) std::fclose(echantillons);

    std::printf("marche (%s): %lu marche(s) depuis la graine %llu, %lu pas, %lu appels, %lu invites, %lu gestes, "
                "%lu violation(s), appel le plus long %.3f s hors invites, %.0f s\n",
                p.nom.c_str(), marches, static_cast<unsigned long long>(o.graine), bilan.pas, bilan.appels,
                bilan.invites, bilan.gestes, bilan.violations, bilan.plusLongAppel, maintenant() - debut);
    if (!o.bilan.empty()) {
        std::FILE* f = std::fopen(o.bilan.c_str(), "w");
        if (f) {
            std::fprintf(f, "lit %s\ngraine %llu\nmarches %lu\npas %lu\nappels %lu\ninvites %lu\ngestes %lu\n"
                            "violations %lu\nmarches_en_echec %lu\nappel_le_plus_long_s %.3f\nduree_s %.0f\n",
                         p.nom.c_str(), static_cast<unsigned long long>(o.graine), marches, bilan.pas, bilan.appels,
                         bilan.invites, bilan.gestes, bilan.violations, echecs, bilan.plusLongAppel,
                         maintenant() - debut);
            for (const auto& x : bilan.parOperation) std::fprintf(f, "operation %s %lu\n", x.first.c_str(), x.second);
            for (const auto& x : bilan.parGeste) std::fprintf(f, "geste %s %lu\n", x.first.c_str(), x.second);
            for (const auto& x : bilan.parResultat) std::fprintf(f, "resultat %s %lu\n", x.first.c_str(), x.second);
            std::fclose(f);
        }
    }
    return echecs == 0 ? 0 : 1;
}

}  // namespace marche
