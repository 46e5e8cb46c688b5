// The scenario table's card operations on the controller alone: each row
// that calls only card operations runs through the library's own runner
// (executeOperation), with the fixture's scripted prompts, on the test module.
// The JVM and the stand-in run the same rows through the native methods.
#include <string>
#include <vector>

#include "fixture_controleur.h"
#include "scenarios.h"

namespace {

// Indexed directly by the enum value, so the names must stand in the order of Rappel and r must be
// below NB_RAPPELS. A value added to the enum needs its name here at the same position, or the
// last entry is a null pointer that rappelDe then compares with a std::string.
const char* nomJava(Rappel r) {
    static constexpr const char* noms[NB_RAPPELS] = {
        "demandeConnexionLecteur",
        "demandeInsertionCarte",
        "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur",
        "demandeSaisieCodePorteur",
        "demandeRecyclageCodePorteur",
        "demandeActionLecteurCarte",
        "alerteCarteRetrouvee",
        "demandeModificationObjetDonneesApplicatives",
    };
    return noms[r];
}

// Inverse of nomJava, by linear search over the same table. The name must match exactly; when none
// does, *r is left untouched.
bool rappelDe(const std::string& methode, Rappel* r) {
    for (int i = 0; i < NB_RAPPELS; ++i) {
        if (methode == nomJava(static_cast<Rappel>(i))) {
            *r = static_cast<Rappel>(i);
            return true;
        }
    }
    return false;
}

// A row with a non-empty erreur carries only a made-up scenario name, which gives the failure a
// test to appear under.
struct Ligne {
    scenarios::Scenario scenario;
    std::string erreur;  // the table could not be read
};

// Both the test fixture and the layer that scenarios::deroule drives: Deroule passes *this, so the
// engine's calls act on the fixture's own ctx, prompt queues and appels.
class Scenarios : public ControleurTest, public ::testing::WithParamInterface<Ligne>, public scenarios::Couche {
public:
    const char* nom() const override { return "controleur"; }
    // Card operations only: no binding, no log.
    static bool connait(const std::string& mot) { return mot == "appel"; }

    // The fixture made the module afresh and initialised it; the controller
    // has no binding of its own.
    bool prepare(bool lier, std::string* erreur) override {
        if (!lier) *erreur = "le controleur ne lie rien";
        return lier;
    }

    // Finds the operation by name, queues the row's answers, runs it, then reports the prompts it
    // made. An unknown operation or prompt name returns with fait false before anything is run.
    scenarios::Issue appelle(const std::string& methode, const std::vector<scenarios::Reponse>& reponses) override {
        scenarios::Issue issue;
        unsigned op = 0;
        while (op < NB_OPERATIONS && methode != descriptionOperation(static_cast<OperationCarte>(op)).nom) ++op;
        if (op == NB_OPERATIONS) {
            issue.fait = false;
            issue.erreurs.push_back("operation inconnue " + methode);
            return issue;
        }
        for (const scenarios::Reponse& r : reponses) {
            Rappel rappel = NB_RAPPELS;
            if (!rappelDe(r.methode, &rappel)) {
                issue.fait = false;
                issue.erreurs.push_back("invite inconnue " + r.methode);
                return issue;
            }
            // A text the row omits becomes a null pointer: with a single text, code(1) and code(2)
            // are null. The pointers lead into the row's own strings, which outlive the run below.
            auto code = [&](size_t i) {
                return i < r.textes.size() && r.textes[i] ? r.textes[i]->c_str() : nullptr;
            };
            switch (rappel) {
            case RAPPEL_CONNECTE_LECTEUR: repondLecteur(r.entier, r.gestes); break;
            case RAPPEL_INTRO_CARTE: repondCarte(r.entier, r.gestes); break;
            case RAPPEL_CHOIX_JEU: repondChoix(r.entier, r.gestes); break;
            case RAPPEL_CODE_PORTEUR: repondCode(r.entier, code(0), r.gestes); break;
            case RAPPEL_RECYCLAGE: repondRecyclage(r.entier, code(0), code(1), code(2), r.gestes); break;
            case RAPPEL_ACTION_LECTEUR_CARTE: repondAction(r.entier, r.gestes); break;
            case RAPPEL_ALERTE_CARTE_RETROUVEE:
                // An alert has no result to script, so an answer without gestures queues nothing.
                if (r.gestes) repondAlerte(r.gestes);
                break;
            case RAPPEL_MODIFICATION_OBJET: repondModification(r.entier, r.valeur, r.gestes); break;
            default: break;
            }
        }
        // appels keeps growing over the steps of a scenario. If 3 prompts are already recorded,
        // the copy loop below starts at index 3 and reports this operation's prompts alone.
        const size_t debut = appels.size();
        CK_FUNCTION_LIST_PTR liste = ctx.pFonctionsP11;
        ContexteTS* contexte = &ctx;
        // The frame holds the addresses of the two locals above, which must live until
        // executeOperation returns. The three nulls mean no hooks around the flow and no data for
        // them.
        const CadreOperation cadre = {&liste, &contexte, &RAPPELS_SCRIPTES, nullptr, nullptr, nullptr};
        ValeurOperation valeur = {nullptr, 0};
        issue.rv = executeOperation(static_cast<OperationCarte>(op), cadre, &valeur);
        // The block is the caller's to release once copied. A non-null block of length 0 is still
        // reported, as an empty value.
        if (valeur.octets) {
            issue.valeur = std::vector<CK_BYTE>(valeur.octets, valeur.octets + valeur.longueur);
            libereNatif(valeur.octets);
        }
        for (size_t i = debut; i < appels.size(); ++i) {
            const AppelRappel& a = appels[i];
            scenarios::InviteVue v;
            v.methode = nomJava(a.rappel);
            v.messages = a.messages;
            v.action = a.action;
            v.serie = a.numeroSerie;
            if (a.rappel == RAPPEL_MODIFICATION_OBJET && !a.valeurCouranteNulle) v.valeur = a.valeurCourante;
            issue.invites.push_back(std::move(v));
        }
        // An answer nobody asked for is an error too: two codes queued and one requested leaves 1
        // for demandeSaisieCodePorteur.
        for (int r = 0; r < NB_RAPPELS; ++r) {
            const size_t restantes = reponsesRestantes(static_cast<Rappel>(r));
            if (restantes != 0)
                issue.erreurs.push_back(std::to_string(restantes) + " reponse(s) de " + nomJava(static_cast<Rappel>(r)) +
                                        " jamais demandee(s)");
        }
        return issue;
    }

