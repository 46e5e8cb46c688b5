/*
 * Stands in for both neighbours of the card controller under test: the PKCS#11 module, through a
 * copy of its function list whose entries run planned effects first, and the Java host, through
 * prompts that answer from scripts. SetUp starts from a reset module and wires the context to the
 * spied list, the scripted prompts and the allocation hooks; TearDown undoes this and reports what
 * was not released. A prompt call is recorded in appels, then takes its next scripted answer; the
 * blocks it hands out are recorded in blocs, where the release hook finds them again to check that
 * they were wiped. Tests script answers and effects before they run a flow, then read appels,
 * blocs and the module's journal.
 */
#include "fixture_controleur.h"

#include <cstring>

// Spied entries, prompts and allocation hooks are plain function pointers that carry no user data,
// so they reach the running test through this pointer. It is set by SetUp and null again after
// TearDown, hence one fixture at a time, and the spied list and prompts may be called only in
// between.
ControleurTest* ControleurTest::courant_ = nullptr;

// Forwarder of one entry of the function list: runs the planned effects of
// function F, then calls the module's entry M with the same arguments.
template <int F, auto M, typename Pf>
struct Espion;
// Matching the entry's pointer type yields its argument list, so one template serves entries of
// different signatures. The primary template stays undefined: an entry that does not return CK_RV
// would fail to compile.
template <int F, auto M, typename... A>
struct Espion<F, M, CK_RV (*)(A...)> {
    static CK_RV appel(A... a) {
        ControleurTest::avantAppelEspion(F);
        // M is a pointer to member, applied to the list listeModule() gives at the time of the
        // call. Read from listeEspion_ instead, the entry would be this same forwarder and call
        // itself without end.
        return (ControleurTest::listeModule()->*M)(a...);
    }
};

// One name yields the function number, the member and the signature, so the three cannot disagree.
#define ESPIONNE(nom) \
    listeEspion_.nom = Espion<MT_##nom, &CK_FUNCTION_LIST::nom, decltype(CK_FUNCTION_LIST::nom)>::appel

void ControleurTest::prepareListeEspion() {
    // The whole list is copied first, so an entry not replaced below, such as C_Initialize, still
    // works. Such an entry is not counted, and an effect planned on it would not run.
    listeEspion_ = *p11;
    ESPIONNE(C_GetSlotList);
    ESPIONNE(C_GetSlotInfo);
    ESPIONNE(C_GetTokenInfo);
    ESPIONNE(C_OpenSession);
    ESPIONNE(C_CloseSession);
    ESPIONNE(C_CloseAllSessions);
    ESPIONNE(C_GetSessionInfo);
    ESPIONNE(C_Login);
    ESPIONNE(C_Logout);
    ESPIONNE(C_InitPIN);
    ESPIONNE(C_SetPIN);
    ESPIONNE(C_FindObjectsInit);
    ESPIONNE(C_FindObjects);
    ESPIONNE(C_FindObjectsFinal);
    ESPIONNE(C_GetAttributeValue);
    ESPIONNE(C_SetAttributeValue);
}

void ControleurTest::avantAppel(int fonction, unsigned long nieme, Effet effet) {
    ASSERT_TRUE(fonction >= 0 && fonction < MT_NB_FONCTIONS && nieme > 0);
    // The target is stored as an absolute call number, counted from now: with 3 calls of the
    // function already made, nieme 2 is stored as 5. That is why nieme 0 is refused: it would name
    // a call already past.
    effetsPlanifies_.push_back({fonction, appelsEspionnes_[fonction] + nieme, std::move(effet)});
}

void ControleurTest::avantAppelEspion(int fonction) {
    ControleurTest* t = courant_;
    // Counted before the comparison, so the first call is number 1. An effect that plans another
    // on the same function therefore aims at a later call than this one.
    unsigned long numero = ++t->appelsEspionnes_[fonction];
    // Walked by index, with the size read again at each turn: an effect may call avantAppel, whose
    // push_back can move the vector's storage and would invalidate an iterator.
    for (size_t i = 0; i < t->effetsPlanifies_.size();) {
        if (t->effetsPlanifies_[i].fonction == fonction && t->effetsPlanifies_[i].numero == numero) {
            // Taken out first: the effect may plan others.
            Effet effet = std::move(t->effetsPlanifies_[i].effet);
            // The erasure moves the next entry to position i, so i advances only in the other
            // branch. Several effects planned on one call run in the order they were planned.
            t->effetsPlanifies_.erase(t->effetsPlanifies_.begin() + static_cast<std::ptrdiff_t>(i));
            if (effet) effet();
        } else {
            ++i;
        }
    }
}

