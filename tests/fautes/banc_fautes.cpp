/*
 * Runs card operations on the test module while a test injects faults, and checks what each run
 * leaves behind. A test sets up a card, queues prompt answers with the script methods, then calls
 * lance(), which gives the runner the frame built by cadre() and copies the outcome into an Issue.
 * The scripts and checks share banc_ and objet_, so the card and object must exist before an
 * operation or check uses them. Heap checks compare counters with those saved by marque(), which
 * must come before the run. In nested mode the prompts reach the bench through courant_.
 */
#include "banc_fautes.h"

#include "oracle_fautes.h"

#include <algorithm>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Takes the bytes up to the terminating zero, without it: "abc" gives 3 bytes.
std::vector<CK_BYTE> octets(const char* texte) {
    return std::vector<CK_BYTE>(texte, texte + std::strlen(texte));
}

}  // namespace

bool resultatPropre(Operation op, CK_RV rv) { return oracle::resultatPropre(op, rv); }

void BancFautes::SetUp() {
    ControleurTest::SetUp();
    rappels_ = RAPPELS_SCRIPTES;
    pContexte_ = &ctx;
    imbrique_ = false;
    refusImbriques_ = 0;
    courant_ = this;
    // The module was made afresh: handles of an earlier run mean nothing to it.
    oublieModule();
}

// Faults are disarmed before the fixture's own teardown, so that none of them strikes its calls.
void BancFautes::TearDown() {
    mt_annuleInjections();
    echoueAllocation(0);
    ControleurTest::TearDown();
}

// Stands in for the new fixture object a separate test would get, so the records must be emptied
// by hand. SetUp also turns nested prompts off, and the counters saved by marque() no longer match
// the emptied blocs: a test that needs either must ask for it again.
void BancFautes::recommence() {
    TearDown();
    appels.clear();
    blocs.clear();
    banc_ = {AUCUN_SLOT, 0};
    objet_ = 0;
    SetUp();
}

namespace {
// fluxLance stays false when the runner refuses the operation before its flow, which is how
// imbriqueIci tells a refusal from a run.
void notePassage(void* donnees) { static_cast<Issue*>(donnees)->fluxLance = true; }
// The flow has returned: what it called, before the closing of the sessions it abandoned.
void noteFinFlux(void* donnees) { static_cast<Issue*>(donnees)->appelsFlux = mt_journal_taille(); }
}  // namespace

// The frame points into this object, so it must not outlive the bench. With a null issue no hook
// is installed.
CadreOperation BancFautes::cadre(Issue* issue) {
    // The list the test left in the context: the fixture's, or one it faulted.
    pFonctions_ = ctx.pFonctionsP11;
    return CadreOperation{&pFonctions_,
                          &pContexte_,
                          imbrique_ ? &RAPPELS_IMBRIQUANTS : &rappels_,
                          issue != nullptr ? notePassage : nullptr,
                          issue != nullptr ? noteFinFlux : nullptr,
                          issue};
}

// The prompts are plain functions with no bench argument, so they find the running bench here;
// SetUp refreshes it.
BancFautes* BancFautes::courant_ = nullptr;

// Runs inside a prompt, while the outer operation is still in progress; that is why each of these
// calls must be refused.
void BancFautes::imbriqueIci() {
    BancFautes& b = *courant_;
    ContexteTS avant;
    // Copied byte for byte, padding included, so that the memcmp at the end compares like with
    // like.
    std::memcpy(&avant, &b.ctx, sizeof avant);
    for (unsigned i = 0; i < NB_OPERATIONS; ++i) {
        const Operation op = static_cast<Operation>(i);
        const unsigned long appelsModule = mt_journal_taille();
        Issue imbriquee;
        ValeurOperation valeur = {nullptr, 0};
        EXPECT_EQ(executeOperation(op, b.cadre(&imbriquee), &valeur), CKR_TS_OPERATION_EN_COURS) << nomOperation(op);
        EXPECT_FALSE(imbriquee.fluxLance) << nomOperation(op) << ": a refused call ran a hook";
        EXPECT_EQ(valeur.octets, nullptr) << nomOperation(op);
        EXPECT_EQ(mt_journal_taille(), appelsModule) << nomOperation(op) << ": a refused call called the module";
        ++b.refusImbriques_;
    }
    EXPECT_EQ(std::memcmp(&avant, &b.ctx, sizeof avant), 0) << "a refused call changed the context";
}

// The fixture's prompt `Membre`, after the nested calls.
template <auto Membre, typename... A>
auto BancFautes::rappelImbriquant(A... arguments) {
    // The nested calls come first; the fixture's prompt then answers the outer operation with the
    // arguments unchanged.
    imbriqueIci();
    return (courant_->rappels_.*Membre)(arguments...);
}

