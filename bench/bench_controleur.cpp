// The card controller alone on the programmable test module, prompts answered
// at once by plain functions: time per procedure and native allocations per
// procedure, counted through the allocation seam. Each procedure has a bare
// counterpart (the same Cryptoki calls, sequences_nues.cpp) timed the same way.
//
// The module keeps a journal of every call and the procedures leave sessions
// open; both are cleared every RAFRAICHISSEMENT iterations, outside the timing,
// so that the module's state stays the same along a run.
//
// By size: the removals with 1 to 512 readers, each holding a card (the card
// pulled is the last one listed, so that every slot is walked), and the
// session registry keeping a session on every one of 1 to 512 slots. These
// are named procedure/slots/side.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "module_test.h"
#include "sequences_nues.h"
#include "tsnative.h"

namespace {

constexpr int RAFRAICHISSEMENT = 16;
constexpr char CODE[] = "1234";
constexpr char DEBLOCAGE[] = "12345678";

CK_FUNCTION_LIST_PTR g_p11 = nullptr;
// The readers in plug-in order; the card the procedures pull and put back is
// the last one's (the only one with a single reader).
std::vector<CK_SLOT_ID> g_slots;
CK_SLOT_ID g_slot = 0;
int g_carte = 0;
ContexteTS* g_ctx = nullptr;
banc::Reponses g_reponses;
long g_imprevus = 0;

// ---- Allocation seam: every request and every release of the library's heap ----
unsigned long g_allocations = 0;
unsigned long g_liberations = 0;
bool compteAllocation(size_t) {
    ++g_allocations;
    return false;
}
void compteLiberation(void*, size_t) { ++g_liberations; }
const CrochetsAllocationNative g_crochets = {compteAllocation, compteLiberation};

// ---- Prompts answered at once; texts on the native heap, as the Java bridge makes them ----
char* texte(const char* source) {
    size_t n = std::strlen(source);
    char* t = static_cast<char*>(alloueNatif(n + 1));
    if (t != nullptr) std::memcpy(t, source, n + 1);
    return t;
}

int refuse() {
    ++g_imprevus;
    return -1;
}
int choixJeu() { return 2; }
// An error message (0 is "none set yet", as in the removal procedure) means
// the module refused the last answer: off the path measured.
bool erreurSignalee(CK_ULONG msgErreur) { return msgErreur != MSG_TS_AUCUNE_ERREUR && msgErreur != 0; }
int codePorteur(CK_ULONG, CK_ULONG msgErreur, char** ppCode, const CK_BYTE*) {
    if (erreurSignalee(msgErreur)) return refuse();
    *ppCode = texte(CODE);
    return 0;
}
int recyclage(CK_ULONG, CK_ULONG, CK_ULONG msgErreur, char** ppDeblocage, char** ppNouveau, char** ppConfirmation,
              const CK_BYTE*) {
    if (erreurSignalee(msgErreur)) return refuse();
    *ppDeblocage = texte(DEBLOCAGE);
    *ppNouveau = texte(CODE);
    *ppConfirmation = texte(CODE);
    return 0;
}
int actionLecteurCarte(int action, const CK_BYTE*) {
    switch (action) {
    case 1: return mt_retireCarte(g_carte) == 0 ? 0 : refuse();
    case 2: return mt_insereCarte(g_carte, g_slot) == 0 ? 0 : refuse();
    case 3: return mt_debrancheLecteur(g_slot) == 0 ? 0 : refuse();
    case 4: return mt_rebrancheLecteur(g_slot) == 0 ? 0 : refuse();
    default: return refuse();
    }
}
void alerte() {}
const CK_BYTE NOUVELLE_VALEUR[] = "Valeur ecrite par le banc";
int modification(const CK_BYTE*, CK_ULONG, CK_BYTE** ppValeur, CK_ULONG* pLongueur) {
    *ppValeur = static_cast<CK_BYTE*>(alloueNatif(sizeof NOUVELLE_VALEUR - 1));
    if (*ppValeur == nullptr) return -1;
    std::memcpy(*ppValeur, NOUVELLE_VALEUR, sizeof NOUVELLE_VALEUR - 1);
    *pLongueur = sizeof NOUVELLE_VALEUR - 1;
    return 0;
}

void gesteCarte(void*, bool retire) {
    if (retire) mt_retireCarte(g_carte);
    else mt_insereCarte(g_carte, g_slot);
}
void gesteLecteur(void*, bool retire) {
    if (retire) mt_debrancheLecteur(g_slot);
    else mt_rebrancheLecteur(g_slot);
}

// ---- The prompts the runner installs, where the native layer installs its trampolines ----
constexpr RappelsTS RAPPELS_BANC = {refuse, refuse, choixJeu, codePorteur, recyclage, actionLecteurCarte,
                                    alerte, modification};

// ---- Module state between stretches ----
void deconnecte() { g_p11->C_CloseAllSessions(g_slot); }
void connecte() {
    deconnecte();
    CK_SESSION_HANDLE h = 0;
    g_p11->C_OpenSession(g_slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h);
    g_p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(CODE)), sizeof CODE - 1);
}