const char* nomRappel(Rappel r) {
    // Indexed by the value of Rappel, so the names must stand in the order of that enumeration.
    static constexpr const char* noms[NB_RAPPELS] = {
        "pfDemandeConnecteLecteur",   "pfDemandeIntroCarte",
        "pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur",
        "pfDemandeCodePorteur",       "pfDemandeRecyclage",
        "pfDemandeActionLecteurCarte", "pfDeclencheAlerteCarteRetrouvee",
        "pfDemandeModificationObjet",
    };
    return r >= 0 && r < NB_RAPPELS ? noms[r] : "?";
}

void ControleurTest::SetUp() {
    courant_ = this;
    mt_reinitialise();
    // A fresh module: nothing it showed before is known of it.
    oublieModule();
    ASSERT_EQ(C_GetFunctionList(&p11), CKR_OK);
    ASSERT_NE(p11, nullptr);
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // Done after the initialisation, so that a test reads its own calls from entry 0 of the
    // journal.
    mt_journal_efface();

    // As the native layer prepares it: all zeros but the application text,
    // then the function list and the callback slots.
    std::memset(&ctx, 0, sizeof ctx);
    // The size includes the terminator: 16 letters and a zero, 17 bytes of the 32. The rest stays
    // zero from the memset.
    std::memcpy(ctx.nomApplication, NOM_APPLICATION, sizeof NOM_APPLICATION);
    prepareListeEspion();
    // Calls the controller makes go through the forwarders; calls a test makes through p11 go
    // straight to the module and do not move the counters avantAppel relies on.
    ctx.pFonctionsP11 = &listeEspion_;
    // All eight slots are filled here, so that a test can call any single procedure. After
    // prepare, only those of the chosen operation remain.
    ctx.pfDemandeConnecteLecteur = rappelConnecteLecteur;
    ctx.pfDemandeIntroCarte = rappelIntroCarte;
    ctx.pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur = rappelChoixJeu;
    ctx.pfDemandeCodePorteur = rappelCodePorteur;
    ctx.pfDemandeRecyclage = rappelRecyclage;
    ctx.pfDemandeActionLecteurCarte = rappelActionLecteurCarte;
    ctx.pfDeclencheAlerteCarteRetrouvee = rappelAlerteCarteRetrouvee;
    ctx.pfDemandeModificationObjet = rappelModificationObjet;

    // Static, because the hooks are installed by pointer and must outlive SetUp.
    static const CrochetsAllocationNative crochets = {echoueAllocationNative, avantLiberationNative};
    installeCrochetsAllocationNative(&crochets);
}

// TearDown comes before the clearing because it reads blocs to find what was not released. The
// counters of calls and allocations run on, which does no harm: avantAppel and echoueAllocation
// count from their present values.
void ControleurTest::recommence() {
    TearDown();
    appels.clear();
    blocs.clear();
    SetUp();
}

// Uses the library's own preparation, so a flow finds the flags and slots it has in production.
// PREPARATION_SAISIE_CODE, for example, carries the bits 0x04 and 0x08: only the message-set
// choice and the PIN prompt are filled, the six other slots stay null.
void ControleurTest::prepare(OperationCarte op) {
    // The list in use stays: the fixture's copy, or a test's variant of it.
    prepareContexte(&ctx, ctx.pFonctionsP11, descriptionOperation(op).preparation, RAPPELS_SCRIPTES);
}

// Filled by position, in the field order of RappelsTS. The first three have the same type, so
// swapping them would still compile and answer one prompt from another's script.
const RappelsTS ControleurTest::RAPPELS_SCRIPTES = {
    rappelConnecteLecteur,
    rappelIntroCarte,
    rappelChoixJeu,
    rappelCodePorteur,
    rappelRecyclage,
    rappelActionLecteurCarte,
    rappelAlerteCarteRetrouvee,
    rappelModificationObjet,
};

