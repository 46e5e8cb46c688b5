// The scenario table's reader and its engine for the C++ layers. The reader
// follows the table's header (and the JUnit runner's reader, TableScenarios):
// blank-separated words, "quoted" words kept whole with their opening quote
// as a mark, `#` to the end of the line a comment.
#include "scenarios.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

#include "module_test.h"

namespace scenarios {

namespace {

// One row of the two lookup tables below, which are searched by name or by value depending on the
// direction of the translation.
struct NomValeur {
    const char* nom;
    CK_ULONG valeur;
};

// noms_codes.inc is included twice, here and for MESSAGES. Each time one of its two macros yields
// a row and the other expands to nothing, so a single list feeds both tables. Both macros must be
// defined around each include, and undefined after it so that the second include can redefine
// them.
constexpr NomValeur RESULTATS[] = {
#define NOM_RESULTAT(nom, valeur) {#nom, valeur},
#define NOM_MESSAGE(nom, valeur)
#include "noms_codes.inc"
#undef NOM_RESULTAT
#undef NOM_MESSAGE
};

constexpr NomValeur MESSAGES[] = {
#define NOM_RESULTAT(nom, valeur)
#define NOM_MESSAGE(nom, valeur) {#nom, valeur},
#include "noms_codes.inc"
#undef NOM_RESULTAT
#undef NOM_MESSAGE
};

// Fallback spelling for a code that has no name in the tables, for instance 48 gives "0x30". The
// buffer holds the prefix, sixteen digits and the terminator.
std::string hexa(CK_ULONG v) {
    char t[24];
    std::snprintf(t, sizeof t, "0x%lx", static_cast<unsigned long>(v));
    return t;
}

// The words of a line; false and the reason on an unclosed quote.
bool mots(const std::string& ligne, std::vector<std::string>* resultat, std::string* erreur) {
    size_t i = 0;
    while (i < ligne.size()) {
        const char c = ligne[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            // Only a `#` at the start of a word opens a comment. Inside a word, as in `a#b`, the
            // scan further down takes it as an ordinary character.
            break;
        } else if (c == '"') {
            // There is no escape: the next quote closes the word, whatever precedes it. `""` is a
            // valid word and comes out as the mark alone.
            const size_t fin = ligne.find('"', i + 1);
            if (fin == std::string::npos) {
                *erreur = "guillemet non ferme";
                return false;
            }
            // Kept with a mark, so that a literal is never taken for a keyword.
            resultat->push_back("\"" + ligne.substr(i + 1, fin - i - 1));
            i = fin + 1;
        } else {
            size_t fin = i;
            while (fin < ligne.size() && ligne[fin] != ' ' && ligne[fin] != '\t' && ligne[fin] != '\r') ++fin;
            resultat->push_back(ligne.substr(i, fin - i));
            i = fin;
        }
    }
    return true;
}

// Splits the words after `invite` into four parts. `code PORTEUR apres retire C1 puis insere C1 L1
// attend C1` gives the kind `code`, the answer `PORTEUR`, two gestures (`retire C1` and `insere C1
// L1`) and the expectation `C1`. When both keywords are there, `apres` has to come before
// `attend`.
Invite invite(const std::vector<std::string>& m, int ligne) {
    Invite i;
    i.ligne = ligne;
    // The size stands for "not found". An absent `attend` then lets the answer or the gestures run
    // to the last word, and leaves the expectation loop nothing to read. Only the first occurrence
    // of each keyword counts.
    size_t apres = m.size(), attend = m.size();
    for (size_t k = 0; k < m.size(); ++k) {
        if (m[k] == "apres" && apres == m.size()) apres = k;
        if (m[k] == "attend" && attend == m.size()) attend = k;
    }
    const size_t finReponse = apres < m.size() ? apres : attend;
    i.genre = m.empty() ? std::string() : m[0];
    for (size_t k = 1; k < finReponse; ++k) i.reponse.push_back(m[k]);
    if (apres < m.size()) {
        i.gestes.emplace_back();
        // Each `puis` opens a new gesture, so a bare `apres` or two `puis` in a row leave an empty
        // one. The closure built in reponse() skips those.
        for (size_t k = apres + 1; k < attend; ++k) {
            if (m[k] == "puis")
                i.gestes.emplace_back();
            else
                i.gestes.back().push_back(m[k]);
        }
    }
    for (size_t k = attend + 1; k < m.size(); ++k) i.attendu.push_back(m[k]);
    return i;
}

// Translates the table's prompt kind into the method name a layer reports in InviteVue, so that
// appel() can compare the scripted prompts with those seen. An unknown kind gives nullptr, which
// reponse() turns into a failure before the call is made.
const char* methodeDuGenre(const std::string& genre) {
    static const std::map<std::string, const char*> methodes = {
        {"code", "demandeSaisieCodePorteur"},
        {"recyclage", "demandeRecyclageCodePorteur"},
        {"action", "demandeActionLecteurCarte"},
        {"choix", "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur"},
        {"lecteur", "demandeConnexionLecteur"},
        {"carte", "demandeInsertionCarte"},
        {"modification", "demandeModificationObjetDonneesApplicatives"},
        {"alerte", "alerteCarteRetrouvee"},
    };
    auto it = methodes.find(genre);
    return it == methodes.end() ? nullptr : it->second;
}

}  // namespace

// Two digits per byte: "0A1F" gives 0x0A, 0x1F. An empty string succeeds with no bytes, and an odd
// length is refused before the result is touched. On a later failure the result may hold the bytes
// already read, so callers must look at the return value first.
bool octets(const std::string& hex, std::vector<CK_BYTE>* resultat) {
    if (hex.size() % 2 != 0) return false;
    resultat->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned v = 0;
        if (std::sscanf(hex.c_str() + i, "%2x", &v) != 1) return false;
        resultat->push_back(static_cast<CK_BYTE>(v));
    }
    return true;
}