// The module with `lecteurs` readers, each holding a card of its own, built
// again when a benchmark wants another number. The first card holds the
// KOR_DATA object; the registry forgets the sessions of the module it replaces.
void installe(int lecteurs) {
    static int installes = 0;
    if (installes == lecteurs) return;
    installes = lecteurs;
    oublieModule();
    mt_reinitialise();
    C_GetFunctionList(&g_p11);
    g_p11->C_Initialize(nullptr);
    g_slots.clear();
    for (int i = 0; i < lecteurs; ++i) {
        g_slot = mt_brancheLecteur();
        g_slots.push_back(g_slot);
        char serie[17];
        std::snprintf(serie, sizeof serie, i == 0 ? "BANC-TSNATIVE" : "BANC-%05d", i + 1);
        g_carte = mt_creeCarte(serie);
        if (i == 0) {
            const CK_BYTE valeur[] = "Donnees KOR_DATA du banc";
            mt_carte_ajouteObjet(g_carte, "KOR_DATA", valeur, sizeof valeur - 1, 1, 1, 1);
        }
        mt_insereCarte(g_carte, g_slot);
    }
    if (g_ctx == nullptr) {
        g_ctx = static_cast<ContexteTS*>(std::calloc(1, sizeof(ContexteTS)));
        std::memcpy(g_ctx->nomApplication, NOM_APPLICATION, sizeof NOM_APPLICATION);
    }
    std::memcpy(g_reponses.codePorteur, CODE, sizeof CODE);
    std::memcpy(g_reponses.codeDeblocage, DEBLOCAGE, sizeof DEBLOCAGE);
    std::memcpy(g_reponses.nouvelleValeur, NOUVELLE_VALEUR, sizeof NOUVELLE_VALEUR - 1);
    g_reponses.longueurNouvelleValeur = sizeof NOUVELLE_VALEUR - 1;
}

// What a stretch starts from, and what it goes back to before each call.
enum class Etat { LIBRE, CONNECTE, DECONNECTE };

void remet(Etat e) {
    mt_journal_efface();
    if (e == Etat::CONNECTE) connecte();
    if (e == Etat::DECONNECTE) deconnecte();
}

// Runs `appel` (answering a CK_RV) in the benchmark loop, on a module of
// `lecteurs` readers, checking its result and counting the library's
// allocations.
template <typename Appel>
void boucle(benchmark::State& state, int lecteurs, Etat depart, bool avantChaque, CK_RV attendu, Appel appel) {
    installe(lecteurs);
    remet(depart);
    installeCrochetsAllocationNative(&g_crochets);
    g_allocations = g_liberations = 0;
    const long imprevus = g_imprevus;
    long tours = 0;
    for (auto _ : state) {
        if (avantChaque || ++tours % RAFRAICHISSEMENT == 0) {
            state.PauseTiming();
            installeCrochetsAllocationNative(nullptr);
            remet(depart);
            installeCrochetsAllocationNative(&g_crochets);
            state.ResumeTiming();
        }
        CK_RV rv = appel();
        if (rv != attendu) {
            state.SkipWithError("unexpected result");
            break;
        }
    }
    installeCrochetsAllocationNative(nullptr);
    if (g_imprevus != imprevus) state.SkipWithError("unexpected prompt");
    using benchmark::Counter;
    state.counters["allocs"] = Counter(static_cast<double>(g_allocations), Counter::kAvgIterations);
    state.counters["frees"] = Counter(static_cast<double>(g_liberations), Counter::kAvgIterations);
    remet(Etat::LIBRE);
}