void ControleurTest::TearDown() {
    // The context keeps the removal procedure's snapshot until the next one.
    if (ctx.instantaneLecteurs.elements != nullptr) libereInstantane(&ctx.instantaneLecteurs);
    // The hooks go before the leftover blocks are released below: the release hook would otherwise
    // report each of them a second time, as not wiped.
    installeCrochetsAllocationNative(nullptr);
    for (size_t i = 0; i < blocs.size(); ++i) {
        if (blocs[i].libere) continue;
        ADD_FAILURE() << (blocs[i].secret ? "text" : "buffer") << " #" << i << " handed out by prompt call #"
                      << blocs[i].appelRemise << " was never released";
        libereNatif(blocs[i].adresse);
    }
    for (int r = 0; r < NB_RAPPELS; ++r) {
        // Not a failure: a test may script answers for a path not taken, and
        // says so with reponsesRestantes when it matters.
        reponses_[r].clear();
    }
    courant_ = nullptr;
}

// The card gets its codes, lengths and flags before it is inserted, so the module does not show it
// half configured. The checks are EXPECT because ASSERT cannot be used in a function that returns
// a value.
int ControleurTest::insereCarte(CK_SLOT_ID slot, const OptionsCarte& options) {
    int carte = mt_creeCarte(options.serie);
    EXPECT_GT(carte, 0);
    EXPECT_EQ(mt_carte_codes(carte, options.codePorteur, options.codeDeblocage), 0);
    EXPECT_EQ(mt_carte_longueursCode(carte, options.longueurMin, options.longueurMax), 0);
    EXPECT_EQ(mt_carte_connexionExigee(carte, options.connexionExigee ? 1 : 0), 0);
    if (options.drapeauxAjoutes != 0 || options.drapeauxRetires != 0) {
        EXPECT_EQ(mt_carte_drapeauxForces(carte, options.drapeauxAjoutes, options.drapeauxRetires), 0);
    }
    EXPECT_EQ(mt_insereCarte(carte, slot), 0);
    return carte;
}

LecteurEtCarte ControleurTest::lecteurAvecCarte(const OptionsCarte& options) {
    CK_SLOT_ID slot = brancheLecteur();
    return {slot, insereCarte(slot, options)};
}

// Opens a read-only session through p11, as another application would: the controller's session
// registry is not told of it, and no planned effect is triggered.
CK_SESSION_HANDLE ControleurTest::sessionConnectee(CK_SLOT_ID slot, const char* code) {
    CK_SESSION_HANDLE h = AUCUNE_SESSION;
    EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_EQ(p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(code)),
                           static_cast<CK_ULONG>(std::strlen(code))),
              CKR_OK);
    return h;
}

// Returns a copy, so calls made afterwards do not appear in it; mt_journal_entree answers 0 past
// the last entry.
std::vector<MtAppel> ControleurTest::journal() const {
    std::vector<MtAppel> entrees;
    MtAppel appel;
    for (unsigned long i = 0; mt_journal_entree(i, &appel) != 0; ++i) entrees.push_back(appel);
    return entrees;
}

std::vector<MtAppel> ControleurTest::journal(int fonction) const {
    std::vector<MtAppel> entrees;
    for (const MtAppel& a : journal())
        if (a.fonction == fonction) entrees.push_back(a);
    return entrees;
}

std::vector<int> ControleurTest::sequence() const {
    std::vector<int> fonctions;
    for (const MtAppel& a : journal()) fonctions.push_back(a.fonction);
    return fonctions;
}

// The effect given with an answer runs while the prompt is being answered, before it returns to
// the controller. It plays what the user does meanwhile, such as plugging in a reader.
void ControleurTest::repondLecteur(int valeur, Effet effet) {
    ajoute(RAPPEL_CONNECTE_LECTEUR, {valeur, {}, std::nullopt, std::move(effet)});
}
void ControleurTest::repondCarte(int valeur, Effet effet) {
    ajoute(RAPPEL_INTRO_CARTE, {valeur, {}, std::nullopt, std::move(effet)});
}
void ControleurTest::repondChoix(int valeur, Effet effet) {
    ajoute(RAPPEL_CHOIX_JEU, {valeur, {}, std::nullopt, std::move(effet)});
}

// Null and "" are different answers: null leaves the prompt's place null, "" hands out a block
// holding only the terminator.
static std::optional<std::string> texteOuRien(const char* t) {
    return t != nullptr ? std::optional<std::string>(t) : std::nullopt;
}