// Initialised by position: the entries must follow the member order of RappelsTS.
const RappelsTS BancFautes::RAPPELS_IMBRIQUANTS = {
    rappelImbriquant<&RappelsTS::pfDemandeConnecteLecteur>,
    rappelImbriquant<&RappelsTS::pfDemandeIntroCarte>,
    rappelImbriquant<&RappelsTS::pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur>,
    rappelImbriquant<&RappelsTS::pfDemandeCodePorteur, CK_ULONG, CK_ULONG, char**, const CK_BYTE*>,
    rappelImbriquant<&RappelsTS::pfDemandeRecyclage, CK_ULONG, CK_ULONG, CK_ULONG, char**, char**, char**,
                     const CK_BYTE*>,
    rappelImbriquant<&RappelsTS::pfDemandeActionLecteurCarte, int, const CK_BYTE*>,
    rappelImbriquant<&RappelsTS::pfDeclencheAlerteCarteRetrouvee>,
    rappelImbriquant<&RappelsTS::pfDemandeModificationObjet, const CK_BYTE*, CK_ULONG, CK_BYTE**, CK_ULONG*>,
};

// The native block is copied and released here, so the caller only holds the vector. That vector
// is empty both for no value and for a value of length 0.
Issue BancFautes::lance(Operation op) {
    Issue issue;
    ValeurOperation valeur = {nullptr, 0};
    issue.rv = executeOperation(op, cadre(&issue), &valeur);
    if (valeur.octets != nullptr) issue.valeur.assign(valeur.octets, valeur.octets + valeur.longueur);
    libereNatif(valeur.octets);
    return issue;
}

// Remembers the card in banc_, which the scripted gestures and verifieSucces read; a second call
// moves them to the new card.
LecteurEtCarte BancFautes::carteDuBanc(bool connexionExigee) {
    OptionsCarte options("SERIE-FAUTES");
    options.codePorteur = SECRET_CODE_PORTEUR;
    options.codeDeblocage = SECRET_CODE_DEBLOCAGE;
    options.connexionExigee = connexionExigee;
    banc_ = lecteurAvecCarte(options);
    return banc_;
}

CK_OBJECT_HANDLE BancFautes::objetDuBanc(int carte) {
    std::vector<CK_BYTE> valeur = octets(SECRET_VALEUR_OBJET);
    objet_ = mt_carte_ajouteObjet(carte, "KOR_DATA", valeur.data(), static_cast<CK_ULONG>(valeur.size()), 1, 1, 1);
    EXPECT_NE(objet_, 0u);
    return objet_;
}

// Queues one code and uses it at once. Call it before scriptCodes, or this answer would wait
// behind those already queued. A failed assertion leaves only this helper, not the calling test.
void BancFautes::connecteParAssistant() {
    repondCode(0, SECRET_CODE_PORTEUR);
    Issue issue = lance(OP_ASSISTANT);
    ASSERT_EQ(issue.rv, CKR_OK);
    ASSERT_EQ(mt_carte_etatConnexion(banc_.carte), 1);
}

// With two codes given, the queue holds 26 answers: those 2, then 12 right codes, then 12 refusals
// without text.
void BancFautes::scriptCodes(std::vector<const char*> premiers) {
    for (const char* code : premiers) repondCode(0, code);
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondCode(0, SECRET_CODE_PORTEUR);
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondCode(-1, nullptr);
}

void BancFautes::scriptChoix(int choix) {
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondChoix(choix);
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondChoix(-1);
}

// Each entry needs three texts, the unblocking code and then the new code twice; at() throws on a
// shorter one.
void BancFautes::scriptRecyclage(std::vector<std::vector<const char*>> premiers) {
    for (const auto& t : premiers) repondRecyclage(0, t.at(0), t.at(1), t.at(2));
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i)
        repondRecyclage(0, SECRET_CODE_DEBLOCAGE, SECRET_NOUVEAU_CODE, SECRET_NOUVEAU_CODE);
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondRecyclage(-1, nullptr, nullptr, nullptr);
}

void BancFautes::scriptLecteurEtCarte() {
    // Reads banc_ when the prompt is answered, not when it is queued. The reader is plugged back
    // first because the card goes into it.
    auto remet = [this] {
        if (banc_.slot == AUCUN_SLOT) return;
        mt_rebrancheLecteur(banc_.slot);  // -1 when already plugged in: nothing to do
        if (mt_carte_slot(banc_.carte) == AUCUN_SLOT) mt_insereCarte(banc_.carte, banc_.slot);
    };
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) {
        repondLecteur(0, remet);
        repondCarte(0, remet);
    }
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) {
        repondLecteur(-1);
        repondCarte(-1);
    }
}

void BancFautes::scriptActions(CK_SLOT_ID slotRemise) {
    // Relies on the fixture recording a prompt in appels before running its gesture: the last
    // entry then holds the action being asked for. The card's position is tested first, so a
    // repeated request does not remove or insert it twice.
    auto agit = [this, slotRemise] {
        const CK_SLOT_ID slot = banc_.slot;
        switch (appels.back().action) {
        case 1:
            if (mt_carte_slot(banc_.carte) != AUCUN_SLOT) mt_retireCarte(banc_.carte);
            break;
        case 2:
            if (mt_carte_slot(banc_.carte) == AUCUN_SLOT)
                mt_insereCarte(banc_.carte, slotRemise != AUCUN_SLOT ? slotRemise : slot);
            break;
        case 3:
            mt_debrancheLecteur(slot);
            break;
        case 4:
            mt_rebrancheLecteur(slot);
            break;
        default:
            ADD_FAILURE() << "action " << appels.back().action;
        }
    };
    // Taking a card out and putting it back costs two answers, so 24 cover 12 such pairs.
    for (int i = 0; i < 2 * REPONSES_DE_SECOURS; ++i) repondAction(0, agit);
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondAction(-1);
}