template <typename Appel>
void boucle(benchmark::State& state, Etat depart, bool avantChaque, CK_RV attendu, Appel appel) {
    boucle(state, 1, depart, avantChaque, attendu, appel);
}

// One operation through the library's runner, as a native method runs it
// (the value handed back is released, as the native layer does once it is
// converted).
CK_RV operation(OperationCarte op) {
    const CadreOperation cadre = {&g_p11, &g_ctx, &RAPPELS_BANC, nullptr, nullptr, nullptr};
    ValeurOperation valeur = {nullptr, 0};
    CK_RV rv = executeOperation(op, cadre, &valeur);
    libereNatif(valeur.octets);
    return rv;
}

// ---- The procedures, controller and bare ----
void etatConnecte(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return operation(OP_ETAT_CONNEXION); });
}
void etatConnecteNu(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] {
        CK_SESSION_HANDLE h = 0;
        return banc::etatConnexion(g_p11, &h);
    });
}
// The bare query followed by the calls the session registry makes after it.
CK_SESSION_HANDLE g_precedente = CK_INVALID_HANDLE;
void etatConnecteNuRegistre(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return banc::etatConnexionEtFermeture(g_p11, &g_precedente); });
}
void etatPublic(benchmark::State& s) {
    boucle(s, Etat::DECONNECTE, false, CKR_TS_AUTHENTIFICATION_REQUISE, [] { return operation(OP_ETAT_CONNEXION); });
}
void etatPublicNu(benchmark::State& s) {
    boucle(s, Etat::DECONNECTE, false, CKR_TS_AUTHENTIFICATION_REQUISE, [] {
        CK_SESSION_HANDLE h = 0;
        return banc::etatConnexion(g_p11, &h);
    });
}
void assistantSaisie(benchmark::State& s) {
    boucle(s, Etat::DECONNECTE, true, CKR_OK, [] { return operation(OP_ASSISTANT); });
}
void assistantSaisieNu(benchmark::State& s) {
    boucle(s, Etat::DECONNECTE, true, CKR_TS_AUTHENTIFIE, [] {
        CK_SESSION_HANDLE h = 0;
        return banc::assistant(g_p11, g_reponses, false, &h);
    });
}
void assistantConnecte(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return operation(OP_ASSISTANT); });
}
void assistantConnecteNu(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_TS_AUTHENTIFIE, [] {
        CK_SESSION_HANDLE h = 0;
        return banc::assistant(g_p11, g_reponses, false, &h);
    });
}
void saisieCode(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_OK, [] { return operation(OP_SAISIE_CODE); });
}
void saisieCodeNu(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_TS_AUTHENTIFIE, [] { return banc::saisieCode(g_p11, g_reponses); });
}
void recyclageCode(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_OK, [] { return operation(OP_RECYCLAGE); });
}
void recyclageCodeNu(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_OK, [] { return banc::recyclage(g_p11, g_reponses); });
}
void retraitCarte(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_OK, [] { return operation(OP_RETRAIT_CARTE); });
}
void retraitCarteNu(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_TS_AUTHENTIFIE,
           [] { return banc::apresRetrait(g_p11, g_reponses, false, gesteCarte, nullptr); });
}
void retraitLecteur(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_OK, [] { return operation(OP_RETRAIT_LECTEUR); });
}
void retraitLecteurNu(benchmark::State& s) {
    boucle(s, Etat::LIBRE, false, CKR_TS_AUTHENTIFIE,
           [] { return banc::apresRetrait(g_p11, g_reponses, true, gesteLecteur, nullptr); });
}
void lecture(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return operation(OP_LECTURE_OBJET); });
}
void lectureNu(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] {
        CK_ULONG n = 0;
        return banc::lecture(g_p11, g_reponses, &n);
    });
}
void modificationObjet(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return operation(OP_MODIFICATION_OBJET); });
}
void modificationObjetNu(benchmark::State& s) {
    boucle(s, Etat::CONNECTE, false, CKR_OK, [] { return banc::modification(g_p11, g_reponses); });
}

