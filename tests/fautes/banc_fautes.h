// Test bed of the fault tests: the controller's fixture, with each native
// operation run through the library's own runner (the native methods' exact
// path, guard and checks included, with the fixture's scripted prompts in
// place of Java's), prompts that keep answering when a faulted run asks more
// than the clean one, and the checks every run must pass.
#ifndef BANC_FAUTES_H
#define BANC_FAUTES_H

#include <string>
#include <vector>

#include "fixture_controleur.h"
#include "secrets_fautes.h"

using Operation = OperationCarte;

inline const char* nomOperation(Operation op) { return op < NB_OPERATIONS ? descriptionOperation(op).nom : "?"; }

// The results an operation may end with, whatever the module answers, besides
// a module result it passes on (the procedures' result tables).
bool resultatPropre(Operation op, CK_RV rv);

// Where one run stands: what the operation answered, and what it left.
struct Issue {
    CK_RV rv = CKR_OK;
    std::vector<CK_BYTE> valeur;  // data-object operations, on success
    unsigned long appelsFlux = 0;  // journal entries of the flow; the closing of abandoned sessions follows
    bool fluxLance = false;        // the runner ran the flow (its checks passed)
};

class BancFautes : public ControleurTest {
public:
    // Prompts past the clean run's answers: the scenario's last sensible
    // answer this many times, then -1 as often, so that every run ends.
    static constexpr int REPONSES_DE_SECOURS = 12;

    void SetUp() override;
    void TearDown() override;
    // A fresh module, context, prompt record and session registry.
    void recommence();

    // Runs one native operation through the library's runner and reports it.
    Issue lance(Operation op);
    // The runner's frame for this bench: its module list and context, its
    // prompts; `issue` (may be null) records where the flow stood.
    CadreOperation cadre(Issue* issue);

    // From now on every prompt first calls each of the eight operations
    // through the runner, as a prompt method calling back into the library
    // would. Each call must be refused at once (CKR_TS_OPERATION_EN_COURS),
    // with no module call, no hook run, no value and the context unchanged;
    // that is checked at each prompt.
    void imbriqueDansLesInvites() { imbrique_ = true; }
    unsigned long refusImbriques() const { return refusImbriques_; }

    // ---- Scenario pieces ----
    // A reader holding a card with the fault tests' codes.
    LecteurEtCarte carteDuBanc(bool connexionExigee = true);
    CK_OBJECT_HANDLE objetDuBanc(int carte);
    // The holder logs in through the assistant, as an earlier native operation.
    void connecteParAssistant();

    // Scripted prompts: the given answers first, then the sensible ones.
    void scriptCodes(std::vector<const char*> premiers = {});
    void scriptChoix(int choix);
    void scriptRecyclage(std::vector<std::vector<const char*>> premiers = {});
    // Reader and card requests: plug the bench's reader back, put its card in.
    void scriptLecteurEtCarte();
    // Removal prompts doing what each action number asks, the card coming
    // back in `slotRemise` (its own slot when AUCUN_SLOT).
    void scriptActions(CK_SLOT_ID slotRemise = AUCUN_SLOT);
    void scriptModification();

    // ---- Checks ----
    // Every text handed out was released once, zero over its whole length.
    void verifieTextesEffaces() const;
    // Nothing the code under test allocated since `marque()` is left.
    void marque();
    unsigned long allocationsDepuisMarque() const { return allocations() - allocationsMarque_; }
    void verifieTasNatif(unsigned long echecs) const;
    // What a success must mean at the module.
    void verifieSucces(Operation op, const Issue& issue) const;
    // Library sessions open on each slot.
    CK_ULONG sessionsParSlotMax() const;
    // In a build with LeakSanitizer: no block of any kind unreachable now.
    static void verifieAucuneFuite();

    LecteurEtCarte banc_{AUCUN_SLOT, 0};
    CK_OBJECT_HANDLE objet_ = 0;

private:
    static void imbriqueIci();
    template <auto Membre, typename... A>
    static auto rappelImbriquant(A... arguments);
    static const RappelsTS RAPPELS_IMBRIQUANTS;
    static BancFautes* courant_;

    RappelsTS rappels_;  // the fixture's prompt slots, as SetUp filled them
    bool imbrique_ = false;
    unsigned long refusImbriques_ = 0;
    CK_FUNCTION_LIST_PTR pFonctions_ = nullptr;
    ContexteTS* pContexte_ = nullptr;
    unsigned long allocationsMarque_ = 0;
    unsigned long liberationsMarque_ = 0;
    size_t blocsMarque_ = 0;
};

#endif