// Writes capitals. The `verifie valeur` check compares this text with the table's word, so the
// hexadecimal there must be in capitals too.
std::string enHexa(const std::vector<CK_BYTE>& v) {
    std::string s;
    char t[3];
    for (CK_BYTE b : v) {
        std::snprintf(t, sizeof t, "%02X", b);
        s += t;
    }
    return s;
}

namespace {

// The whole word must be a decimal number: "3x" fails because strtol stops before the end. The
// empty word needs its own test, since strtol leaves `fin` on the terminator there as well. On
// failure `*valeur` keeps what it had.
bool entier(const std::string& mot, int* valeur) {
    char* fin = nullptr;
    const long v = std::strtol(mot.c_str(), &fin, 10);
    if (mot.empty() || *fin != '\0') return false;
    *valeur = static_cast<int>(v);
    return true;
}

// The steps the engine does itself on the test module.
const std::set<std::string> GESTES = {"lecteur", "carte",  "carte-hors", "retire", "insere",
                                      "debranche", "rebranche", "essais", "sans-connexion-exigee", "objet"};

// One scenario, step after step.
class Deroulement {
public:
    // Keeps references to the scenario and the layer and appends to the caller's list, so all
    // three must outlive this object.
    Deroulement(const Scenario& s, Couche& c, std::vector<std::string>* echecs) : s_(s), c_(c), echecs_(echecs) {}

    void deroule() {
        bool lieParLeScenario = false;
        // A scenario with its own `connecte` step tells the layer, through the false given to
        // prepare(), that it will do that part itself.
        for (const Etape& e : s_.etapes) lieParLeScenario |= e.mot == "connecte";
        std::string erreur;
        if (!c_.prepare(!lieParLeScenario, &erreur)) {
            echec(s_.ligne, "preparation: " + erreur);
            return;
        }
        // Unless the scenario says `vide`, it starts with reader L1 and card C1 inserted in it.
        // The reader must come first, because carte(true) inserts into the last reader plugged in.
        if (!s_.vide) {
            lecteur();
            carte(true);
        }
        // Cleared after the preparation, so that the counts and ranks used by `verifie` start with
        // the scenario's first step.
        mt_journal_efface();
        for (const Etape& e : s_.etapes) {
            const size_t avant = echecs_->size();
            etape(e);
            // A failed step leaves the module and the library in a state the
            // next steps were not written for: what follows would only echo it.
            if (echecs_->size() != avant) return;
        }
    }

private:
    const Scenario& s_;
    Couche& c_;
    std::vector<std::string>* echecs_;
    // Readers in the order they were plugged in: the table's name Ln is index n - 1. Entries are
    // never removed, so a name stays good after `debranche`.
    std::vector<CK_SLOT_ID> lecteurs_;
    // Cards in order of creation, Cn being index n - 1. series_ runs parallel to it and must grow
    // with it, since attendu() uses one index for both.
    std::vector<int> cartes_;
    std::vector<std::string> series_;
    // Keyed by the module's card number, not by the n of Cn. It holds one object per card: a
    // second `objet` on the same card replaces the handle that `verifie valeur` reads.
    std::map<int, CK_OBJECT_HANDLE> objets_;
    // The log lines, level and text, of the latest `connecte` or `appel`. Each of those steps
    // replaces them, so a `journal` step speaks of the nearest one before it.
    std::vector<std::pair<int, std::string>> journal_;
    // The table line of the step under way, used by the echec() that takes no line. Gestures run
    // during a prompt are therefore reported on the line of their `appel`.
    int ligne_ = 0;