// ---- By size ----

void retraitParTaille(benchmark::State& s, int lecteurs, bool lecteur, bool nu) {
    if (nu) {
        boucle(s, lecteurs, Etat::LIBRE, false, CKR_TS_AUTHENTIFIE, [lecteur] {
            return banc::apresRetrait(g_p11, g_reponses, lecteur, lecteur ? gesteLecteur : gesteCarte, nullptr);
        });
    } else {
        boucle(s, lecteurs, Etat::LIBRE, false, CKR_OK,
               [lecteur] { return operation(lecteur ? OP_RETRAIT_LECTEUR : OP_RETRAIT_CARTE); });
    }
}

// The session registry keeping one session on each of `lecteurs` slots, as
// after the holder's card has been in every reader. Each iteration opens the
// holder's session on slot `k` and runs the end-of-operation pass, which asks
// the module about each of the sessions it keeps and closes the older one on
// slot k. Bare: the same Cryptoki calls, in the same order, made from a list
// of handles kept in the registry's order.
struct RegistreNu {
    std::vector<CK_SESSION_HANDLE> ordre;  // oldest first, as the registry keeps them
    size_t ancienne = 0;                   // where slot k's session is
};

// Not inlined: bench/compte-instructions.sh counts the instructions of one
// pass by these two functions' names.
__attribute__((noinline)) void passeNue(RegistreNu& r, CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION, g_ctx->nomApplication, nullptr, &h);
    CK_SESSION_INFO info;
    g_p11->C_GetSessionInfo(h, &info);
    for (size_t i = r.ordre.size(); i-- > 0;) {
        g_p11->C_GetSessionInfo(r.ordre[i], &info);
        if (i == r.ancienne) g_p11->C_CloseSession(r.ordre[i]);
    }
    r.ordre.erase(r.ordre.begin() + static_cast<std::ptrdiff_t>(r.ancienne));
    r.ordre.push_back(h);
    r.ancienne = r.ordre.size() - 1;
}

__attribute__((noinline)) void passeControleur(CK_SLOT_ID slot) {
    g_ctx->idSlot = slot;
    ouvreSession(g_ctx);
    fermeSessionsAbandonnees(g_p11);
}

void registre(benchmark::State& state, int lecteurs, size_t k, bool nu) {
    installe(lecteurs);
    mt_journal_efface();
    prepareContexte(g_ctx, g_p11, PREPARATION_ETAT_CONNEXION, RAPPELS_BANC);
    for (CK_SLOT_ID slot : g_slots) g_p11->C_CloseAllSessions(slot);
    oublieModule();
    RegistreNu r;
    for (CK_SLOT_ID slot : g_slots) {
        if (nu) {
            CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
            g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION, g_ctx->nomApplication, nullptr, &h);
            r.ordre.push_back(h);
        } else {
            g_ctx->idSlot = slot;
            ouvreSession(g_ctx);
        }
    }
    if (!nu) fermeSessionsAbandonnees(g_p11);
    r.ancienne = k;
    const CK_SLOT_ID slot = g_slots[k];

    // One pass before timing, its calls checked: the opening, one
    // C_GetSessionInfo per session kept and one C_CloseSession.
    mt_journal_efface();
    if (nu) passeNue(r, slot);
    else passeControleur(slot);
    const unsigned long infos = mt_journal_compte(MT_C_GetSessionInfo);
    if (mt_journal_taille() != static_cast<unsigned long>(lecteurs) + 3 || mt_journal_compte(MT_C_OpenSession) != 1 ||
        mt_journal_compte(MT_C_CloseSession) != 1 || infos != static_cast<unsigned long>(lecteurs) + 1) {
        state.SkipWithError("the pass's calls are not the expected ones");
        return;
    }
    installeCrochetsAllocationNative(&g_crochets);
    g_allocations = g_liberations = 0;
    long tours = 0;
    for (auto _ : state) {
        if (++tours % RAFRAICHISSEMENT == 0) {
            state.PauseTiming();
            mt_journal_efface();
            state.ResumeTiming();
        }
        if (nu) passeNue(r, slot);
        else passeControleur(slot);
    }
    installeCrochetsAllocationNative(nullptr);
    using benchmark::Counter;
    state.counters["allocs"] = Counter(static_cast<double>(g_allocations), Counter::kAvgIterations);
    state.counters["frees"] = Counter(static_cast<double>(g_liberations), Counter::kAvgIterations);
    // Every slot keeps exactly one session: none lost, none left behind.
    if (mt_sessionsOuvertes(static_cast<CK_SLOT_ID>(-1)) != static_cast<CK_ULONG>(lecteurs))
        state.SkipWithError("sessions lost or left open");
    for (CK_SLOT_ID s : g_slots) g_p11->C_CloseAllSessions(s);
    oublieModule();
    mt_journal_efface();
}

