// The scenario table (scenarios.txt) for the C++ layers that run it: the JVM
// stand-in (scenarios_substitut) and the controller (tests/controleur). The
// table is read as its header describes it; a layer supplies the calls (a
// native method through the stand-in, an operation through the library's
// runner) and the engine does the rest: the test module's steps and
// gestures, the prompts' answers and what they must show, the checks.
// The JUnit runner (tests/java ScenariosTest) reads the same file.
#ifndef SCENARIOS_H
#define SCENARIOS_H

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tsnative.h"

namespace scenarios {

struct Invite {
    int ligne = 0;
    std::string genre;                             // code, recyclage, action, choix, lecteur, carte, modification, alerte
    std::vector<std::string> reponse;              // the answer's words
    std::vector<std::vector<std::string>> gestes;  // steps done before answering
    std::vector<std::string> attendu;              // what the prompt must show
};

struct Etape {
    int ligne = 0;
    std::string mot;
    std::vector<std::string> mots;
    std::vector<Invite> invites;  // `appel` only
    std::string mot_(size_t i) const { return i < mots.size() ? mots[i] : std::string(); }
};

struct Scenario {
    std::string nom;
    int ligne = 0;
    std::set<std::string> lits{"module"};
    std::set<std::string> couches;  // empty: every layer that knows its steps
    bool vide = false;
    std::vector<Etape> etapes;
    bool pour(const std::string& lit, const std::string& couche) const {
        return lits.count(lit) != 0 && (couches.empty() || couches.count(couche) != 0);
    }
};

// The table, or an empty one and the reason in `*erreur`.
std::vector<Scenario> lit(const std::string& chemin, std::string* erreur);

// Names of codes (OK, CKR_*) and messages (MSG_TS_*, or 0), as the headers give them.
bool valeurCode(const std::string& nom, CK_RV* valeur);
bool valeurMessage(const std::string& nom, CK_ULONG* valeur);
std::string nomCode(CK_RV valeur);
std::string nomMessage(CK_ULONG valeur);

// Bytes from hexadecimal ("4B4F52"; false for an odd length or a non-digit),
// and back, upper case.
bool octets(const std::string& hex, std::vector<CK_BYTE>* resultat);
std::string enHexa(const std::vector<CK_BYTE>& v);

// What a prompt showed, as the layer saw it.
struct InviteVue {
    std::string methode;
    std::vector<CK_ULONG> messages;
    int action = 0;
    std::optional<std::string> serie;  // the 16 bytes passed, or none
    std::optional<std::vector<CK_BYTE>> valeur;  // the current value shown
};

// One answer for the layer to give: the prompt, its answer, its texts, the
// value; `gestes` runs before the answer is given.
struct Reponse {
    std::string methode;
    int entier = 0;
    std::vector<std::optional<std::string>> textes;
    std::optional<std::vector<CK_BYTE>> valeur;
    std::function<void()> gestes;
};

// What a call gave.
struct Issue {
    bool fait = true;  // false: the layer could not make the call (said in `erreurs`)
    CK_RV rv = CKR_OK;
    std::optional<std::vector<CK_BYTE>> valeur;
    std::vector<InviteVue> invites;
    std::vector<std::pair<int, std::string>> journal;  // log lines (the JNI layers)
    std::vector<std::string> erreurs;                   // the layer's own (answers left, prompts unscripted)
};

// What a layer supplies.
class Couche {
public:
    virtual ~Couche() = default;
    virtual const char* nom() const = 0;
    // Starts a scenario on a module made afresh (mt_reinitialise, or the
    // layer's own fresh module) and, with `lier`, binds and initialises it
    // as a host does before its first operation.
    virtual bool prepare(bool lier, std::string* erreur) = 0;
    virtual Issue appelle(const std::string& methode, const std::vector<Reponse>& reponses) = 0;
    virtual Issue connecte(const std::string& quoi) = 0;
    virtual Issue initialise() = 0;
};

// Runs one scenario on the test module through a layer; the failures, each
// with its line, in `*echecs` (none: it passed).
void deroule(const Scenario& s, Couche& couche, std::vector<std::string>* echecs);

// Whether layer `couche` runs the scenario on the test module: the table
// says so and it knows every step word that is not the engine's own.
bool executable(const Scenario& s, const std::string& couche, bool (*connait)(const std::string& mot));

// The codes of the test module's bed (the module's defaults).
const char* codeDuLit(const std::string& nom);

}  // namespace scenarios

#endif
