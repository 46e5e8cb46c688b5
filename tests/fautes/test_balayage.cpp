// Fault sweep. Each scenario of an operation's main paths runs once cleanly,
// which gives its journal of Cryptoki calls; then once for every call k of
// that journal and every result of the set below answered at call k, once
// more with that answer kept for every later call of the same function, and
// once for every native allocation it makes, that allocation failing. Every
// run must end in time with a result the procedure allows, leave nothing on
// the native heap, every text it was handed wiped and released, and at most
// one of the library's sessions per slot.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "banc_fautes.h"
#include "oracle_fautes.h"
#include "minuterie.h"

namespace {

constexpr int LIMITE_SECONDES = 10;
// After this many failing runs a scenario stops: the rest would repeat them.
constexpr int RUNS_EN_ECHEC_MAX = 10;

using oracle::comptageDeRelecture;
using oracle::echecSurmontable;
using oracle::RESULTATS_INJECTES;
using oracle::resultatJamaisTransmis;

struct ScenarioFautes {
    const char* nom;
    Operation op;
    void (*prepare)(BancFautes&);
};
void PrintTo(const ScenarioFautes& s, std::ostream* os) { *os << s.nom; }

// ---- Scenarios: the main paths of each operation, as the controller's
// tests set them up ----
void carte(BancFautes& b) { b.carteDuBanc(); }
void carteConnectee(BancFautes& b) {
    b.carteDuBanc();
    b.connecteParAssistant();
}
void carteSansConnexionExigee(BancFautes& b) { b.carteDuBanc(false); }

void assistantCodeJuste(BancFautes& b) {
    b.carteDuBanc();
    b.scriptLecteurEtCarte();
    b.scriptCodes();
}
void assistantCodeFauxPuisJuste(BancFautes& b) {
    b.carteDuBanc();
    b.scriptLecteurEtCarte();
    b.scriptCodes({SECRET_CODE_FAUX});
}
void assistantCarteAbsente(BancFautes& b) {
    b.carteDuBanc();
    mt_retireCarte(b.banc_.carte);
    b.scriptLecteurEtCarte();
    b.scriptCodes();
}
void assistantLecteurDebranche(BancFautes& b) {
    b.carteDuBanc();
    mt_debrancheLecteur(b.banc_.slot);
    b.scriptLecteurEtCarte();
    b.scriptCodes();
}
void assistantDejaConnecte(BancFautes& b) {
    carteConnectee(b);
    b.scriptLecteurEtCarte();
    b.scriptCodes();
}
void saisieJeuB(BancFautes& b) {
    b.carteDuBanc();
    b.scriptChoix(1);
    b.scriptCodes();
}
void saisieJeuACodeFaux(BancFautes& b) {
    b.carteDuBanc();
    b.scriptChoix(2);
    b.scriptCodes({SECRET_CODE_FAUX});
}
void saisieDejaConnecte(BancFautes& b) {
    carteConnectee(b);
    b.scriptChoix(1);
    b.scriptCodes();
}
void recyclage(BancFautes& b) {
    b.carteDuBanc();
    b.scriptRecyclage();
}
void recyclageConfirmationDifferente(BancFautes& b) {
    b.carteDuBanc();
    b.scriptRecyclage({{SECRET_CODE_DEBLOCAGE, SECRET_NOUVEAU_CODE, SECRET_CODE_FAUX}});
}
void recyclageDejaConnecte(BancFautes& b) {
    carteConnectee(b);
    b.scriptRecyclage();
}
void retrait(BancFautes& b) {
    b.carteDuBanc();
    b.scriptActions();
    b.scriptCodes();
}
void retraitCodeFaux(BancFautes& b) {
    b.carteDuBanc();
    b.scriptActions();
    b.scriptCodes({SECRET_CODE_FAUX});
}
void retraitAutreLecteur(BancFautes& b) {
    b.carteDuBanc();
    b.scriptActions(mt_brancheLecteur());
    b.scriptCodes();
}
void objetApresSaisie(BancFautes& b) {
    b.carteDuBanc();
    b.objetDuBanc(b.banc_.carte);
    b.scriptLecteurEtCarte();
    b.scriptCodes();
    b.scriptModification();
}
void objetDejaConnecte(BancFautes& b) {
    carteConnectee(b);
    b.objetDuBanc(b.banc_.carte);
    b.scriptLecteurEtCarte();
    b.scriptCodes();
    b.scriptModification();
}

const ScenarioFautes SCENARIOS[] = {
    {"etat_connecte", OP_ETAT_CONNEXION, carteConnectee},
    {"etat_nonConnecte", OP_ETAT_CONNEXION, carte},
    {"etat_sansConnexionExigee", OP_ETAT_CONNEXION, carteSansConnexionExigee},
    {"assistant_codeJuste", OP_ASSISTANT, assistantCodeJuste},
    {"assistant_codeFauxPuisJuste", OP_ASSISTANT, assistantCodeFauxPuisJuste},
    {"assistant_carteAbsente", OP_ASSISTANT, assistantCarteAbsente},
    {"assistant_lecteurDebranche", OP_ASSISTANT, assistantLecteurDebranche},
    {"assistant_dejaConnecte", OP_ASSISTANT, assistantDejaConnecte},
    {"saisie_jeuB", OP_SAISIE_CODE, saisieJeuB},
    {"saisie_jeuACodeFaux", OP_SAISIE_CODE, saisieJeuACodeFaux},
    {"saisie_dejaConnecte", OP_SAISIE_CODE, saisieDejaConnecte},
    {"recyclage", OP_RECYCLAGE, recyclage},
    {"recyclage_confirmationDifferente", OP_RECYCLAGE, recyclageConfirmationDifferente},
    {"recyclage_dejaConnecte", OP_RECYCLAGE, recyclageDejaConnecte},
    {"retraitCarte", OP_RETRAIT_CARTE, retrait},
    {"retraitCarte_codeFaux", OP_RETRAIT_CARTE, retraitCodeFaux},
    {"retraitCarte_autreLecteur", OP_RETRAIT_CARTE, retraitAutreLecteur},
    {"retraitLecteur", OP_RETRAIT_LECTEUR, retrait},
    {"lecture_apresSaisie", OP_LECTURE_OBJET, objetApresSaisie},
    {"lecture_dejaConnecte", OP_LECTURE_OBJET, objetDejaConnecte},
    {"modification_apresSaisie", OP_MODIFICATION_OBJET, objetApresSaisie},
    {"modification_dejaConnecte", OP_MODIFICATION_OBJET, objetDejaConnecte},
};

// The fault of one run: call k of the clean journal answering rv (from then
// on, for every call of that function, when persistent), or the nth native
// allocation failing.
struct Faute {
    unsigned long k = 0;
    int fonction = -1;
    unsigned long nieme = 0;  // k's rank among the calls of its function
    CK_RV rv = CKR_OK;
    bool persistante = false;
    unsigned long allocation = 0;
};

class Balayage : public BancFautes, public testing::WithParamInterface<ScenarioFautes> {
protected:
    // One run from a fresh module: the scenario, then the operation with its fault.
    Issue execute(const Faute& f) {
        recommence();
        GetParam().prepare(*this);
        effaceJournal();
        marque();
        if (f.persistante)
            mt_injecte(f.fonction, f.nieme, f.rv, 1);
        else if (f.k != 0)
            mt_injecteAppelGlobal(f.k, f.rv);
        if (f.allocation != 0) echoueAllocation(f.allocation);
        char quoi[160];
        std::snprintf(quoi, sizeof quoi, "%s, call %lu answering 0x%lX%s, allocation %lu", GetParam().nom, f.k, f.rv,
                      f.persistante ? " from then on" : "", f.allocation);
        minuterie::arme(quoi, LIMITE_SECONDES);
        Issue issue = lance(GetParam().op);
        minuterie::desarme();
        mt_annuleInjections();
        echoueAllocation(0);
        return issue;
    }