    void echec(int ligne, const std::string& quoi) {
        echecs_->push_back(s_.nom + ", ligne " + std::to_string(ligne) + ": " + quoi);
    }
    void echec(const std::string& quoi) { echec(ligne_, quoi); }

    // Whatever is not one of the five words tested here goes to geste(), which is also where an
    // unknown word is reported. `initialise` takes no argument, so its "->" is looked for at word
    // 0, against word 1 for the calls.
    void etape(const Etape& e) {
        ligne_ = e.ligne;
        if (e.mot == "appel")
            appel(e);
        else if (e.mot == "connecte")
            connecte(e);
        else if (e.mot == "initialise")
            resultat(e, 0, c_.initialise());
        else if (e.mot == "journal")
            journal(e);
        else if (e.mot == "verifie")
            verifie(e);
        else
            geste(e.mot, e.mots);
    }

    // ---- The module's steps ----

    void geste(const std::string& mot, const std::vector<std::string>& m) {
        // A missing word reads as empty, which the name lookups and number parsing then refuse
        // with a failure instead of reading past the end.
        auto arg = [&](size_t i) { return i < m.size() ? m[i] : std::string(); };
        // The branches below look up their card or reader inside the condition. The lookup reports
        // a bad name itself and returns false, and control then falls through to the last branch,
        // the other words not matching.
        int c = -1;
        CK_SLOT_ID l = 0;
        if (mot == "lecteur") {
            lecteur();
        } else if (mot == "carte") {
            carte(true);
        } else if (mot == "carte-hors") {
            carte(false);
        } else if (mot == "retire" && carte(arg(0), &c)) {
            mt_retireCarte(c);
        } else if (mot == "insere" && carte(arg(0), &c) && lecteur(arg(1), &l)) {
            mt_insereCarte(c, l);
        } else if (mot == "debranche" && lecteur(arg(0), &l)) {
            mt_debrancheLecteur(l);
        } else if (mot == "rebranche" && lecteur(arg(0), &l)) {
            mt_rebrancheLecteur(l);
        } else if (mot == "essais" && carte(arg(0), &c)) {
            int n = 0;
            if (!entier(arg(2), &n)) return echec("essais C porteur|deblocage N");
            mt_carte_essais(c, qui(arg(1)), 3, n);
        } else if (mot == "sans-connexion-exigee" && carte(arg(0), &c)) {
            mt_carte_connexionExigee(c, 0);
        } else if (mot == "objet" && carte(arg(0), &c)) {
            std::vector<CK_BYTE> v;
            if (!octets(arg(1), &v)) return echec("objet C HEX");
            const CK_OBJECT_HANDLE h = mt_carte_ajouteObjet(c, "KOR_DATA", v.data(), v.size(), 1, 1, 1);
            if (h == 0) return echec("objet KOR_DATA non cree");
            objets_[c] = h;
        } else if (!GESTES.count(mot)) {
            // Reached also by a known word whose card or reader was not found. That failure is
            // already recorded, hence the GESTES test, which keeps it from being called an unknown
            // step too.
            echec("etape inconnue " + mot);
        }
    }

    void lecteur() { lecteurs_.push_back(mt_brancheLecteur()); }

    // Makes the next card and gives it a serial number of its own, so that a prompt showing the
    // wrong card is noticed. A card left out of the readers still takes the next Cn name.
    void carte(bool inseree) {
        // Taken before the card is added, so it equals the n of its Cn name.
        const int n = static_cast<int>(cartes_.size()) + 1;
        CK_BYTE brut[16];
        // The serial number is a fixed 16 bytes padded with blanks: for the first card, TSW, the
        // byte 0xE9, then -0001, which makes nine bytes, and seven blanks. It is kept with its
        // padding, and a prompt's serial number is compared with all of it.
        std::memset(brut, ' ', sizeof brut);
        // One byte above 0x7F: it must reach the prompts unsigned.
        const std::string debut = std::string("TSW") + static_cast<char>(0xE9) + "-000" + std::to_string(n);
        std::memcpy(brut, debut.data(), std::min(debut.size(), sizeof brut));
        const int c = mt_creeCarte("TSW");
        mt_carte_numeroSerieBrut(c, brut);
        cartes_.push_back(c);
        series_.emplace_back(reinterpret_cast<const char*>(brut), sizeof brut);
        if (inseree) {
            if (lecteurs_.empty()) return echec("carte sans lecteur");
            mt_insereCarte(c, lecteurs_.back());
        }
    }

