// Fixture of the card controller's tests.
//
// Every test starts on a fresh programmable module, initialised through its
// function list, with an operation context prepared as the native layer does
// it (cleared, "ApplicationVexor", the function list) and every callback slot
// filled with a scripted prompt.
//
// Prompts. Each prompt pops the next answer scripted for it (repond*) and
// records its arguments in `appels`. A prompt called with no answer left fails
// the test and answers -1 (the user gives up), so the flow ends. Texts and
// buffers handed to the controller are allocated with alloueNatif, as the
// Java bridge does. The alert (pfDeclencheAlerteCarteRetrouvee) has no answer:
// it is only recorded, and runs the next effect of repondAlerte if any.
//
// Module calls. ctx.pFonctionsP11 is the fixture's copy of the module's
// list: it forwards every call, and first runs the effects planned with
// avantAppel (pull a card just before C_OpenSession, for instance). `p11` is
// the module's own list, for the tests' direct calls.
//
// Native heap. The fixture watches every release through the allocation
// seam: each text it handed out must be all zeros over its length when it is
// released, and every text and value buffer must have been released by
// TearDown (a second release is AddressSanitizer's to catch). `echoueAllocation(n)` fails the nth
// allocation made by the code under test (the fixture's own never count).
#ifndef FIXTURE_CONTROLEUR_H
#define FIXTURE_CONTROLEUR_H

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module_test.h"
#include "tsnative.h"

enum Rappel {
    RAPPEL_CONNECTE_LECTEUR,
    RAPPEL_INTRO_CARTE,
    RAPPEL_CHOIX_JEU,  // pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur
    RAPPEL_CODE_PORTEUR,
    RAPPEL_RECYCLAGE,
    RAPPEL_ACTION_LECTEUR_CARTE,
    RAPPEL_ALERTE_CARTE_RETROUVEE,
    RAPPEL_MODIFICATION_OBJET,
    NB_RAPPELS
};

const char* nomRappel(Rappel r);

// One call of a prompt, with its arguments.
struct AppelRappel {
    explicit AppelRappel(Rappel r) : rappel(r) {}
    Rappel rappel;
    // Message identifiers in argument order: PIN prompt (saisie, erreur);
    // unblocking prompt (deblocage, nouveau code, erreur); none otherwise.
    std::vector<CK_ULONG> messages;
    // 16 bytes of the serial number passed, or none when null (PIN,
    // unblocking and action prompts only).
    std::optional<std::string> numeroSerie;
    int action = 0;                        // action prompt
    std::vector<CK_BYTE> valeurCourante;   // modification prompt
    bool valeurCouranteNulle = false;      // modification prompt: null pointer
    size_t liberationsAvant = 0;           // fixture blocks released before this call
};

// A block the fixture handed to the controller.
struct BlocRemis {
    void* adresse = nullptr;
    size_t longueur = 0;  // text length without terminator, or buffer length
    bool secret = false;  // a text (a value otherwise); both must be wiped before release
    size_t appelRemise = 0;  // index in `appels` of the prompt that handed it out
    bool libere = false;
    bool efface = false;  // all zeros at release
    size_t appelsALiberation = 0;  // appels.size() when released
    std::string contenu;  // content handed out (never printed: may be a PIN)
};

// A card to insert. Defaults are the module's.
struct OptionsCarte {
    explicit OptionsCarte(const char* s = "SERIE0001") : serie(s) {}
    const char* serie;
    const char* codePorteur = "1234";
    const char* codeDeblocage = "12345678";
    CK_ULONG longueurMin = 4;
    CK_ULONG longueurMax = 8;
    bool connexionExigee = true;
    CK_FLAGS drapeauxAjoutes = 0;
    CK_FLAGS drapeauxRetires = 0;
};

// Something a test does at a chosen moment of a flow (pull a card...).
using Effet = std::function<void()>;

struct LecteurEtCarte {
    CK_SLOT_ID slot;
    int carte;
};

class ControleurTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // A fresh module, context and prompt record for the next case of a table
    // (the derived fixture's SetUp and TearDown included).
    void recommence();
    // The context as the native layer prepares it for `op`: the row's flags,
    // and the scripted prompts in the row's callback slots only; the
    // function list in use is kept.
    void prepare(OperationCarte op);

    // ---- Module ----
    CK_SLOT_ID brancheLecteur() { return mt_brancheLecteur(); }
    // Creates a card with `options` and inserts it into `slot`; returns the card.
    int insereCarte(CK_SLOT_ID slot, const OptionsCarte& options = OptionsCarte());
    // A new reader holding a new card.
    LecteurEtCarte lecteurAvecCarte(const OptionsCarte& options = OptionsCarte());
    // Logs the holder in from a session of "an earlier operation", left open.
    CK_SESSION_HANDLE sessionConnectee(CK_SLOT_ID slot, const char* code = "1234");

    // ---- Module journal ----
    void effaceJournal() { mt_journal_efface(); }
    std::vector<MtAppel> journal() const;
    std::vector<MtAppel> journal(int fonction) const;  // one function only
    std::vector<int> sequence() const;                 // functions called, in order
    unsigned long compte(int fonction) const { return mt_journal_compte(fonction); }
    // Runs `effet` just before the nth call (1: the next) from now of
    // `fonction` made through ctx.pFonctionsP11. Several may be planned.
    void avantAppel(int fonction, unsigned long nieme, Effet effet);

    // ---- Scripted prompts (effet runs before the answer is given) ----
    void repondLecteur(int valeur, Effet effet = {});
    void repondCarte(int valeur, Effet effet = {});
    void repondChoix(int valeur, Effet effet = {});
    // `code` may be null: no text handed over.
    void repondCode(int valeur, const char* code, Effet effet = {});
    void repondRecyclage(int valeur, const char* deblocage, const char* nouveauCode, const char* confirmation,
                         Effet effet = {});
    void repondAction(int valeur, Effet effet = {});
    void repondAlerte(Effet effet);
    // No value (std::nullopt): a null buffer and length 0 handed over.
    void repondModification(int valeur, std::optional<std::vector<CK_BYTE>> nouvelleValeur, Effet effet = {});
    // Scripted answers not yet used, for one prompt.
    size_t reponsesRestantes(Rappel r) const { return reponses_[r].size(); }

    // Calls of one prompt, in order.
    std::vector<AppelRappel> appelsDe(Rappel r) const;
    // Index in `appels` of the nth (0-based) call of a prompt.
    size_t indexAppel(Rappel r, size_t n) const;

    // ---- Native heap ----
    // The nth allocation from now by the code under test fails (1: the next);
    // with persistant, every later one too. 0: none fails.
    void echoueAllocation(unsigned long nieme, bool persistant = false);
    unsigned long allocations() const { return allocations_; }
    // Blocks released through libereNatif since SetUp, whoever allocated them.
    unsigned long liberations() const { return liberationsNatives_; }
    // Blocks handed out by the fixture's prompts, in order.
    std::vector<BlocRemis> blocs;
    std::vector<BlocRemis> textes() const;  // secret ones only

    // The scripted prompts as callback slots, for a runner of operations.
    static const RappelsTS RAPPELS_SCRIPTES;

    // Every call of a prompt, in order.
    std::vector<AppelRappel> appels;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    ContexteTS ctx;

private:
    struct Reponse {
        int valeur = 0;
        std::vector<std::optional<std::string>> textes;
        std::optional<std::vector<CK_BYTE>> octets;
        Effet effet;
    };
    void ajoute(Rappel r, Reponse reponse) { reponses_[r].push_back(std::move(reponse)); }
    // Records the call, pops its answer (false and a test failure if none).
    bool prendReponse(AppelRappel appel, Reponse* reponse);
    // Allocates a copy for the controller and remembers it.
    char* remetTexte(const std::optional<std::string>& texte, size_t appel);
    CK_BYTE* remetOctets(const std::vector<CK_BYTE>& octets, size_t appel);

    static int rappelConnecteLecteur();
    static int rappelIntroCarte();
    static int rappelChoixJeu();
    static int rappelCodePorteur(CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode, const CK_BYTE* numeroSerie);
    static int rappelRecyclage(CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode, CK_ULONG msgErreur, char** ppDeblocage,
                               char** ppNouveauCode, char** ppConfirmation, const CK_BYTE* numeroSerie);
    static int rappelActionLecteurCarte(int action, const CK_BYTE* numeroSerie);
    static void rappelAlerteCarteRetrouvee();
    static int rappelModificationObjet(const CK_BYTE* valeur, CK_ULONG longueur, CK_BYTE** ppNouvelleValeur,
                                       CK_ULONG* pLongueurNouvelleValeur);
    static int rappelSimple(Rappel r);
    static bool echoueAllocationNative(size_t taille);
    template <int F, auto M, typename Pf>
    friend struct Espion;
    static void avantAppelEspion(int fonction);
    static CK_FUNCTION_LIST_PTR listeModule() { return courant_->p11; }
    void prepareListeEspion();
    static void avantLiberationNative(void* bloc, size_t taille);

    std::deque<Reponse> reponses_[NB_RAPPELS];
    std::deque<Effet> effetsAlerte_;
    unsigned long allocations_ = 0;
    unsigned long allocationEchouee_ = 0;  // absolute number of the failing allocation, 0: none
    bool echecPersistant_ = false;
    bool allocationFixture_ = false;       // the fixture itself is allocating
    size_t liberations_ = 0;               // fixture blocks released so far
    unsigned long liberationsNatives_ = 0;
    struct EffetPlanifie {
        int fonction;
        unsigned long numero;  // call number of that function through the copy
        Effet effet;
    };
    std::vector<EffetPlanifie> effetsPlanifies_;
    unsigned long appelsEspionnes_[MT_NB_FONCTIONS] = {};
    CK_FUNCTION_LIST listeEspion_;

    static ControleurTest* courant_;
};

#endif