    // What every run must leave, fault or not. A second closing with no fault
    // leaves one session per slot (`sessionsMaxEnsuite`), and never logs the
    // holder out.
    void verifieTraces(unsigned long echecs, CK_ULONG sessionsMax, CK_ULONG sessionsMaxEnsuite = 1) {
        verifieTextesEffaces();
        verifieTasNatif(echecs);
        EXPECT_LE(sessionsParSlotMax(), sessionsMax) << "library sessions left open on a slot";
        bool connecte = mt_carte_etatConnexion(banc_.carte) == 1;
        fermeSessionsAbandonnees(ctx.pFonctionsP11);
        EXPECT_LE(sessionsParSlotMax(), sessionsMaxEnsuite) << "abandoned sessions not closed";
        EXPECT_EQ(mt_carte_etatConnexion(banc_.carte) == 1, connecte) << "closing abandoned sessions logged out";
    }

    int echecsDuTest() const {
        return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    }

    // The clean run: its result, and the functions of its journal in order.
    Issue propre_;
    std::vector<int> fonctions_;
    std::vector<MtAppel> appelsPropres_;
    bool connecteApresPropre_ = false;

    void executePropre() {
        const Operation op = GetParam().op;
        propre_ = execute(Faute{});
        ASSERT_TRUE(resultatPropre(op, propre_.rv)) << "clean run: 0x" << std::hex << propre_.rv;
        if (propre_.rv == CKR_OK) verifieSucces(op, propre_);
        fonctions_.clear();
        appelsPropres_ = journal();
        for (const MtAppel& a : appelsPropres_) fonctions_.push_back(a.fonction);
        connecteApresPropre_ = mt_carte_etatConnexion(banc_.carte) == 1;
        verifieTraces(0, 1);
        ASSERT_FALSE(HasFailure()) << "the clean run must pass before its faults are played";
        ASSERT_FALSE(fonctions_.empty());
    }