    // Turns a name into the module's card: with two cards, C2 gives cartes_[1], while C0 and C3
    // are refused. It records the failure itself, so a caller that gets false only has to stop.
    bool carte(const std::string& nom, int* c) {
        int n = 0;
        if (nom.size() < 2 || nom[0] != 'C' || !entier(nom.substr(1), &n) || n < 1 ||
            n > static_cast<int>(cartes_.size())) {
            echec("carte inconnue " + nom);
            return false;
        }
        *c = cartes_[n - 1];
        return true;
    }

    // The same rule as for cards, with L names and slots.
    bool lecteur(const std::string& nom, CK_SLOT_ID* l) {
        int n = 0;
        if (nom.size() < 2 || nom[0] != 'L' || !entier(nom.substr(1), &n) || n < 1 ||
            n > static_cast<int>(lecteurs_.size())) {
            echec("lecteur inconnu " + nom);
            return false;
        }
        *l = lecteurs_[n - 1];
        return true;
    }

    // Any word but `porteur` means the security officer, so a misspelt one is not reported.
    static CK_USER_TYPE qui(const std::string& mot) { return mot == "porteur" ? CKU_USER : CKU_SO; }

    // ---- Calls ----

    // The call's outcome against "-> RESULT" at word `depuis` (OK when none).
    void resultat(const Etape& e, size_t depuis, const Issue& issue) {
        // The layer's own errors are recorded even when the call was not made. Without a call
        // there is no return code to compare, hence the exit that follows.
        for (const std::string& x : issue.erreurs) echec(c_.nom() + std::string(": ") + x);
        if (!issue.fait) return;
        // A step without "->" demands success, so a scenario never lets a refusal pass in silence.
        CK_RV attendu = CKR_OK;
        if (e.mot_(depuis) == "->" && !valeurCode(e.mot_(depuis + 1), &attendu))
            return echec("code inconnu " + e.mot_(depuis + 1));
        if (issue.rv != attendu) echec("attendu " + nomCode(attendu) + ", obtenu " + nomCode(issue.rv));
    }

    void connecte(const Etape& e) {
        Issue issue = c_.connecte(e.mot_(0));
        journal_ = issue.journal;
        resultat(e, 1, issue);
    }

    // Works in three stages: build all the answers, make the call with them, then compare the
    // return code, the value and the prompts. The answers must be ready beforehand, since the
    // prompts come up while the call is running.
    void appel(const Etape& e) {
        std::vector<Reponse> reponses;
        for (const Invite& i : e.invites) {
            Reponse r;
            if (!reponse(i, &r)) return;
            reponses.push_back(std::move(r));
        }
        Issue issue = c_.appelle(e.mot_(0), reponses);
        journal_ = issue.journal;
        resultat(e, 1, issue);
        if (!issue.fait) return;
        // Looks for `valeur HEX` anywhere in the step, so it may stand before or after "->". The
        // bound leaves out a final `valeur` with nothing behind it.
        for (size_t k = 0; k + 1 < e.mots.size(); ++k) {
            if (e.mots[k] != "valeur") continue;
            std::vector<CK_BYTE> attendue;
            if (!valeurAttendue(e.mots[k + 1], &attendue)) return;
            // A null value differs from an empty one: `valeur ""` does not parse as bytes because
            // of its mark, and a call that returned no value fails against any expectation.
            if (!issue.valeur || *issue.valeur != attendue)
                echec("valeur rendue " + (issue.valeur ? enHexa(*issue.valeur) : std::string("nulle")) +
                      ", attendu " + enHexa(attendue));
        }
        // Every prompt as scripted, in order, showing what it must.
        std::string attendues, vues;
        // Cannot meet a null name here: reponse() has already refused any unknown kind, and
        // appel() returned then.
        for (const Invite& i : e.invites) attendues += std::string(" ") + methodeDuGenre(i.genre);
        for (const InviteVue& v : issue.invites) vues += " " + v.methode;
        // The return matters: the loop below uses one index for both lists, which holds only once
        // the sequences of prompts are the same.
        if (attendues != vues) return echec("invites attendues:" + attendues + "; vues:" + vues);
        for (size_t k = 0; k < e.invites.size(); ++k) attendu(e.invites[k], issue.invites[k]);
    }