void BancFautes::scriptModification() {
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondModification(0, octets(SECRET_NOUVELLE_VALEUR));
    for (int i = 0; i < REPONSES_DE_SECOURS; ++i) repondModification(-1, std::nullopt);
}

// Checks the blocks recorded since the last recommence(). A secret text never released fails both
// expectations.
void BancFautes::verifieTextesEffaces() const {
    for (size_t i = 0; i < blocs.size(); ++i) {
        if (!blocs[i].secret) continue;
        // Never the text itself in a message: it is a secret.
        EXPECT_TRUE(blocs[i].libere) << "text #" << i << " not released";
        EXPECT_TRUE(blocs[i].libere && blocs[i].efface) << "text #" << i << " released without being wiped";
    }
}

// Take the mark between operations: a prompt text handed out before it but released after would
// count as a release by the code under test.
void BancFautes::marque() {
    allocationsMarque_ = allocations();
    liberationsMarque_ = liberations();
    blocsMarque_ = blocs.size();
}

void BancFautes::verifieTasNatif(unsigned long echecs) const {
    // Requests granted by the native heap since the mark, less the releases of
    // blocks the code under test allocated (the prompts' blocks are the
    // fixture's). No block is grown in place on these paths (nothing answers
    // CKR_BUFFER_TOO_SMALL and the registry keeps to its own room), so each
    // granted request is one block.
    unsigned long liberesFixture = 0;
    for (size_t i = blocsMarque_; i < blocs.size(); ++i)
        if (blocs[i].libere) ++liberesFixture;
    // With 10 requests of which 2 were made to fail, 8 were granted; 11 releases less 3 of the
    // fixture's texts also give 8, and the check passes.
    const unsigned long accordees = allocations() - allocationsMarque_ - echecs;
    const unsigned long liberees = liberations() - liberationsMarque_ - liberesFixture;
    EXPECT_EQ(accordees, liberees) << "native blocks left behind";
}

// Does not look at issue.rv, so call it only after a run that reported success.
void BancFautes::verifieSucces(Operation op, const Issue& issue) const {
    switch (op) {
    case OP_ETAT_CONNEXION:
    case OP_ASSISTANT:
    case OP_SAISIE_CODE:
    case OP_RETRAIT_CARTE:
    case OP_RETRAIT_LECTEUR:
        EXPECT_EQ(mt_carte_etatConnexion(banc_.carte), 1) << "success reported, holder not logged in";
        break;
    case OP_RECYCLAGE: {
        char code[64] = {};
        bool lu = mt_carte_codePorteur(banc_.carte, code, sizeof code) == 0;
        bool nouveau = lu && std::strcmp(code, SECRET_NOUVEAU_CODE) == 0;
        // The comparison is reduced to a bool and the buffer cleared before the expectation, so
        // the code neither stays on the stack nor reaches a message.
        std::memset(code, 0, sizeof code);
        EXPECT_TRUE(nouveau) << "success reported, new PIN not set";
        break;
    }
    case OP_LECTURE_OBJET:
        // EXPECT_TRUE on the comparison, since EXPECT_EQ would print the secret bytes when it
        // fails.
        EXPECT_TRUE(issue.valeur == octets(SECRET_VALEUR_OBJET)) << "success reported, value not the object's";
        break;
    case OP_MODIFICATION_OBJET: {
        CK_BYTE stocke[256];
        // Goes in as the room available, 256 bytes, and comes back as the length stored.
        CK_ULONG longueur = sizeof stocke;
        ASSERT_EQ(mt_objet_valeur(objet_, stocke, &longueur), 0);
        std::vector<CK_BYTE> attendue = octets(SECRET_NOUVELLE_VALEUR);
        EXPECT_TRUE(std::vector<CK_BYTE>(stocke, stocke + longueur) == attendue)
            << "success reported, new value not stored";
        EXPECT_TRUE(issue.valeur == attendue) << "success reported, value returned not the one written";
        break;
    }
    default:
        break;
    }
}

CK_ULONG BancFautes::sessionsParSlotMax() const {
    // Slot IDs are handed out from 1 and never reused; the bench plugs few.
    CK_ULONG plus = 0;
    // Slots above 16 are not counted; a bench plugging more readers into one module needs a higher
    // bound.
    for (CK_SLOT_ID slot = 1; slot <= 16; ++slot) plus = std::max(plus, mt_sessionsOuvertes(slot));
    return plus;
}

void BancFautes::verifieAucuneFuite() {
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable form reports leaks without ending the process, so it can run after each of
    // many faults. Blocks still reachable through a pointer are not leaks to it.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found blocks leaked (report above)";
#endif
}