void ControleurTest::repondCode(int valeur, const char* code, Effet effet) {
    ajoute(RAPPEL_CODE_PORTEUR, {valeur, {texteOuRien(code)}, std::nullopt, std::move(effet)});
}
void ControleurTest::repondRecyclage(int valeur, const char* deblocage, const char* nouveauCode,
                                     const char* confirmation, Effet effet) {
    ajoute(RAPPEL_RECYCLAGE, {valeur,
                              {texteOuRien(deblocage), texteOuRien(nouveauCode), texteOuRien(confirmation)},
                              std::nullopt,
                              std::move(effet)});
}
void ControleurTest::repondAction(int valeur, Effet effet) {
    ajoute(RAPPEL_ACTION_LECTEUR_CARTE, {valeur, {}, std::nullopt, std::move(effet)});
}
// An alert returns nothing, so only its effects are queued, and an alert that comes with none
// queued is no failure.
void ControleurTest::repondAlerte(Effet effet) { effetsAlerte_.push_back(std::move(effet)); }
// Without a value the prompt gives back null and length 0; an empty vector asks for a block of
// length 0 instead.
void ControleurTest::repondModification(int valeur, std::optional<std::vector<CK_BYTE>> nouvelleValeur,
                                        Effet effet) {
    ajoute(RAPPEL_MODIFICATION_OBJET, {valeur, {}, std::move(nouvelleValeur), std::move(effet)});
}

std::vector<AppelRappel> ControleurTest::appelsDe(Rappel r) const {
    std::vector<AppelRappel> choisis;
    for (const AppelRappel& a : appels)
        if (a.rappel == r) choisis.push_back(a);
    return choisis;
}

// n counts from 0 and is decremented only on a match, since the test on the prompt comes first.
// With the calls PIN, card, PIN, asking for the PIN prompt with n = 1 gives index 2. When there is
// no such call the result is one past the end, not to be used as an index.
size_t ControleurTest::indexAppel(Rappel r, size_t n) const {
    for (size_t i = 0; i < appels.size(); ++i)
        if (appels[i].rappel == r && n-- == 0) return i;
    ADD_FAILURE() << nomRappel(r) << " was not called that many times";
    return appels.size();
}

std::vector<BlocRemis> ControleurTest::textes() const {
    std::vector<BlocRemis> secrets;
    for (const BlocRemis& b : blocs)
        if (b.secret) secrets.push_back(b);
    return secrets;
}

void ControleurTest::echoueAllocation(unsigned long nieme, bool persistant) {
    // Counted from now: with 5 allocations seen, nieme 1 aims at the 6th. 0 switches the failures
    // off.
    allocationEchouee_ = nieme == 0 ? 0 : allocations_ + nieme;
    echecPersistant_ = persistant;
}

// The call is recorded before an answer is looked for, so an unexpected prompt also appears in
// appels. On false the callers answer -1, the user giving up, which lets the flow end rather than
// ask again.
bool ControleurTest::prendReponse(AppelRappel appel, Reponse* reponse) {
    appel.liberationsAvant = liberations_;
    Rappel r = appel.rappel;
    appels.push_back(std::move(appel));
    if (reponses_[r].empty()) {
        ADD_FAILURE() << nomRappel(r) << " called with no scripted answer left";
        return false;
    }
    *reponse = std::move(reponses_[r].front());
    // Removed before the effect runs, so that the effect may script further answers for the same
    // prompt.
    reponses_[r].pop_front();
    if (reponse->effet) reponse->effet();
    return true;
}

char* ControleurTest::remetTexte(const std::optional<std::string>& texte, size_t appel) {
    if (!texte) return nullptr;
    // Marks the allocation as the fixture's own: the hook neither counts it nor makes it fail, so
    // the ranks given to echoueAllocation concern the code under test alone.
    allocationFixture_ = true;
    // Taken from the native heap because the receiver owns the text and releases it through the
    // library, which accepts that heap for secret texts.
    char* copie = static_cast<char*>(alloueNatif(texte->size() + 1));
    allocationFixture_ = false;
    if (copie == nullptr) {
        ADD_FAILURE() << "fixture out of memory";
        return nullptr;
    }
    std::memcpy(copie, texte->c_str(), texte->size() + 1);
    BlocRemis bloc;
    bloc.adresse = copie;
    bloc.longueur = texte->size();
    bloc.secret = true;
    bloc.appelRemise = appel;
    bloc.contenu = *texte;
    blocs.push_back(bloc);
    return copie;
}