    // Builds what the layer will answer to one prompt. False means that the call must not be made.
    // The failure is recorded here, on the prompt's own line and not the call's.
    bool reponse(const Invite& i, Reponse* r) {
        const char* methode = methodeDuGenre(i.genre);
        if (!methode) {
            echec(i.ligne, "invite inconnue " + i.genre);
            return false;
        }
        r->methode = methode;
        auto mot = [&](size_t k) { return k < i.reponse.size() ? i.reponse[k] : std::string(); };
        // A missing number takes the default, but a word that is not a number is a failure. The
        // answer then carries 0 and the call still takes place, the step being already marked as
        // failed.
        auto entierA = [&](size_t k, int defaut) {
            if (k >= i.reponse.size()) return defaut;
            int v = 0;
            if (!entier(i.reponse[k], &v)) echec(i.ligne, "nombre attendu: " + i.reponse[k]);
            return v;
        };
        if (i.genre == "code") {
            r->textes = {texte(mot(0), i.ligne)};
            r->entier = entierA(1, 0);
        } else if (i.genre == "recyclage") {
            // Three codes, then the number as fourth word. The codes cannot be left out: a missing
            // word reaches texte() as empty and is reported as unknown, so "no code" has to be
            // written `aucun`.
            r->textes = {texte(mot(0), i.ligne), texte(mot(1), i.ligne), texte(mot(2), i.ligne)};
            r->entier = entierA(3, 0);
        } else if (i.genre == "modification") {
            r->entier = entierA(0, 0);
            std::vector<CK_BYTE> v;
            if (!octets(mot(1), &v)) {
                echec(i.ligne, "modification N HEX");
                return false;
            }
            r->valeur = v;
        } else if (i.genre != "alerte") {
            r->entier = entierA(0, 0);
        }
        if (!i.gestes.empty()) {
            // The closure owns a copy, because it runs later, when the layer plays the prompt. It
            // also holds `this`, so it must not be called once the scenario is over.
            const std::vector<std::vector<std::string>> gestes = i.gestes;
            r->gestes = [this, gestes] {
                for (const std::vector<std::string>& g : gestes)
                    if (!g.empty()) geste(g[0], std::vector<std::string>(g.begin() + 1, g.end()));
            };
        }
        return true;
    }

    // Three outcomes: a quoted word is taken literally without its mark, `aucun` means no text at
    // all, and anything else must be a name known to codeDuLit(). The quote is tested first, so
    // `"aucun"` is the literal text. An unknown name is recorded as a failure and gives an empty
    // string.
    std::optional<std::string> texte(const std::string& mot, int ligne) {
        if (!mot.empty() && mot[0] == '"') return mot.substr(1);
        if (mot == "aucun") return std::nullopt;
        const char* code = codeDuLit(mot);
        if (!code) {
            echec(ligne, "code inconnu " + mot);
            return std::string();
        }
        return std::string(code);
    }

    // What one prompt must have shown.
    void attendu(const Invite& i, const InviteVue& v) {
        const std::string ici = "invite de la ligne " + std::to_string(i.ligne);
        std::vector<std::string> a = i.attendu;
        // A last word naming a card: the prompt shows that card's serial
        // number (the first card's otherwise).
        size_t montree = 0;
        // Only C followed by a digit from 1 to 9 counts as a card, so names such as CKR_... stay
        // in the list. `attend X C2` leaves X to compare and sets `montree` to 1.
        if (!a.empty() && a.back().size() >= 2 && a.back()[0] == 'C' && a.back()[1] >= '1' && a.back()[1] <= '9') {
            int c = -1;
            if (!carte(a.back(), &c)) return;
            // Goes back from the module's card number to its position, which is also its position
            // in series_.
            montree = static_cast<size_t>(std::find(cartes_.begin(), cartes_.end(), c) - cartes_.begin());
            a.pop_back();
        }
        if (i.genre == "code" || i.genre == "recyclage") {
            // Without any expected message the messages are not looked at, but the serial number
            // below still is, as soon as the scenario has a card.
            if (!a.empty()) {
                std::string attendus, vus;
                for (const std::string& m : a) {
                    CK_ULONG id = 0;
                    if (!valeurMessage(m, &id)) return echec(i.ligne, "message inconnu " + m);
                    // Both sides are spelt through nomMessage(), so they compare by value, and the
                    // order and number of messages count as well.
                    attendus += " " + nomMessage(id);
                }
                for (CK_ULONG id : v.messages) vus += " " + nomMessage(id);
                if (attendus != vus) echec(ici + ": messages" + vus + ", attendu" + attendus);
            }
            if (!cartes_.empty() && v.serie != series_[montree]) echec(ici + ": numero de serie");
        } else if (i.genre == "action" && !a.empty()) {
            int action = 0;
            if (!entier(a[0], &action)) return echec(i.ligne, "action attendue: " + a[0]);
            if (v.action != action) echec(ici + ": action " + std::to_string(v.action));
            // Actions 1 and 3 must show no serial number. Every other action must show the card's,
            // and so fails when the scenario has no card.
            if (action == 1 || action == 3) {
                if (v.serie) echec(ici + ": un numero de serie");
            } else if (cartes_.empty() || v.serie != series_[montree]) {
                echec(ici + ": numero de serie");
            }
        } else if (i.genre == "modification" && !a.empty()) {
            std::vector<CK_BYTE> attendue;
            if (!valeurAttendue(a[0], &attendue)) return;
            if (!v.valeur || *v.valeur != attendue)
                echec(ici + ": valeur montree " + (v.valeur ? enHexa(*v.valeur) : std::string("nulle")));
        }
    }