    scenarios::Issue connecte(const std::string&) override { return sansLiaison(); }
    scenarios::Issue initialise() override { return sansLiaison(); }

private:
    static scenarios::Issue sansLiaison() {
        scenarios::Issue issue;
        issue.fait = false;
        issue.erreurs.push_back("le controleur ne lie rien");
        return issue;
    }
};

// A row shows as its name, not as its bytes.
void PrintTo(const Ligne& l, std::ostream* os) { *os << l.scenario.nom; }

// The assertion stops an error row before its empty scenario runs. The engine's failures are
// collected and reported one by one, so a run shows all of them.
TEST_P(Scenarios, Deroule) {
    const Ligne& l = GetParam();
    ASSERT_TRUE(l.erreur.empty()) << l.erreur;
    std::vector<std::string> echecs;
    scenarios::deroule(l.scenario, *this, &echecs);
    for (const std::string& e : echecs) ADD_FAILURE() << e;
}

// The rows the controller can run: every step a card operation or the
// engine's own. A table that cannot be read is one failing row.
std::vector<Ligne> lignes() {
    // Called while tests are being registered, when no test can fail yet, so problems come back as
    // rows for Deroule to report.
    std::string erreur;
    const std::vector<scenarios::Scenario> table = scenarios::lit(TSNATIVE_TABLE_SCENARIOS, &erreur);
    auto enErreur = [](const char* nom, const std::string& pourquoi) {
        Ligne l;
        l.scenario.nom = nom;
        l.erreur = pourquoi;
        return std::vector<Ligne>{l};
    };
    if (table.empty()) return enErreur("table_illisible", erreur.empty() ? "table vide" : erreur);
    std::vector<Ligne> choisies;
    for (const scenarios::Scenario& s : table)
        if (scenarios::executable(s, "controleur", Scenarios::connait)) choisies.push_back(Ligne{s, {}});
    // Without this row an empty selection would generate no test, and the missing coverage could
    // go unnoticed.
    if (choisies.empty()) return enErreur("aucune_ligne", "aucun scenario pour le controleur");
    return choisies;
}

// GoogleTest needs these names to be unique and made of letters, digits and underscores, which
// binds the scenario names in the table.
INSTANTIATE_TEST_SUITE_P(Table, Scenarios, ::testing::ValuesIn(lignes()),
                         [](const ::testing::TestParamInfo<Ligne>& i) { return i.param.scenario.nom; });

}  // namespace