CK_BYTE* ControleurTest::remetOctets(const std::vector<CK_BYTE>& octets, size_t appel) {
    allocationFixture_ = true;
    CK_BYTE* copie = static_cast<CK_BYTE*>(alloueNatif(octets.size()));
    allocationFixture_ = false;
    if (copie == nullptr) {
        ADD_FAILURE() << "fixture out of memory";
        return nullptr;
    }
    // An empty vector may have a null data pointer, which memcpy must not receive even for 0
    // bytes.
    if (!octets.empty()) std::memcpy(copie, octets.data(), octets.size());
    BlocRemis bloc;
    bloc.adresse = copie;
    bloc.longueur = octets.size();
    bloc.appelRemise = appel;
    bloc.contenu.assign(octets.begin(), octets.end());
    blocs.push_back(bloc);
    return copie;
}

static std::optional<std::string> numeroSerieOuRien(const CK_BYTE* numeroSerie) {
    if (numeroSerie == nullptr) return std::nullopt;
    // The 16 bytes carry no terminator, so the length is given explicitly. A null serial number
    // stays distinct from a blank one.
    return std::string(reinterpret_cast<const char*>(numeroSerie), TAILLE_NUMERO_SERIE);
}

// A prompt must find its places empty: the Java bridge overwrites them, so
// anything still there would be lost.
static void verifiePlaceVide(void* const* place, const char* nom) {
    if (place == nullptr) {
        ADD_FAILURE() << nom << ": null place";
    } else if (*place != nullptr) {
        ADD_FAILURE() << nom << ": place still holds a block";
    }
}

int ControleurTest::rappelSimple(Rappel r) {
    Reponse reponse;
    if (!courant_->prendReponse(AppelRappel(r), &reponse)) return -1;
    return reponse.valeur;
}

int ControleurTest::rappelConnecteLecteur() { return rappelSimple(RAPPEL_CONNECTE_LECTEUR); }
int ControleurTest::rappelIntroCarte() { return rappelSimple(RAPPEL_INTRO_CARTE); }
int ControleurTest::rappelChoixJeu() { return rappelSimple(RAPPEL_CHOIX_JEU); }

int ControleurTest::rappelCodePorteur(CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode,
                                      const CK_BYTE* numeroSerie) {
    AppelRappel appel(RAPPEL_CODE_PORTEUR);
    appel.messages = {msgSaisie, msgErreur};
    appel.numeroSerie = numeroSerieOuRien(numeroSerie);
    verifiePlaceVide(reinterpret_cast<void* const*>(ppCode), "pfDemandeCodePorteur");
    Reponse reponse;
    if (!courant_->prendReponse(std::move(appel), &reponse)) return -1;
    // The text is handed out whatever the answer's value, so a test can check that a code given
    // along with an abandon is released too.
    if (ppCode != nullptr) *ppCode = courant_->remetTexte(reponse.textes.at(0), courant_->appels.size() - 1);
    return reponse.valeur;
}

int ControleurTest::rappelRecyclage(CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode, CK_ULONG msgErreur,
                                    char** ppDeblocage, char** ppNouveauCode, char** ppConfirmation,
                                    const CK_BYTE* numeroSerie) {
    AppelRappel appel(RAPPEL_RECYCLAGE);
    appel.messages = {msgDeblocage, msgNouveauCode, msgErreur};
    appel.numeroSerie = numeroSerieOuRien(numeroSerie);
    char** places[3] = {ppDeblocage, ppNouveauCode, ppConfirmation};
    for (char** place : places) verifiePlaceVide(reinterpret_cast<void* const*>(place), "pfDemandeRecyclage");
    Reponse reponse;
    if (!courant_->prendReponse(std::move(appel), &reponse)) return -1;
    // Each text is a block of its own with the same call index, in the order of repondRecyclage:
    // unblocking code, new code, confirmation.
    for (size_t i = 0; i < 3; ++i) {
        if (places[i] != nullptr) *places[i] = courant_->remetTexte(reponse.textes.at(i), courant_->appels.size() - 1);
    }
    return reponse.valeur;
}

int ControleurTest::rappelActionLecteurCarte(int action, const CK_BYTE* numeroSerie) {
    AppelRappel appel(RAPPEL_ACTION_LECTEUR_CARTE);
    appel.action = action;
    appel.numeroSerie = numeroSerieOuRien(numeroSerie);
    Reponse reponse;
    if (!courant_->prendReponse(std::move(appel), &reponse)) return -1;
    return reponse.valeur;
}