    // Every call of the clean journal, each result of the set, as a single
    // answer or from then on; returns the runs made.
    unsigned long balaie(bool persistantes, int* runsEnEchec) {
        const Operation op = GetParam().op;
        unsigned long runs = 0;
        for (unsigned long k = 1; k <= fonctions_.size() && *runsEnEchec < RUNS_EN_ECHEC_MAX; ++k) {
            Faute f;
            f.k = k;
            f.fonction = fonctions_[k - 1];
            f.nieme = static_cast<unsigned long>(std::count(fonctions_.begin(), fonctions_.begin() + k, f.fonction));
            f.persistante = persistantes;
            // Calls past the flow's own close the abandoned sessions: no fault
            // there may change what the operation reports.
            const bool fermeture = k > propre_.appelsFlux;
            // Failing alone, such a count changes nothing; failing from then
            // on, the listings after it fail too, and their result is handed on.
            const bool relecture = comptageDeRelecture(op, appelsPropres_[k - 1].fonction, appelsPropres_[k - 1].listeNulle);
            for (CK_RV rv : RESULTATS_INJECTES) {
                f.rv = rv;
                SCOPED_TRACE(testing::Message() << GetParam().nom << ": call " << k << " (" << mt_nomFonction(f.fonction)
                                                << ") answers 0x" << std::hex << rv
                                                << (persistantes ? " from then on" : ""));
                const int avant = echecsDuTest();
                const Issue issue = execute(f);
                ++runs;
                if (fermeture) {
                    EXPECT_EQ(issue.rv, propre_.rv) << "a fault while closing abandoned sessions changed the result";
                } else {
                    const bool transmis =
                        issue.rv == rv && !resultatJamaisTransmis(f.fonction) && !(relecture && !persistantes);
                    EXPECT_TRUE(resultatPropre(op, issue.rv) || transmis) << "result 0x" << std::hex << issue.rv;
                    if (issue.rv == CKR_OK && propre_.rv != CKR_OK) ADD_FAILURE() << "success where the clean run fails";
                    if (issue.rv == CKR_OK && !(estCodeRepriseAccesCarte(rv) || estCodeRepriseSession(rv)) &&
                        !echecSurmontable(f.fonction) && !relecture)
                        ADD_FAILURE() << "a failure that no step retries ended in success";
                }
                if (issue.rv == CKR_OK) verifieSucces(op, issue);
                if (fermeture && connecteApresPropre_) {
                    EXPECT_EQ(mt_carte_etatConnexion(banc_.carte), 1) << "closing abandoned sessions logged out";
                }
                // A fault while closing may leave the session it was looking
                // at; one that keeps the closing from reading or closing any
                // leaves them all until the next operation. A module that says
                // a session is gone is taken at its word: that session, were
                // it still open, stays so.
                const bool empecheFermeture = f.fonction == MT_C_GetSessionInfo || f.fonction == MT_C_CloseSession;
                const bool diteFermee = f.fonction == MT_C_GetSessionInfo && (fermeture || persistantes) &&
                                        (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED ||
                                         rv == CKR_DEVICE_REMOVED);
                const CK_ULONG aucuneBorne = ~static_cast<CK_ULONG>(0);
                CK_ULONG maxApres = 1;
                if (persistantes && empecheFermeture) maxApres = aucuneBorne;
                else if (fermeture) maxApres = 2;
                CK_ULONG maxEnsuite = 1;
                if (diteFermee) maxEnsuite = persistantes ? aucuneBorne : 2;
                verifieTraces(0, maxApres, maxEnsuite);
                if (echecsDuTest() != avant) ++*runsEnEchec;
            }
        }
        return runs;
    }
};

TEST_P(Balayage, ChaqueAppelRepondUneFaute) {
    executePropre();
    if (HasFatalFailure()) return;
    int runsEnEchec = 0;
    const unsigned long runs = balaie(false, &runsEnEchec);
    verifieAucuneFuite();
    std::printf("[ sweep    ] %s: %zu calls, %lu runs, %d failing\n", GetParam().nom, fonctions_.size(), runs,
                runsEnEchec);
}

// The same faults kept from their call on: every start-over loop meets them
// again, until its bound ends it.
TEST_P(Balayage, ChaqueAppelEchoueDesormais) {
    executePropre();
    if (HasFatalFailure()) return;
    int runsEnEchec = 0;
    const unsigned long runs = balaie(true, &runsEnEchec);
    verifieAucuneFuite();
    std::printf("[ sweep    ] %s: %zu calls, %lu runs with the fault kept, %d failing\n", GetParam().nom,
                fonctions_.size(), runs, runsEnEchec);
}

TEST_P(Balayage, ChaqueAllocationEchoue) {
    const Operation op = GetParam().op;
    const Issue propre = execute(Faute{});
    ASSERT_TRUE(resultatPropre(op, propre.rv)) << "clean run: 0x" << std::hex << propre.rv;
    const unsigned long total = allocationsDepuisMarque();
    ASSERT_GT(total, 0u);

    int runsEnEchec = 0;
    for (unsigned long n = 1; n <= total && runsEnEchec < RUNS_EN_ECHEC_MAX; ++n) {
        SCOPED_TRACE(testing::Message() << GetParam().nom << ": allocation " << n << " of " << total << " fails");
        const int avant = echecsDuTest();
        Faute f;
        f.allocation = n;
        const Issue issue = execute(f);
        EXPECT_TRUE(issue.rv == CKR_HOST_MEMORY || (resultatPropre(op, issue.rv) && issue.rv != CKR_OK))
            << "result 0x" << std::hex << issue.rv;
        verifieTraces(1, 1);
        if (echecsDuTest() != avant) ++runsEnEchec;
    }
    verifieAucuneFuite();
    std::printf("[ sweep    ] %s: %lu allocations, each failed once, %d failing\n", GetParam().nom, total,
                runsEnEchec);
}

// A prompt calling back into the library: every nested call is refused (the
// checks are the bench's, at each prompt), and the operation ends as its
// clean run does, with the same Cryptoki calls in the same order.
TEST_P(Balayage, ChaqueInviteRappelleLaLibrairie) {
    executePropre();
    if (HasFatalFailure()) return;
    const size_t invites = appels.size();
    recommence();
    GetParam().prepare(*this);
    effaceJournal();
    marque();
    imbriqueDansLesInvites();
    const size_t invitesAvant = appels.size();  // those of the scenario's own preparation
    minuterie::arme(GetParam().nom, LIMITE_SECONDES);
    const Issue issue = lance(GetParam().op);
    minuterie::desarme();
    EXPECT_EQ(issue.rv, propre_.rv);
    std::vector<int> fonctions;
    for (const MtAppel& a : journal()) fonctions.push_back(a.fonction);
    EXPECT_EQ(fonctions, fonctions_) << "the nested calls changed the operation's Cryptoki calls";
    EXPECT_EQ(refusImbriques(), (appels.size() - invitesAvant) * NB_OPERATIONS);
    EXPECT_EQ(appels.size(), invites);
    if (issue.rv == CKR_OK) verifieSucces(GetParam().op, issue);
    verifieTraces(0, 1);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Balayage, testing::ValuesIn(SCENARIOS),
                         [](const testing::TestParamInfo<ScenarioFautes>& info) {
                             return std::string(info.param.nom);
                         });

}  // namespace