    // `journal aucun` wants no line at all. The other form wants exactly one line, of the given
    // level, whose text begins with the given words. The text must be quoted, which also lets it
    // contain blanks.
    void journal(const Etape& e) {
        if (e.mot_(0) == "aucun") {
            if (!journal_.empty()) echec("journal: " + journal_[0].second);
            return;
        }
        int niveau = 0;
        if (!entier(e.mot_(0), &niveau) || e.mot_(1).empty() || e.mot_(1)[0] != '"')
            return echec("journal NIVEAU \"TEXTE\"");
        const std::string debut = e.mot_(1).substr(1);
        std::string vu;
        for (const auto& l : journal_) vu += " [" + std::to_string(l.first) + "] " + l.second;
        // rfind with position 0 can match only at the start, so this tests a prefix. The size is
        // tested first, which keeps journal_[0] from being read when the log is empty.
        if (journal_.size() != 1 || journal_[0].first != niveau || journal_[0].second.rfind(debut, 0) != 0)
            echec("journal: une ligne [" + std::to_string(niveau) + "] " + debut + "..., vu" + vu);
    }

    // ---- Checks ----

    void verifie(const Etape& e) {
        // As in geste(), a branch that needs a card looks it up in its condition, and a bad name
        // drops to the last branch after being reported.
        const std::string quoi = e.mot_(0);
        int c = -1;
        if (quoi == "connexion" && carte(e.mot_(1), &c)) {
            // The module's state is a number: 1 for `porteur`, 0 for `aucune`, and 2 for any other
            // word.
            const int attendu = e.mot_(2) == "porteur" ? 1 : e.mot_(2) == "aucune" ? 0 : 2;
            const int vu = mt_carte_etatConnexion(c);
            if (vu != attendu) echec("connexion " + std::to_string(vu) + ", attendu " + e.mot_(2));
        } else if (quoi == "essais" && carte(e.mot_(1), &c)) {
            int n = 0;
            if (!entier(e.mot_(3), &n)) return echec("verifie essais C QUI N");
            const int vu = mt_carte_essaisRestants(c, qui(e.mot_(2)));
            if (vu != n) echec("essais " + e.mot_(2) + " " + std::to_string(vu) + ", attendu " + e.mot_(3));
        } else if (quoi == "code" && carte(e.mot_(1), &c)) {
            // A yes or no: a failure never shows a code.
            char tampon[64] = {};
            mt_carte_codePorteur(c, tampon, sizeof tampon);
            const std::optional<std::string> attendu = texte(e.mot_(2), e.ligne);
            if (!attendu || *attendu != tampon) echec("le code porteur de la carte n'est pas " + e.mot_(2));
        } else if (quoi == "valeur" && carte(e.mot_(1), &c)) {
            auto it = objets_.find(c);
            if (it == objets_.end()) return echec("pas d'objet sur la carte " + e.mot_(1));
            std::vector<CK_BYTE> tampon(4096);
            // Goes in as the room available and comes back as the real length, to which the buffer
            // is then cut.
            CK_ULONG n = tampon.size();
            if (mt_objet_valeur(it->second, tampon.data(), &n) != 0) return echec("valeur de l'objet illisible");
            tampon.resize(n);
            if (enHexa(tampon) != e.mot_(2)) echec("valeur de l'objet " + enHexa(tampon));
        } else if (quoi == "slot" && carte(e.mot_(1), &c)) {
            CK_SLOT_ID l = 0;
            if (lecteur(e.mot_(2), &l) && mt_carte_slot(c) != l)
                echec("la carte est dans le slot " + std::to_string(mt_carte_slot(c)));
        } else if (quoi == "login") {
            // The nth C_Login: who, and how long a PIN it was given.
            int n = 0, longueur = 0;
            if (!entier(e.mot_(1), &n) || !entier(e.mot_(3), &longueur)) return echec("verifie login N QUI LONGUEUR");
            int vus = 0;
            MtAppel a{};
            for (unsigned long k = 0; k < mt_journal_taille(); ++k) {
                // `vus` grows only on C_Login entries, because the tests before it cut the
                // expression short. For n = 2 the first login makes it 1 and is skipped, and the
                // second makes it 2 and is compared.
                if (!mt_journal_entree(k, &a) || a.fonction != MT_C_Login || ++vus != n) continue;
                if (a.typeUtilisateur != qui(e.mot_(2)) || a.longueurCode != static_cast<CK_ULONG>(longueur))
                    echec("C_Login " + e.mot_(1) + ": utilisateur " + std::to_string(a.typeUtilisateur) + ", longueur " +
                          std::to_string(a.longueurCode));
                return;
            }
            // Reached when there were fewer than n logins; `vus` is then their total number.
            echec("C_Login appelee " + std::to_string(vus) + " fois");
        } else if (quoi == "sessions") {
            // The sessions open on the reader's slot, the library's own ones.
            CK_SLOT_ID l = 0;
            int n = 0;
            if (!lecteur(e.mot_(1), &l)) return;
            if (!entier(e.mot_(2), &n)) return echec("verifie sessions L N");
            const CK_ULONG vu = mt_sessionsOuvertes(l);
            if (vu != static_cast<CK_ULONG>(n)) echec("sessions ouvertes sur " + e.mot_(1) + ": " + std::to_string(vu));
        } else if (quoi == "appels" || quoi == "resultat") {
            // Finds the function's number from its name by trying them in turn. Ending on
            // MT_NB_FONCTIONS means that no name matched.
            int f = 0;
            while (f < MT_NB_FONCTIONS && e.mot_(1) != mt_nomFonction(f)) ++f;
            if (f == MT_NB_FONCTIONS) return echec("fonction inconnue " + e.mot_(1));
            int n = 0;
            if (!entier(e.mot_(2), &n)) return echec("verifie " + quoi + " FONCTION N");
            if (quoi == "appels") {
                const unsigned long vu = mt_journal_compte(f);
                if (vu != static_cast<unsigned long>(n)) echec(e.mot_(1) + " appelee " + std::to_string(vu) + " fois");
                return;
            }
            // The result of the nth call of that function.
            CK_RV attendu = CKR_OK;
            // The expected code is the fourth word, with no "->" before it, as in `verifie
            // resultat C_Login 1 OK`.
            if (!valeurCode(e.mot_(3), &attendu)) return echec("code inconnu " + e.mot_(3));
            int vus = 0;
            MtAppel a{};
            for (unsigned long k = 0; k < mt_journal_taille(); ++k) {
                if (!mt_journal_entree(k, &a) || a.fonction != f || ++vus != n) continue;
                if (a.resultat != attendu) echec(e.mot_(1) + " rend " + nomCode(a.resultat));
                return;
            }
            echec(e.mot_(1) + " appelee " + std::to_string(vus) + " fois");
        } else if (quoi != "connexion" && quoi != "essais" && quoi != "code" && quoi != "valeur" && quoi != "slot" &&
                   quoi != "login" && quoi != "sessions") {
            // The words listed above are known ones, left out because a bad card name can bring
            // them here with their failure already recorded.
            echec("verifie " + quoi);
        }
    }