void ControleurTest::rappelAlerteCarteRetrouvee() {
    AppelRappel appel(RAPPEL_ALERTE_CARTE_RETROUVEE);
    appel.liberationsAvant = courant_->liberations_;
    // Recorded here rather than by prendReponse, which would report a failure for want of a
    // scripted answer.
    courant_->appels.push_back(std::move(appel));
    if (!courant_->effetsAlerte_.empty()) {
        Effet effet = std::move(courant_->effetsAlerte_.front());
        courant_->effetsAlerte_.pop_front();
        if (effet) effet();
    }
}

int ControleurTest::rappelModificationObjet(const CK_BYTE* valeur, CK_ULONG longueur, CK_BYTE** ppNouvelleValeur,
                                            CK_ULONG* pLongueurNouvelleValeur) {
    AppelRappel appel(RAPPEL_MODIFICATION_OBJET);
    appel.valeurCouranteNulle = valeur == nullptr;
    // Copied, so the test can compare it once the flow has released its buffer. The flag above
    // tells a null value from an empty one, which both leave the copy empty.
    if (valeur != nullptr) appel.valeurCourante.assign(valeur, valeur + longueur);
    verifiePlaceVide(reinterpret_cast<void* const*>(ppNouvelleValeur), "pfDemandeModificationObjet");
    if (pLongueurNouvelleValeur == nullptr) ADD_FAILURE() << "pfDemandeModificationObjet: null length place";
    Reponse reponse;
    if (!courant_->prendReponse(std::move(appel), &reponse)) return -1;
    CK_BYTE* nouvelle = nullptr;
    CK_ULONG longueurNouvelle = 0;
    if (reponse.octets) {
        nouvelle = courant_->remetOctets(*reponse.octets, courant_->appels.size() - 1);
        longueurNouvelle = static_cast<CK_ULONG>(reponse.octets->size());
    }
    // Both places are written even when the answer has no value, so that pointer and length agree:
    // null with 0.
    if (ppNouvelleValeur != nullptr) *ppNouvelleValeur = nouvelle;
    if (pLongueurNouvelleValeur != nullptr) *pLongueurNouvelleValeur = longueurNouvelle;
    return reponse.valeur;
}

// True makes the allocation fail. The count rises before the comparison, so ranks start at 1:
// aimed at 6, only the 6th request fails, or the 6th and all later ones when the failure is
// persistent.
bool ControleurTest::echoueAllocationNative(size_t) {
    ControleurTest* t = courant_;
    if (t == nullptr || t->allocationFixture_) return false;
    ++t->allocations_;
    if (t->allocationEchouee_ == 0) return false;
    return t->echecPersistant_ ? t->allocations_ >= t->allocationEchouee_ : t->allocations_ == t->allocationEchouee_;
}

// Runs just before the release, while the block can still be read; this is what makes the wiping
// check possible. liberationsNatives_ counts every release seen, liberations_ only those of blocks
// handed out by prompts.
void ControleurTest::avantLiberationNative(void* bloc, size_t) {
    ControleurTest* t = courant_;
    if (t == nullptr) return;
    ++t->liberationsNatives_;
    for (BlocRemis& b : t->blocs) {
        // The heap may give a released address out again, so entries already released are passed
        // over and the block still held is the one matched.
        if (b.adresse != bloc || b.libere) continue;
        b.libere = true;
        // The number of prompt calls made so far places the release among them: 2 means after the
        // second prompt began and before a third.
        b.appelsALiberation = t->appels.size();
        ++t->liberations_;
        // Texts (PINs) and new values of the data object alike are the
        // holder's: both must be wiped before they go back to the heap.
        const unsigned char* p = static_cast<const unsigned char*>(bloc);
        b.efface = true;
        // Covers the recorded length, which for a text leaves out the terminator. An empty block
        // counts as wiped.
        for (size_t i = 0; i < b.longueur; ++i)
            if (p[i] != 0) b.efface = false;
        // The content itself is never printed: it may be a PIN.
        if (!b.efface)
            ADD_FAILURE() << (b.secret ? "text" : "value") << " handed out by prompt call #" << b.appelRemise
                          << " released without being wiped";
        return;
    }
}