// Registered in this order after the procedures above: each size, the
// controller beside its bare sequence.
bool enregistreParTaille() {
    static const int TAILLES[] = {1, 8, 32, 128, 512};
    const char* const COTES[] = {"controller", "bare"};
    for (int lecteur = 0; lecteur < 2; ++lecteur) {
        for (int n : TAILLES) {
            for (int nu = 0; nu < 2; ++nu) {
                std::string nom = std::string(lecteur ? "authentificationApresRetraitLecteur/" :
                                                        "authentificationApresRetraitCarte/") +
                                  std::to_string(n) + "/" + COTES[nu];
                benchmark::RegisterBenchmark(nom.c_str(), retraitParTaille, n, lecteur != 0, nu != 0);
            }
        }
    }
    const char* const PLACES[] = {"first", "middle", "last"};
    for (int place = 0; place < 3; ++place) {
        for (int n : TAILLES) {
            const size_t k = place == 0 ? 0 : place == 1 ? static_cast<size_t>(n) / 2 : static_cast<size_t>(n) - 1;
            for (int nu = 0; nu < 2; ++nu) {
                std::string nom = std::string("session registry: holder's session on the ") + PLACES[place] +
                                  " slot/" + std::to_string(n) + "/" + COTES[nu];
                benchmark::RegisterBenchmark(nom.c_str(), registre, n, k, nu != 0);
            }
        }
    }
    return true;
}

}  // namespace

BENCHMARK(etatConnecte)->Name("etatConnexionCarte/logged_in/controller");
BENCHMARK(etatConnecteNu)->Name("etatConnexionCarte/logged_in/bare");
BENCHMARK(etatConnecteNuRegistre)->Name("etatConnexionCarte/logged_in/bare_registry");
BENCHMARK(etatPublic)->Name("etatConnexionCarte/not_logged_in/controller");
BENCHMARK(etatPublicNu)->Name("etatConnexionCarte/not_logged_in/bare");
BENCHMARK(assistantSaisie)->Name("assistantAuthentification/PIN_and_login/controller");
BENCHMARK(assistantSaisieNu)->Name("assistantAuthentification/PIN_and_login/bare");
BENCHMARK(assistantConnecte)->Name("assistantAuthentification/already_logged_in/controller");
BENCHMARK(assistantConnecteNu)->Name("assistantAuthentification/already_logged_in/bare");
BENCHMARK(saisieCode)->Name("etatSaisieCodePorteur/controller");
BENCHMARK(saisieCodeNu)->Name("etatSaisieCodePorteur/bare");
BENCHMARK(recyclageCode)->Name("recyclageCodePorteur/controller");
BENCHMARK(recyclageCodeNu)->Name("recyclageCodePorteur/bare");
BENCHMARK(retraitCarte)->Name("authentificationApresRetraitCarte/controller");
BENCHMARK(retraitCarteNu)->Name("authentificationApresRetraitCarte/bare");
BENCHMARK(retraitLecteur)->Name("authentificationApresRetraitLecteur/controller");
BENCHMARK(retraitLecteurNu)->Name("authentificationApresRetraitLecteur/bare");
BENCHMARK(lecture)->Name("lectureObjetDonneesApplicatives/controller");
BENCHMARK(lectureNu)->Name("lectureObjetDonneesApplicatives/bare");
BENCHMARK(modificationObjet)->Name("modificationObjetDonneesApplicatives/controller");
BENCHMARK(modificationObjetNu)->Name("modificationObjetDonneesApplicatives/bare");
const bool g_parTaille = enregistreParTaille();

BENCHMARK_MAIN();