    bool valeurAttendue(const std::string& mot, std::vector<CK_BYTE>* v) {
        if (octets(mot, v)) return true;
        echec("valeur HEX attendue: " + mot);
        return false;
    }
};

}  // namespace

// Reads the whole table or nothing: at the first faulty line the scenarios already read are
// dropped. A file with no scenario also gives an empty vector, so only `*erreur` tells the two
// apart.
std::vector<Scenario> lit(const std::string& chemin, std::string* erreur) {
    std::ifstream f(chemin);
    if (!f) {
        *erreur = chemin + ": illisible";
        return {};
    }
    std::vector<Scenario> table;
    std::string ligne;
    int numero = 0;
    // Sets the message with the file and the current line, and returns the empty table, so that
    // one `return faute(...)` does both.
    auto faute = [&](const std::string& quoi) {
        *erreur = chemin + ":" + std::to_string(numero) + ": " + quoi;
        return std::vector<Scenario>();
    };
    while (std::getline(f, ligne)) {
        // Counted before blank and comment lines are skipped, so that the numbers in the messages
        // are those of the file.
        ++numero;
        std::vector<std::string> m;
        std::string e;
        if (!mots(ligne, &m, &e)) return faute(e);
        if (m.empty()) continue;
        const std::string mot = m[0];
        const std::vector<std::string> reste(m.begin() + 1, m.end());
        if (mot == "scenario") {
            if (reste.size() != 1) return faute("scenario NOM");
            table.emplace_back();
            table.back().nom = reste[0];
            table.back().ligne = numero;
            continue;
        }
        if (table.empty()) return faute("une etape hors scenario");
        Scenario& s = table.back();
        if (mot == "lits") {
            // Replaces the set, so a second `lits` line in the same scenario overrides the first
            // instead of adding to it. `couches` works the same way.
            s.lits = std::set<std::string>(reste.begin(), reste.end());
        } else if (mot == "couches") {
            s.couches = std::set<std::string>(reste.begin(), reste.end());
        } else if (mot == "vide") {
            s.vide = true;
        } else if (mot == "invite") {
            // A prompt belongs to the step just before it, which must be an `appel`. Several
            // prompts in a row attach to the same call, in the order they will be expected.
            if (s.etapes.empty() || s.etapes.back().mot != "appel") return faute("une invite sans appel avant elle");
            // invite() takes its first word as the kind, so an empty line is refused here.
            if (reste.empty()) return faute("invite GENRE ...");
            s.etapes.back().invites.push_back(invite(reste, numero));
        } else {
            // The step's word is not checked while reading. An unknown one shows up in
            // executable(), or as a failure when it is run.
            Etape etape;
            etape.ligne = numero;
            etape.mot = mot;
            etape.mots = reste;
            s.etapes.push_back(std::move(etape));
        }
    }
    return table;
}

// OK is accepted besides the names of the list. On an unknown name `*valeur` is left as it was.
bool valeurCode(const std::string& nom, CK_RV* valeur) {
    if (nom == "OK") {
        *valeur = CKR_OK;
        return true;
    }
    for (const NomValeur& r : RESULTATS) {
        if (nom == r.nom) {
            *valeur = r.valeur;
            return true;
        }
    }
    return false;
}

bool valeurMessage(const std::string& nom, CK_ULONG* valeur) {
    if (nom == "0") {
        *valeur = 0;
        return true;
    }
    for (const NomValeur& m : MESSAGES) {
        if (nom == m.nom) {
            *valeur = m.valeur;
            return true;
        }
    }
    return false;
}

// The reverse of valeurCode(), for the failure messages. If several names share a value, the first
// in the list is given; a value without a name comes out in hexadecimal.
std::string nomCode(CK_RV valeur) {
    if (valeur == CKR_OK) return "OK";
    for (const NomValeur& r : RESULTATS)
        if (r.valeur == valeur) return r.nom;
    return hexa(valeur);
}

std::string nomMessage(CK_ULONG valeur) {
    if (valeur == 0) return "0";
    for (const NomValeur& m : MESSAGES)
        if (m.valeur == valeur) return m.nom;
    return hexa(valeur);
}

// A new engine for each scenario, so the names C1 and L1 start afresh. Failures are added to the
// list, which is not emptied first.
void deroule(const Scenario& s, Couche& couche, std::vector<std::string>* echecs) {
    Deroulement(s, couche, echecs).deroule();
}

// Tells whether a layer can play the scenario. `verifie` and the module's own steps are done by
// the engine whatever the layer, so `connait` is asked only about the rest, `appel`, `connecte`,
// `initialise` and `journal` included. Gestures inside prompts are not examined.
bool executable(const Scenario& s, const std::string& couche, bool (*connait)(const std::string& mot)) {
    if (!s.pour("module", couche)) return false;
    for (const Etape& e : s.etapes) {
        if (e.mot == "verifie" || GESTES.count(e.mot)) continue;
        if (!connait(e.mot)) return false;
    }
    return true;
}

// Gives nullptr for an unknown name. A table can still use any other code by quoting it, since
// texte() does not come here for a quoted word.
const char* codeDuLit(const std::string& nom) {
    // The test module's defaults for every card it makes.
    static const std::map<std::string, const char*> codes = {
        {"PORTEUR", "1234"}, {"DEBLOCAGE", "12345678"}, {"FAUX", "0000"}, {"NOUVEAU", "4321"}};
    auto it = codes.find(nom);
    return it == codes.end() ? nullptr : it->second;
}

}  // namespace scenarios
