// Tests of the programmable Cryptoki test module: the token state machine as a
// caller sees it through the function list, and the control API on top.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "module_test.h"

namespace {

// All ones plays two roles in these tests: it is what mt_carte_slot answers when a card sits in no
// reader or is unknown, and as an argument of mt_sessionsOuvertes it asks for the sessions of
// every slot together. The module refuses it as a first identifier, so no real slot can start
// there.
constexpr CK_SLOT_ID AUCUN_SLOT = static_cast<CK_SLOT_ID>(-1);
// PKCS#11 v2 wants the serial bit on every session, so read-only is that bit alone and read-write
// adds CKF_RW_SESSION to it. A session asked for without the serial bit is refused, as
// EtatsEtDrapeauxDesSessions checks.
constexpr CK_FLAGS RO = CKF_SERIAL_SESSION;
constexpr CK_FLAGS RW = CKF_SERIAL_SESSION | CKF_RW_SESSION;
// Codes of the cards made here (the module's defaults, and one replacement).
const char CODE[] = "1234";
// As long as CODE, so a refusal as user PIN comes from the digits and not from the length. Given
// as SO code it is wrong in both.
const char FAUX[] = "9999";
const char DEBLOCAGE[] = "12345678";
// Six characters, inside the default range of 4 to 8. Tests pass it with a shorter length, 2 or 3,
// to fall below the minimum without needing another string.
const char NOUVEAU[] = "567890";

// Cryptoki prototypes take non-const pointers even for input, hence the const_cast. The callers
// pass string literals, so nothing may write through the result.
CK_UTF8CHAR_PTR octets(const char* texte) {
    return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(texte));
}

// Token text fields have a fixed width, are padded with blanks and carry no terminator, so the
// length has to be given; building a string from the pointer alone would run on into the next
// field.
std::string texte(const CK_UTF8CHAR* p, size_t n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}

// A reader and the card put in it: Cryptoki calls take the slot, while the mt_carte_ control calls
// take the card number. The pair holds the situation at creation, so the slot is out of date once
// a test moves the card.
struct LecteurCarte {
    CK_SLOT_ID slot;
    int carte;
};

// Fixture shared by all the tests. The module's state is global to the process, so each test
// starts and ends with a reset. Tests act as a caller through p11 and arrange or inspect the
// module with the mt_ functions. The helpers that go through p11 add journal entries and advance
// pending injections like any other call, which matters in tests that count entries or plan the
// nth call.
class Module : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before C_Initialize: a module still initialised by an earlier test would
        // answer CKR_CRYPTOKI_ALREADY_INITIALIZED. C_GetFunctionList also has to succeed first,
        // since p11 is null until then; a failed ASSERT here keeps the test body from running.
        mt_reinitialise();
        ASSERT_EQ(C_GetFunctionList(&p11), CKR_OK);
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override { mt_reinitialise(); }

    // Uses EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // returning void. After a failure the pair is still returned and the test goes on with it. The
    // card has the module's defaults: PIN 1234, unblocking code 12345678, three tries each.
    LecteurCarte lecteurAvecCarte(const char* serie = "SERIE0001") {
        const CK_SLOT_ID slot = mt_brancheLecteur();
        const int carte = mt_creeCarte(serie);
        EXPECT_GE(carte, 1);
        EXPECT_EQ(mt_insereCarte(carte, slot), 0);
        return {slot, carte};
    }
    // Starting h at 0 gives the caller a recognisable value if the call fails without writing a
    // handle. The session is public or already logged in according to the card's state, because
    // the login belongs to the token and not to the session.
    CK_SESSION_HANDLE ouvre(CK_SLOT_ID slot, CK_FLAGS drapeaux = RO) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(slot, drapeaux, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    // Hands the result back unchecked, so tests can expect refusals. The length leaves out the
    // terminator, and strlen needs a real string: the cases with a null code call C_Login
    // directly.
    CK_RV login(CK_SESSION_HANDLE h, CK_USER_TYPE qui, const char* code) {
        return p11->C_Login(h, qui, octets(code), std::strlen(code));
    }
    // Asks the token afresh each time, so the flags reflect the counters, the muted mode and the
    // forced bits at that moment. The card must be in a plugged reader, or the check inside fails
    // and 0 comes back.
    CK_FLAGS drapeauxJeton(CK_SLOT_ID slot) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(p11->C_GetTokenInfo(slot, &info), CKR_OK);
        return info.flags;
    }
    CK_STATE etatSession(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11->C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
    // The usual two calls: a null list to learn the count, then the list itself, cut to the count
    // given back. With no slot at all, data() of the empty vector may be null; the second call is
    // then just another count and still answers CKR_OK. Two journal entries are added, the later
    // one being the listing.
    std::vector<CK_SLOT_ID> slots(CK_BBOOL avecCarte) {
        CK_ULONG n = 0;
        EXPECT_EQ(p11->C_GetSlotList(avecCarte, nullptr, &n), CKR_OK);
        std::vector<CK_SLOT_ID> liste(n);
        EXPECT_EQ(p11->C_GetSlotList(avecCarte, liste.data(), &n), CKR_OK);
        liste.resize(n);
        return liste;
    }
    // Handles found with `modele`, fetched `lot` at a time.
    std::vector<CK_OBJECT_HANDLE> cherche(CK_SESSION_HANDLE h, std::vector<CK_ATTRIBUTE> modele, CK_ULONG lot = 10) {
        std::vector<CK_OBJECT_HANDLE> trouves;
        // An empty template is passed with a count of 0 and matches every object the session can
        // see. The search needs a session with none already active, since a second
        // C_FindObjectsInit would be refused.
        EXPECT_EQ(p11->C_FindObjectsInit(h, modele.data(), modele.size()), CKR_OK);
        for (;;) {
            std::vector<CK_OBJECT_HANDLE> tampon(lot);
            // 99 is larger than the batch sizes used here, so a call that forgets to write the
            // count fails the check below and ends the loop instead of passing for a full batch.
            CK_ULONG n = 99;
            EXPECT_EQ(p11->C_FindObjects(h, tampon.data(), lot, &n), CKR_OK);
            EXPECT_LE(n, lot);
            // An empty batch ends the search. A count above the room given ends it too, since
            // copying that many handles would read past the buffer. With mt_rechercheSansFin on
            // and at least one match, neither happens and this loop would not end, so that mode
            // must be off here.
            if (n == 0 || n > lot) break;
            trouves.insert(trouves.end(), tampon.begin(), tampon.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // Ends the operation whatever the loop met, so that the same session can start another
        // search straight away.
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        return trouves;
    }
    // Puts the object on the card through the control interface, with no session, login or
    // read-write check. Handles rise in order of creation, and that is also the order in which
    // searches give them back. A result of 0 means failure, for example an unknown card.
    CK_OBJECT_HANDLE ajoute(int carte, const char* label, const std::string& valeur, bool modifiable = true,
                            bool surJeton = true, bool prive = false) {
        return mt_carte_ajouteObjet(carte, label, reinterpret_cast<const CK_BYTE*>(valeur.data()), valeur.size(),
                                    modifiable, surJeton, prive);
    }
    // Reads the stored bytes behind Cryptoki's back: no session or login is needed, so a private
    // object can be checked after a logout. An empty value works as well, because &v[0] of an
    // empty string is still a valid, non-null pointer.
    std::string valeur(CK_OBJECT_HANDLE h) {
        CK_ULONG n = 0;
        EXPECT_EQ(mt_objet_valeur(h, nullptr, &n), 0);
        std::string v(n, '\0');
        EXPECT_EQ(mt_objet_valeur(h, reinterpret_cast<CK_BYTE*>(&v[0]), &n), 0);
        return v;
    }
    // Walks the journal from entry 0 until mt_journal_entree says there is none, keeping the
    // entries of one function in call order. The result is a copy: later calls do not show in it,
    // and a reference to one of its entries needs the vector kept in a variable.
    std::vector<MtAppel> journal(int fonction) {
        std::vector<MtAppel> appels;
        MtAppel a;
        for (unsigned long i = 0; mt_journal_entree(i, &a) != 0; ++i)
            if (a.fonction == fonction) appels.push_back(a);
        return appels;
    }

    // Null until SetUp has run. The pointer stays good across mt_reinitialise, which several tests
    // call midway: only the state behind the list is reset, so C_Initialize must be called again
    // through it.
    CK_FUNCTION_LIST_PTR p11 = nullptr;
};

// Stores the address and copies nothing, so what valeur points to must outlive the attribute. The
// const is cast away only because CK_ATTRIBUTE has a single pointer for input and output; the
// tests use this for templates the module reads, and write out the output ones by hand.
CK_ATTRIBUTE attribut(CK_ATTRIBUTE_TYPE type, const void* valeur, CK_ULONG longueur) {
    return {type, const_cast<void*>(valeur), longueur};
}

// Attributes carry addresses, so these constants have to be objects that can be pointed at; a
// literal would not do.
const CK_OBJECT_CLASS DONNEE = CKO_DATA;
const CK_BBOOL VRAI = CK_TRUE, FAUX_ = CK_FALSE;

// ---- Initialisation and the function list ----

TEST_F(Module, InitialisationEtFin) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE h = ouvre(lc.slot);
    ASSERT_EQ(login(h, CKU_USER, CODE), CKR_OK);

    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    // C_Finalize takes a reserved pointer that must be null; the address of any variable serves to
    // break the rule. The refusal leaves the module initialised, as the valid call just after
    // still succeeds.
    int reserve = 0;
    EXPECT_EQ(p11->C_Finalize(&reserve), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    // C_Finalize closes the sessions and ends the login. The control functions still answer while
    // Cryptoki is not initialised, which is what lets the test look at this state.
    EXPECT_EQ(mt_sessionsOuvertes(AUCUN_SLOT), 0u);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);

    // Not initialised: every call but C_Initialize is refused, the unsupported ones too.
    CK_ULONG n = 0;
    CK_INFO info;
    EXPECT_EQ(p11->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_CloseSession(h), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_SeedRandom(h, nullptr, 0), CKR_CRYPTOKI_NOT_INITIALIZED);

    CK_C_INITIALIZE_ARGS args{};
    args.pReserved = &args;
    EXPECT_EQ(p11->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    args.pReserved = nullptr;
    args.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };  // one of four: inconsistent
    EXPECT_EQ(p11->C_Initialize(&args), CKR_ARGUMENTS_BAD);
    // Cleared completely, otherwise the lone mutex callback would stay and the call would be
    // refused again. The locking flag without any callback is a consistent request.
    args = CK_C_INITIALIZE_ARGS{};
    args.flags = CKF_OS_LOCKING_OK;
    EXPECT_EQ(p11->C_Initialize(&args), CKR_OK);
    // The session of the earlier run is gone; the card is still there.
    EXPECT_EQ(p11->C_GetSessionInfo(h, nullptr), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(slots(CK_TRUE), std::vector<CK_SLOT_ID>{lc.slot});
    ASSERT_EQ(p11->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 40);

    mt_reinitialise();
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 0u);  // readers and cards went with the reset
}

// Checks the list itself, the entries the module does not support, and the three ways
// C_GetFunctionList can be made to misbehave. Each of those lasts for one call, so the order of
// arming and calling matters.
TEST_F(Module, ListeDeFonctions) {
    EXPECT_EQ(p11->version.major, 2);
    EXPECT_EQ(p11->version.minor, 40);
    // Every entry is set, and the list is the module's own exported functions.
    const size_t nbEntrees = (sizeof(CK_FUNCTION_LIST) - sizeof(CK_VERSION)) / sizeof(void (*)());
    // Views the entries after the version as one array so that none has to be named; the pointer
    // type does not matter, as they are only compared with null. The version and any padding drop
    // out of the count by integer division: with 8-byte pointers and a version padded from 2 to 8
    // bytes, the 6 bytes left over do not make another entry.
    const auto* entrees = reinterpret_cast<const CK_C_GetFunctionList*>(&p11->C_Initialize);
    for (size_t i = 0; i < nbEntrees; ++i) EXPECT_NE(entrees[i], nullptr) << "entry " << i;
    EXPECT_EQ(p11->C_Login, &C_Login);
    EXPECT_EQ(p11->C_GetFunctionList, &C_GetFunctionList);

    // The unsupported ones answer so and are journaled as "other".
    mt_journal_efface();
    CK_ULONG n = 0;
    // The slot and session given in these calls do not exist, yet the answer is still that the
    // function is not supported: that comes before any look at the arguments.
    EXPECT_EQ(p11->C_GetMechanismList(0, nullptr, &n), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_EncryptInit(1, nullptr, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(mt_journal_compte(MT_C_AUTRE), 3u);
    EXPECT_EQ(mt_journal_taille(), 3u);

    CK_FUNCTION_LIST_PTR autre = nullptr;
    mt_resultatGetFunctionList(CKR_GENERAL_ERROR);
    EXPECT_EQ(C_GetFunctionList(&autre), CKR_GENERAL_ERROR);
    EXPECT_EQ(autre, nullptr);
    EXPECT_EQ(C_GetFunctionList(&autre), CKR_OK);  // once only
    EXPECT_EQ(autre, p11);
    EXPECT_EQ(C_GetFunctionList(nullptr), CKR_ARGUMENTS_BAD);

    // OK with no list, once; then a list lacking one entry, once.
    mt_listeNulleGetFunctionList();
    EXPECT_EQ(C_GetFunctionList(&autre), CKR_OK);
    // autre held the real list just before, so null here proves that the module wrote the null and
    // did not merely leave the pointer alone.
    EXPECT_EQ(autre, nullptr);
    // MT_C_AUTRE stands for many entries of the list at once, so it cannot name the one to blank.
    EXPECT_EQ(mt_entreeNulleGetFunctionList(MT_C_AUTRE), -1);
    ASSERT_EQ(mt_entreeNulleGetFunctionList(MT_C_Login), 0);
    EXPECT_EQ(C_GetFunctionList(&autre), CKR_OK);
    ASSERT_NE(autre, nullptr);
    // The gap is made in a copy. The real list, which p11 points to, keeps its C_Login, so the
    // other calls of the test are not affected.
    EXPECT_NE(autre, p11);
    EXPECT_EQ(autre->C_Login, nullptr);
    EXPECT_EQ(autre->C_Logout, p11->C_Logout);
    EXPECT_EQ(autre->C_Initialize, p11->C_Initialize);
    EXPECT_EQ(C_GetFunctionList(&autre), CKR_OK);
    EXPECT_EQ(autre, p11);
    EXPECT_STREQ(mt_nomFonction(MT_C_Login), "C_Login");
    EXPECT_STREQ(mt_nomFonction(MT_NB_FONCTIONS), "?");
}

// The library under test loads the module by path: it must get this very instance.
TEST_F(Module, ChargementParCheminMemeInstance) {
#ifdef _WIN32
    // By file name: the DLL's folder is on the search path of the Windows runs.
    HMODULE bib = LoadLibraryA(NOM_MODULE);
    ASSERT_NE(bib, nullptr);
    using Generique = void (*)();
    // GetProcAddress gives a generic function pointer. Going through void (*)() on the way to the
    // real type avoids the compiler's warning about casting between unlike function types.
    auto gfl = reinterpret_cast<CK_C_GetFunctionList>(reinterpret_cast<Generique>(GetProcAddress(bib, "C_GetFunctionList")));
    auto branche = reinterpret_cast<CK_SLOT_ID (*)()>(reinterpret_cast<Generique>(GetProcAddress(bib, "mt_brancheLecteur")));
#else
    // The program already has this library loaded, so dlopen gives another reference to it and no
    // second copy. RTLD_NOW resolves every symbol at once, so a missing one fails here and not in
    // a later call.
    void* bib = dlopen(CHEMIN_MODULE, RTLD_NOW);
    ASSERT_NE(bib, nullptr) << dlerror();
    auto gfl = reinterpret_cast<CK_C_GetFunctionList>(dlsym(bib, "C_GetFunctionList"));
    auto branche = reinterpret_cast<CK_SLOT_ID (*)()>(dlsym(bib, "mt_brancheLecteur"));
#endif
    ASSERT_NE(gfl, nullptr);
    ASSERT_NE(branche, nullptr);
    CK_FUNCTION_LIST_PTR chargee = nullptr;
    ASSERT_EQ(gfl(&chargee), CKR_OK);
    // The list is one object inside the module, so equal pointers mean one instance; a second copy
    // would have a list at another address.
    EXPECT_EQ(chargee, p11);
    // A reader plugged through one copy is seen through the other, and the
    // initialisation done here holds there.
    const CK_SLOT_ID slot = branche();
    EXPECT_EQ(chargee->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_SLOT_INFO info;
    EXPECT_EQ(chargee->C_GetSlotInfo(slot, &info), CKR_OK);
    EXPECT_EQ(mt_journal_compte(MT_C_GetSlotInfo), 1u);
#ifdef _WIN32
    FreeLibrary(bib);
#else
    // Gives back only the reference taken above. The test program itself is linked to the module,
    // so p11 stays usable and TearDown can still reset it.
    dlclose(bib);
#endif
}

// ---- Readers and cards ----

TEST_F(Module, ProtocoleListeDesSlots) {
    // Starts at a wrong value, so that reading 0 afterwards shows the count was really written.
    CK_ULONG n = 7;
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    const CK_SLOT_ID a = lecteurAvecCarte("A").slot;
    const CK_SLOT_ID b = mt_brancheLecteur();
    const CK_SLOT_ID c = lecteurAvecCarte("C").slot;
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);

    EXPECT_EQ(slots(CK_FALSE), (std::vector<CK_SLOT_ID>{a, b, c}));
    EXPECT_EQ(slots(CK_TRUE), (std::vector<CK_SLOT_ID>{a, c}));

    CK_SLOT_ID liste[3] = {0, 0, 0};
    // Three slots and room for two: the call fails, the count becomes the 3 needed and the list is
    // left untouched, which is why its first element is still 0.
    n = 2;
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, liste, &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(liste[0], 0u);
    n = 2;
    // Room is compared with the filtered count: only a and c hold cards, so two places are enough
    // here although there are three readers.
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, liste, &n), CKR_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, nullptr), CKR_ARGUMENTS_BAD);

    // Forced: the next two listings with a list answer too small, whatever their room.
    mt_forceTropPetit(2, 9);
    n = 3;
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);  // counting is not affected
    EXPECT_EQ(n, 3u);
    for (int i = 0; i < 2; ++i) {
        // Set again on each turn because the forced answer writes 9 into it. The room of 3 would
        // be plenty for the two slots with a card, so the refusal can only come from
        // mt_forceTropPetit.
        n = 3;
        EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, liste, &n), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(n, 9u);
        EXPECT_EQ(journal(MT_C_GetSlotList).back().injecte, 1);  // forced, not the module's state
    }
    n = 3;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, liste, &n), CKR_OK);
    EXPECT_EQ(n, 2u);

    // An unplugged reader leaves the list; plugged back, it returns in its place.
    ASSERT_EQ(mt_debrancheLecteur(a), 0);
    EXPECT_EQ(slots(CK_FALSE), (std::vector<CK_SLOT_ID>{b, c}));
    EXPECT_EQ(slots(CK_TRUE), std::vector<CK_SLOT_ID>{c});
    ASSERT_EQ(mt_rebrancheLecteur(a), 0);
    EXPECT_EQ(slots(CK_TRUE), (std::vector<CK_SLOT_ID>{a, c}));

    // The last entry is the second call made by slots: a list was given, with room for the 2 found
    // by the counting call. The vector is kept in a variable because dernier refers into it.
    const std::vector<MtAppel> appels = journal(MT_C_GetSlotList);
    const MtAppel& dernier = appels.back();
    EXPECT_EQ(dernier.injecte, 0);
    EXPECT_EQ(dernier.jetonPresent, 1);
    EXPECT_EQ(dernier.listeNulle, 0);
    EXPECT_EQ(dernier.compte, 2u);       // room given
    EXPECT_EQ(dernier.compteRendu, 2u);  // slots given back
}

// Compares the slot and token structures a caller gets, first with the defaults and then after
// changing the serial number, the login requirement and the PIN lengths. The flags are compared
// whole, so an unexpected extra one fails too.
TEST_F(Module, InformationsDuSlotEtDuJeton) {
    const LecteurCarte lc = lecteurAvecCarte("ABC123");
    const CK_SLOT_ID vide = mt_brancheLecteur();
    CK_SLOT_INFO si;
    ASSERT_EQ(p11->C_GetSlotInfo(lc.slot, &si), CKR_OK);
    EXPECT_EQ(si.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | CKF_TOKEN_PRESENT);
    ASSERT_EQ(p11->C_GetSlotInfo(vide, &si), CKR_OK);
    EXPECT_EQ(si.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
    EXPECT_EQ(p11->C_GetSlotInfo(vide, nullptr), CKR_ARGUMENTS_BAD);

    CK_TOKEN_INFO ti;
    EXPECT_EQ(p11->C_GetTokenInfo(vide, &ti), CKR_TOKEN_NOT_PRESENT);
    ASSERT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    // Six characters and ten blanks fill the 16-byte serial; in the same way the ten characters of
    // the label are followed by 22 blanks to make 32.
    EXPECT_EQ(texte(ti.serialNumber, 16), "ABC123          ");
    EXPECT_EQ(texte(ti.label, 32), "CARTE TEST" + std::string(22, ' '));
    EXPECT_EQ(ti.manufacturerID[31], ' ');
    EXPECT_EQ(ti.model[15], ' ');
    // Whole equality shows that a fresh card reports none of the PIN counter flags.
    EXPECT_EQ(ti.flags, CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED);
    EXPECT_EQ(ti.ulMinPinLen, 4u);
    EXPECT_EQ(ti.ulMaxPinLen, 8u);
    EXPECT_EQ(ti.ulSessionCount, 0u);

    // Real session counts.
    ouvre(lc.slot, RO);
    ouvre(lc.slot, RW);
    ouvre(lc.slot, RW);
    ASSERT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    // The total includes the read-write sessions: one read-only and two read-write make 3, of
    // which 2 are read-write.
    EXPECT_EQ(ti.ulSessionCount, 3u);
    EXPECT_EQ(ti.ulRwSessionCount, 2u);

    // Raw serial, no login required, PIN lengths.
    CK_BYTE brut[16];
    // Letters from a onwards with a zero byte in fourth place. Handling the serial as a C string
    // would stop at that zero, so the comparison of all 16 bytes below shows it is copied raw.
    for (int i = 0; i < 16; ++i) brut[i] = static_cast<CK_BYTE>(i == 3 ? 0 : 'a' + i);
    ASSERT_EQ(mt_carte_numeroSerieBrut(lc.carte, brut), 0);
    ASSERT_EQ(mt_carte_connexionExigee(lc.carte, 0), 0);
    ASSERT_EQ(mt_carte_longueursCode(lc.carte, 6, 12), 0);
    ASSERT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    EXPECT_EQ(std::memcmp(ti.serialNumber, brut, 16), 0);
    EXPECT_EQ(ti.flags & CKF_LOGIN_REQUIRED, 0u);
    EXPECT_EQ(ti.ulMinPinLen, 6u);
    EXPECT_EQ(ti.ulMaxPinLen, 12u);
}

// An unplugged reader's slot is unknown to every slot call; its card stays in it.
TEST_F(Module, LecteurDebrancheEtRebranche) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE h = ouvre(lc.slot);
    ASSERT_EQ(login(h, CKU_USER, CODE), CKR_OK);
    ASSERT_EQ(mt_debrancheLecteur(lc.slot), 0);
    // Unplugging twice is refused, as is plugging back a reader that is not unplugged: each call
    // is only valid from the opposite state.
    EXPECT_EQ(mt_debrancheLecteur(lc.slot), -1);
    EXPECT_EQ(mt_carte_slot(lc.carte), lc.slot);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);

    CK_SLOT_INFO si;
    CK_TOKEN_INFO ti;
    CK_SESSION_HANDLE h2 = 0;
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &si), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, &h2), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(p11->C_CloseAllSessions(lc.slot), CKR_SLOT_ID_INVALID);
    // The handle is looked up before the output pointer, so a null pointer is enough to test for a
    // closed session. With a live handle the same call answers CKR_ARGUMENTS_BAD.
    EXPECT_EQ(p11->C_GetSessionInfo(h, nullptr), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetSlotInfo(12345, &si), CKR_SLOT_ID_INVALID);

    ASSERT_EQ(mt_rebrancheLecteur(lc.slot), 0);
    EXPECT_EQ(mt_rebrancheLecteur(lc.slot), -1);
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    h2 = ouvre(lc.slot);
    EXPECT_GT(h2, h);  // handles are never reused
    // Plugging the reader back brings the card back but not the login: the user was logged in
    // before, and the new session is public.
    EXPECT_EQ(etatSession(h2), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(p11->C_GetSessionInfo(h, nullptr), CKR_SESSION_HANDLE_INVALID);
}

// Identifiers from chosen values up, above 2^31 (sign-extended on 32 bits if
// anything held them as int); all ones, the module's "none", is refused.
TEST_F(Module, PremiersIdentifiantsChoisis) {
    // The three constants have bit 31 set yet fit in 32 bits, so they are also valid where
    // CK_ULONG is 32 bits wide, as on Windows. They differ from each other, so a mix-up between
    // the counters would show.
    constexpr CK_SLOT_ID SLOT = 0x80000001UL;
    constexpr CK_SESSION_HANDLE SESSION = 0xFFFF0001UL;
    constexpr CK_OBJECT_HANDLE OBJET = 0xC0000001UL;
    EXPECT_EQ(mt_premiersIdentifiants(AUCUN_SLOT, 0, 0), -1);
    EXPECT_EQ(mt_premiersIdentifiants(0, static_cast<CK_SESSION_HANDLE>(-1), 0), -1);
    EXPECT_EQ(mt_premiersIdentifiants(0, 0, static_cast<CK_OBJECT_HANDLE>(-1)), -1);
    ASSERT_EQ(mt_premiersIdentifiants(SLOT, SESSION, OBJET), 0);
    const LecteurCarte lc = lecteurAvecCarte();
    EXPECT_EQ(lc.slot, SLOT);
    EXPECT_EQ(mt_brancheLecteur(), SLOT + 1);
    const CK_SESSION_HANDLE h = ouvre(lc.slot);
    EXPECT_EQ(h, SESSION);
    EXPECT_EQ(etatSession(h), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(mt_carte_ajouteObjet(lc.carte, "KOR_DATA", octets("v"), 1, 1, 1, 0), OBJET);
    // 0 leaves a counter as it is.
    ASSERT_EQ(mt_premiersIdentifiants(0, 0, 0), 0);
    // The first session took SESSION itself, so a counter left alone gives SESSION + 1 next; a
    // counter set to 0 or restarted would give something else.
    EXPECT_EQ(ouvre(lc.slot), SESSION + 1);
    mt_reinitialise();
    ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // The reset puts the counters back to their starting values, so the high identifiers do not
    // leak into later tests.
    EXPECT_EQ(lecteurAvecCarte().slot, CK_SLOT_ID{1});
}

// Pulling a card closes its sessions; put in another reader, it is found there.
TEST_F(Module, CarteRetireeEtDeplacee) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SLOT_ID autre = mt_brancheLecteur();
    const CK_SESSION_HANDLE h = ouvre(lc.slot, RW);
    ASSERT_EQ(login(h, CKU_USER, CODE), CKR_OK);

    ASSERT_EQ(mt_retireCarte(lc.carte), 0);
    EXPECT_EQ(mt_retireCarte(lc.carte), -1);
    EXPECT_EQ(mt_carte_slot(lc.carte), AUCUN_SLOT);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    EXPECT_EQ(p11->C_GetSessionInfo(h, nullptr), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_Logout(h), CKR_SESSION_HANDLE_INVALID);
    CK_TOKEN_INFO ti;
    CK_SESSION_HANDLE h2 = 0;
    // The reader is still plugged in, so the slot is known but empty. An unplugged reader answers
    // CKR_SLOT_ID_INVALID to the same calls.
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, &h2), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(p11->C_CloseAllSessions(lc.slot), CKR_TOKEN_NOT_PRESENT);
    EXPECT_TRUE(slots(CK_TRUE).empty());

    ASSERT_EQ(mt_insereCarte(lc.carte, autre), 0);
    EXPECT_EQ(slots(CK_TRUE), std::vector<CK_SLOT_ID>{autre});
    ASSERT_EQ(p11->C_GetTokenInfo(autre, &ti), CKR_OK);
    EXPECT_EQ(texte(ti.serialNumber, 9), "SERIE0001");

    // Moved straight to a third reader: pulled from the second on the way.
    const CK_SLOT_ID troisieme = mt_brancheLecteur();
    h2 = ouvre(autre);
    // Inserting a card that is in another reader pulls it out first, with the same effect as
    // mt_retireCarte: the session opened just above in the second reader is closed.
    ASSERT_EQ(mt_insereCarte(lc.carte, troisieme), 0);
    EXPECT_EQ(p11->C_GetSessionInfo(h2, nullptr), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(slots(CK_TRUE), std::vector<CK_SLOT_ID>{troisieme});
    // A reader holds one card.
    const int seconde = mt_creeCarte("SERIE0002");
    EXPECT_EQ(mt_insereCarte(seconde, troisieme), -1);
}

// ---- Sessions ----

TEST_F(Module, EtatsEtDrapeauxDesSessions) {
    const LecteurCarte lc = lecteurAvecCarte();
    CK_SESSION_HANDLE h = 0;
    // The serial bit is missing, so this is a request for a parallel session. Neither this refusal
    // nor the next one writes a handle, hence h still 0 below.
    EXPECT_EQ(p11->C_OpenSession(lc.slot, CKF_RW_SESSION, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(h, 0u);

    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO);
    const CK_SESSION_HANDLE rw = ouvre(lc.slot, RW);
    EXPECT_NE(ro, 0u);
    EXPECT_NE(ro, rw);
    CK_SESSION_INFO info;
    ASSERT_EQ(p11->C_GetSessionInfo(rw, &info), CKR_OK);
    EXPECT_EQ(info.slotID, lc.slot);
    EXPECT_EQ(info.flags, RW);
    EXPECT_EQ(p11->C_GetSessionInfo(rw, nullptr), CKR_ARGUMENTS_BAD);

    // The login belongs to the token: every session shows it.
    EXPECT_EQ(etatSession(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(etatSession(rw), CKS_RW_PUBLIC_SESSION);
    // Logged in through the read-only session, seen from both, each in the state that goes with
    // its own kind. The session opened later starts logged in, and logging out through a session
    // that did not log in ends it for all.
    ASSERT_EQ(login(ro, CKU_USER, CODE), CKR_OK);
    EXPECT_EQ(etatSession(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(etatSession(rw), CKS_RW_USER_FUNCTIONS);
    const CK_SESSION_HANDLE tard = ouvre(lc.slot, RO);
    EXPECT_EQ(etatSession(tard), CKS_RO_USER_FUNCTIONS);
    ASSERT_EQ(p11->C_Logout(rw), CKR_OK);
    EXPECT_EQ(etatSession(tard), CKS_RO_PUBLIC_SESSION);

    // The SO may not log in while the token has a read-only session, so both are closed first. The
    // rule also works the other way: once the SO is in, a new read-only session is refused and a
    // read-write one opens in the SO state.
    ASSERT_EQ(p11->C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(p11->C_CloseSession(tard), CKR_OK);
    ASSERT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(etatSession(rw), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(etatSession(ouvre(lc.slot, RW)), CKS_RW_SO_FUNCTIONS);
    EXPECT_EQ(p11->C_CloseSession(ro), CKR_SESSION_HANDLE_INVALID);
}

// The login ends with the token's last session, however it closes.
TEST_F(Module, ConnexionFinitAvecLaDerniereSession) {
    // Four ways to lose the last session of a token. The same checks follow each of them, so
    // another way would need a value here, a place in the loop's list and a case in the switch.
    enum Fin { FERME_UNE_A_UNE, FERME_TOUT, RETIRE_CARTE, DEBRANCHE_LECTEUR };
    for (Fin fin : {FERME_UNE_A_UNE, FERME_TOUT, RETIRE_CARTE, DEBRANCHE_LECTEUR}) {
        SCOPED_TRACE(fin);
        // Each way starts from an empty module. The reset also undoes C_Initialize, which
        // therefore has to be called again before the first session.
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        const LecteurCarte lc = lecteurAvecCarte();
        const LecteurCarte voisin = lecteurAvecCarte("VOISINE");
        // Two sessions on the token under test, so that closing one can be told apart from closing
        // the last, and one on a neighbour whose login must survive.
        const CK_SESSION_HANDLE a = ouvre(lc.slot), b = ouvre(lc.slot), v = ouvre(voisin.slot);
        ASSERT_EQ(login(a, CKU_USER, CODE), CKR_OK);
        ASSERT_EQ(login(v, CKU_USER, CODE), CKR_OK);
        switch (fin) {
        case FERME_UNE_A_UNE:
            ASSERT_EQ(p11->C_CloseSession(a), CKR_OK);
            EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);  // b still open
            ASSERT_EQ(p11->C_CloseSession(b), CKR_OK);
            break;
        case FERME_TOUT: ASSERT_EQ(p11->C_CloseAllSessions(lc.slot), CKR_OK); break;
        case RETIRE_CARTE: ASSERT_EQ(mt_retireCarte(lc.carte), 0); break;
        case DEBRANCHE_LECTEUR: ASSERT_EQ(mt_debrancheLecteur(lc.slot), 0); break;
        }
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
        EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 0u);
        EXPECT_EQ(p11->C_GetSessionInfo(b, nullptr), CKR_SESSION_HANDLE_INVALID);
        // The other token is untouched.
        EXPECT_EQ(mt_carte_etatConnexion(voisin.carte), 1);
        EXPECT_EQ(etatSession(v), CKS_RO_USER_FUNCTIONS);
        // In these two cases the card is still within reach, so a new session can be opened to
        // show that the login did not come back. In the other two the slot is empty or gone.
        if (fin == FERME_UNE_A_UNE || fin == FERME_TOUT) {
            EXPECT_EQ(etatSession(ouvre(lc.slot)), CKS_RO_PUBLIC_SESSION);
        }
    }
}

// Follows the cap and the high-water mark. The cap counts sessions over all slots together, and
// the maximum keeps its value when sessions close.
TEST_F(Module, PlafondDeSessionsEtMaximum) {
    const LecteurCarte a = lecteurAvecCarte("A"), b = lecteurAvecCarte("B");
    // Two sessions on the first token and one on the second reach 3, so the fourth is refused
    // although its own token has a single session.
    mt_limiteSessions(3);
    const CK_SESSION_HANDLE h1 = ouvre(a.slot), h2 = ouvre(b.slot);
    ouvre(a.slot, RW);
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(p11->C_OpenSession(b.slot, RO, nullptr, nullptr, &h), CKR_SESSION_COUNT);  // in the whole module
    EXPECT_EQ(h, 0u);
    CK_TOKEN_INFO ti;
    ASSERT_EQ(p11->C_GetTokenInfo(a.slot, &ti), CKR_OK);
    // The token information reports the cap in force as the maximum session count, although the
    // cap covers the whole module.
    EXPECT_EQ(ti.ulMaxSessionCount, 3u);
    EXPECT_EQ(mt_sessionsOuvertes(a.slot), 2u);
    EXPECT_EQ(mt_sessionsOuvertes(AUCUN_SLOT), 3u);
    ASSERT_EQ(p11->C_CloseSession(h1), CKR_OK);
    ASSERT_EQ(p11->C_CloseSession(h2), CKR_OK);
    const CK_SESSION_HANDLE h4 = ouvre(b.slot);
    EXPECT_GT(h4, h2);
    EXPECT_EQ(mt_sessionsOuvertes(AUCUN_SLOT), 2u);
    EXPECT_EQ(mt_maxSessionsOuvertes(), 3u);
    mt_limiteSessions(0);
    // Two sessions were open, so five more make 7, the new maximum; with the cap still at 3 only
    // one of them would have opened.
    for (int i = 0; i < 5; ++i) ouvre(b.slot);
    EXPECT_EQ(mt_maxSessionsOuvertes(), 7u);
}

// ---- Login and codes ----

TEST_F(Module, RefusDeConnexion) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO), rw = ouvre(lc.slot, RW);
    // The user type is checked first: values other than CKU_USER and CKU_SO are refused even with
    // the right PIN.
    EXPECT_EQ(p11->C_Login(ro, 2, octets(CODE), 4), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(p11->C_Login(ro, 7, octets(CODE), 4), CKR_USER_TYPE_INVALID);
    // A null code with a length is a bad argument. A null code of length 0 is taken as an empty,
    // wrong code instead, as ChampsDuJournal shows.
    EXPECT_EQ(p11->C_Login(ro, CKU_USER, nullptr, 4), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_Login(12345, CKU_USER, octets(CODE), 4), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(p11->C_Logout(ro), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_SESSION_READ_ONLY_EXISTS);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 3);  // refused before the code was tried
    EXPECT_EQ(login(ro, CKU_USER, CODE), CKR_OK);
    // The login state is examined before the code, so a wrong code given while somebody is logged
    // in costs no try: the counter checked below still shows 3.
    EXPECT_EQ(login(rw, CKU_USER, FAUX), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 3);
    EXPECT_EQ(p11->C_Logout(ro), CKR_OK);
    EXPECT_EQ(p11->C_Logout(ro), CKR_USER_NOT_LOGGED_IN);

    ASSERT_EQ(p11->C_CloseSession(ro), CKR_OK);
    EXPECT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 2);
    EXPECT_EQ(login(rw, CKU_USER, CODE), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
    EXPECT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_USER_ALREADY_LOGGED_IN);
}

// Both codes count down the same way, with the flags of a real card.
TEST_F(Module, CompteursEtDrapeauxDesCodes) {
    // What differs between the two codes: who logs in, the right code, and the flags for a counter
    // that is low, at its last try and locked. The steps in the loop are the same for both.
    struct Cas {
        CK_USER_TYPE qui;
        const char* bon;
        CK_FLAGS bas, final, bloque;
    };
    const Cas cas[] = {
        {CKU_USER, CODE, CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED},
        {CKU_SO, DEBLOCAGE, CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED},
    };
    // All six flags are masked, not just the three of the code under test, so a counter that moved
    // the other code's flags would be caught.
    const CK_FLAGS compteurs = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                               CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.qui);
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        const LecteurCarte lc = lecteurAvecCarte();
        // Four tries leave room for a stage that is low without being final. After the good code
        // the wrong ones go 3 and 2 (low), 1 (low and final), 0 (low and locked).
        ASSERT_EQ(mt_carte_essais(lc.carte, c.qui, 4, 4), 0);
        // Read-write because the same session serves for the SO, whose login is refused as long as
        // a read-only session is open.
        const CK_SESSION_HANDLE h = ouvre(lc.slot, RW);
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, 0u);

        EXPECT_EQ(login(h, c.qui, FAUX), CKR_PIN_INCORRECT);
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, c.bas);
        EXPECT_EQ(login(h, c.qui, c.bon), CKR_OK);  // the right code resets the counter
        EXPECT_EQ(mt_carte_essaisRestants(lc.carte, c.qui), 4);
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, 0u);
        ASSERT_EQ(p11->C_Logout(h), CKR_OK);

        EXPECT_EQ(login(h, c.qui, FAUX), CKR_PIN_INCORRECT);
        EXPECT_EQ(login(h, c.qui, "123"), CKR_PIN_INCORRECT);  // another length is just as wrong
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, c.bas);
        EXPECT_EQ(login(h, c.qui, FAUX), CKR_PIN_INCORRECT);
        EXPECT_EQ(mt_carte_essaisRestants(lc.carte, c.qui), 1);
        // A wrong code was given since the last good one: COUNT_LOW stays,
        // with the final try, then with the lock.
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, c.bas | c.final);
        // The wrong code that spends the last try still answers CKR_PIN_INCORRECT. CKR_PIN_LOCKED
        // starts with the next attempt, so the lock first shows in the flags.
        EXPECT_EQ(login(h, c.qui, FAUX), CKR_PIN_INCORRECT);
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, c.bas | c.bloque);
        EXPECT_EQ(login(h, c.qui, c.bon), CKR_PIN_LOCKED);  // even the right code
        EXPECT_EQ(login(h, c.qui, FAUX), CKR_PIN_LOCKED);
        EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, c.bas | c.bloque);
        EXPECT_EQ(mt_carte_essaisRestants(lc.carte, c.qui), 0);
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    }
}

// Counters kept but never shown, as tpm2-pkcs11 does: only C_Login tells the lock.
TEST_F(Module, CompteursMuets) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_FLAGS compteurs = CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED |
                               CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED;
    ASSERT_EQ(mt_carte_compteursMuets(lc.carte, 1), 0);
    // One try left of three would normally raise two SO flags, so the muted mode is tested on both
    // codes at once.
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 1), 0);
    const CK_SESSION_HANDLE h = ouvre(lc.slot, RW);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(login(h, CKU_USER, FAUX), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(h, CKU_USER, CODE), CKR_PIN_LOCKED);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 0);
    EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs, 0u);
    EXPECT_NE(drapeauxJeton(lc.slot) & CKF_LOGIN_REQUIRED, 0u);  // the other flags as usual
    // Turning the reports back on shows that the counting went on meanwhile: the user code stands
    // at 0 of 3 (low and locked), the SO code at 1 of 3 (low and final).
    ASSERT_EQ(mt_carte_compteursMuets(lc.carte, 0), 0);
    EXPECT_EQ(drapeauxJeton(lc.slot) & compteurs,
              CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_FINAL_TRY);
    EXPECT_EQ(mt_carte_compteursMuets(lc.carte + 100, 1), -1);
}

// The unblocking code checked by C_InitPIN: C_Login as SO takes anything.
TEST_F(Module, DeblocageVerifieParCInitPIN) {
    const LecteurCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_deblocageAInitPIN(lc.carte, 1), 0);
    // The SO starts at 2 of 3, so both a spent try and a counter put back to 3 can be seen. The
    // user code is locked in the next line so that its release shows too.
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 2), 0);
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 0), 0);
    const CK_SESSION_HANDLE h = ouvre(lc.slot, RW);
    EXPECT_EQ(login(h, CKU_SO, FAUX), CKR_OK);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 2);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 2);  // nothing spent yet
    EXPECT_EQ(p11->C_InitPIN(h, octets("12"), 2), CKR_PIN_LEN_RANGE);  // the new PIN's length first
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 2);
    // The code tested here is the one given earlier to C_Login, not the new PIN. It was wrong, so
    // the SO counter goes from 2 to 1 and the user PIN stays as it was.
    EXPECT_EQ(p11->C_InitPIN(h, octets(NOUVEAU), 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 1);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 2);  // still logged in as SO
    char code[16];
    ASSERT_EQ(mt_carte_codePorteur(lc.carte, code, sizeof code), 0);
    EXPECT_TRUE(std::strcmp(code, CODE) == 0);
    // A logout forgets the code given; the right one then sets the PIN.
    ASSERT_EQ(p11->C_Logout(h), CKR_OK);
    EXPECT_EQ(p11->C_InitPIN(h, octets(NOUVEAU), 6), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(login(h, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(p11->C_InitPIN(h, octets(NOUVEAU), 6), CKR_OK);
    // A correct unblocking code fills both counters again: the SO from 1 to 3, and the user from
    // locked to 3.
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 3);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 3);
    ASSERT_EQ(mt_carte_codePorteur(lc.carte, code, sizeof code), 0);
    EXPECT_TRUE(std::strcmp(code, NOUVEAU) == 0);
    // Spent to the lock: C_InitPIN answers CKR_PIN_LOCKED, even for the right code.
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 0), 0);
    EXPECT_EQ(login(h, CKU_SO, DEBLOCAGE), CKR_USER_ALREADY_LOGGED_IN);
    // Setting the counter to 0 did not end the SO login, hence the refusal above. Closing the only
    // session ends it, and a fresh login can then present the code again.
    ASSERT_EQ(p11->C_CloseSession(h), CKR_OK);
    const CK_SESSION_HANDLE h2 = ouvre(lc.slot, RW);
    // Accepted although the SO code is locked: in this mode C_Login does not look at the counter,
    // and the lock only shows in C_InitPIN.
    EXPECT_EQ(login(h2, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(p11->C_InitPIN(h2, octets(CODE), 4), CKR_PIN_LOCKED);
    EXPECT_EQ(mt_carte_deblocageAInitPIN(lc.carte + 100, 1), -1);
}

// The flags reported are the ones worked out from the counters, plus the bits added, minus the
// bits removed. Only the report changes: the counters and the codes go on as before.
TEST_F(Module, DrapeauxForcesEtEssaisRegles) {
    const LecteurCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 1), 0);
    EXPECT_EQ(drapeauxJeton(lc.slot) & (CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW),
              CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW);
    // Added whatever the counters say; removed even when they say so.
    ASSERT_EQ(mt_carte_drapeauxForces(lc.carte, CKF_SO_PIN_LOCKED, CKF_USER_PIN_FINAL_TRY | CKF_LOGIN_REQUIRED), 0);
    // Worked out: the three default flags, without CKF_LOGIN_REQUIRED, which is removed; of the
    // two user counter flags only the low one is left; the SO lock is added.
    EXPECT_EQ(drapeauxJeton(lc.slot), CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_COUNT_LOW |
                                          CKF_SO_PIN_LOCKED);
    // Forced flags change no counter.
    EXPECT_EQ(login(ouvre(lc.slot, RW), CKU_SO, DEBLOCAGE), CKR_OK);
    // Each call replaces the earlier settings instead of adding to them, so two zeros bring back
    // the plain flags.
    ASSERT_EQ(mt_carte_drapeauxForces(lc.carte, 0, 0), 0);
    EXPECT_EQ(drapeauxJeton(lc.slot) & CKF_SO_PIN_LOCKED, 0u);

    // One try allowed: full counter is the final try at once.
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 1, 1), 0);
    // Low means fewer tries left than allowed. With 1 of 1 nothing has been spent, so only the
    // final try is reported.
    EXPECT_EQ(drapeauxJeton(lc.slot) & (CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_COUNT_LOW), CKF_SO_PIN_FINAL_TRY);
    // Out-of-range settings are refused.
    EXPECT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 4), -1);
    EXPECT_EQ(mt_carte_essais(lc.carte, CKU_USER, 0, 0), -1);
    EXPECT_EQ(mt_carte_essais(lc.carte, 5, 3, 3), -1);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, 5), -1);
}

// C_InitPIN: read-write session with the SO logged in; sets the PIN and frees it.
TEST_F(Module, NouveauCodePorteur) {
    const LecteurCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 0), 0);
    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO);
    // Nobody is logged in either, so this answer shows that the kind of session is checked before
    // the login.
    EXPECT_EQ(p11->C_InitPIN(ro, octets(NOUVEAU), 6), CKR_SESSION_READ_ONLY);
    ASSERT_EQ(p11->C_CloseSession(ro), CKR_OK);
    const CK_SESSION_HANDLE rw = ouvre(lc.slot, RW);
    EXPECT_EQ(p11->C_InitPIN(rw, octets(NOUVEAU), 6), CKR_USER_NOT_LOGGED_IN);
    ASSERT_EQ(login(rw, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(p11->C_InitPIN(rw, nullptr, 6), CKR_ARGUMENTS_BAD);
    // The length argument decides, not the string: three characters fall under the minimum of 4,
    // and the nine in the next line go over the maximum of 8.
    EXPECT_EQ(p11->C_InitPIN(rw, octets(NOUVEAU), 3), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(p11->C_InitPIN(rw, octets("123456789"), 9), CKR_PIN_LEN_RANGE);
    char code[16];
    ASSERT_EQ(mt_carte_codePorteur(lc.carte, code, sizeof code), 0);
    EXPECT_TRUE(std::strcmp(code, CODE) == 0);  // unchanged by the refusals

    EXPECT_EQ(p11->C_InitPIN(rw, octets(NOUVEAU), 6), CKR_OK);
    ASSERT_EQ(mt_carte_codePorteur(lc.carte, code, sizeof code), 0);
    EXPECT_TRUE(std::strcmp(code, NOUVEAU) == 0);
    // Six characters need seven bytes with the terminator, so a buffer of exactly 6 is refused and
    // not filled with a cut string.
    EXPECT_EQ(mt_carte_codePorteur(lc.carte, code, 6), -1);  // no room for the terminator
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 3);
    EXPECT_EQ(drapeauxJeton(lc.slot) & CKF_USER_PIN_LOCKED, 0u);
    ASSERT_EQ(p11->C_Logout(rw), CKR_OK);
    // The old PIN is now simply wrong and costs a try, which the correct login just after gives
    // back.
    EXPECT_EQ(login(rw, CKU_USER, CODE), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(rw, CKU_USER, NOUVEAU), CKR_OK);
    EXPECT_EQ(p11->C_InitPIN(rw, octets(CODE), 4), CKR_USER_NOT_LOGGED_IN);  // the user may not
}

// C_SetPIN is used here with nobody logged in and then acts on the user PIN. The old code is
// checked against the same counter as C_Login, so a wrong one leaves 2 of the 3 tries.
TEST_F(Module, ChangementDeCode) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE rw = ouvre(lc.slot, RW);
    EXPECT_EQ(p11->C_SetPIN(rw, octets(FAUX), 4, octets(NOUVEAU), 6), CKR_PIN_INCORRECT);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 2);
    EXPECT_EQ(p11->C_SetPIN(rw, octets(CODE), 4, octets(NOUVEAU), 2), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(p11->C_SetPIN(rw, octets(CODE), 4, octets(NOUVEAU), 6), CKR_OK);
    EXPECT_EQ(login(rw, CKU_USER, NOUVEAU), CKR_OK);
    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO);
    EXPECT_EQ(p11->C_SetPIN(ro, octets(NOUVEAU), 6, octets(CODE), 4), CKR_SESSION_READ_ONLY);
}

// ---- Objects ----

TEST_F(Module, RechercheParModele) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_OBJECT_HANDLE kor = ajoute(lc.carte, "KOR_DATA", "valeur");
    const CK_OBJECT_HANDLE autre = ajoute(lc.carte, "AUTRE", "valeur");
    const CK_OBJECT_HANDLE session = ajoute(lc.carte, "KOR_DATA", "x", true, false);
    const CK_OBJECT_HANDLE prive = ajoute(lc.carte, "KOR_DATA", "secret", true, true, true);
    const LecteurCarte voisin = lecteurAvecCarte("VOISINE");
    ajoute(voisin.carte, "KOR_DATA", "valeur");
    EXPECT_NE(kor, 0u);
    // No card has the number 99, so nothing is created and the answer is 0, which is not a valid
    // handle.
    EXPECT_EQ(mt_carte_ajouteObjet(99, "X", nullptr, 0, 1, 1, 0), 0u);

    const CK_SESSION_HANDLE h = ouvre(lc.slot);
    const CK_ULONG tailleClasse = sizeof DONNEE;
    // Kept in a variable because the templates below store its address. The name hides the
    // fixture's valeur method for the rest of this test.
    const std::string valeur = "valeur";
    struct Cas {
        const char* nom;
        std::vector<CK_ATTRIBUTE> modele;
        std::vector<CK_OBJECT_HANDLE> attendus;
    };
    // An object matches when each attribute of the template equals its own in full: KOR finds
    // nothing although two visible labels begin with it. An empty CKA_APPLICATION matches because
    // the objects have one of length 0, while CKA_ID, which data objects lack, rules them all out.
    // Results come in order of creation, without the private object or the neighbour's.
    const Cas cas[] = {
        {"tout", {}, {kor, autre, session}},
        {"classe, jeton, label", {attribut(CKA_CLASS, &DONNEE, tailleClasse), attribut(CKA_TOKEN, &VRAI, 1),
                                  attribut(CKA_LABEL, "KOR_DATA", 8)}, {kor}},
        {"label", {attribut(CKA_LABEL, "KOR_DATA", 8)}, {kor, session}},
        {"prefixe du label", {attribut(CKA_LABEL, "KOR", 3)}, {}},
        {"valeur", {attribut(CKA_VALUE, valeur.data(), valeur.size())}, {kor, autre}},
        {"hors session", {attribut(CKA_TOKEN, &FAUX_, 1)}, {session}},
        {"prive", {attribut(CKA_PRIVATE, &VRAI, 1)}, {}},
        {"application vide", {attribut(CKA_APPLICATION, "", 0), attribut(CKA_LABEL, "AUTRE", 5)}, {autre}},
        {"attribut absent", {attribut(CKA_ID, "A", 1)}, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        EXPECT_EQ(cherche(h, c.modele), c.attendus);
    }

    // Logged in, the private one shows, in its place of creation; not for the SO.
    ASSERT_EQ(login(h, CKU_USER, CODE), CKR_OK);
    EXPECT_EQ(cherche(h, {attribut(CKA_LABEL, "KOR_DATA", 8)}), (std::vector<CK_OBJECT_HANDLE>{kor, session, prive}));
    // Closing the only session also ends the user's login; both have to go before the SO can log
    // in, since the session was read-only.
    ASSERT_EQ(p11->C_CloseSession(h), CKR_OK);
    const CK_SESSION_HANDLE so = ouvre(lc.slot, RW);
    ASSERT_EQ(login(so, CKU_SO, DEBLOCAGE), CKR_OK);
    EXPECT_EQ(cherche(so, {attribut(CKA_PRIVATE, &VRAI, 1)}), std::vector<CK_OBJECT_HANDLE>{});
}

// Takes one search through its whole life on a single session: calls before the start, a second
// start, batches, the end, then the endless mode. Each refused call must leave the search as it
// was, which the batch sizes confirm.
TEST_F(Module, RechercheParLotsEtProtocole) {
    const LecteurCarte lc = lecteurAvecCarte();
    std::vector<CK_OBJECT_HANDLE> crees;
    // Same label for all, so one template finds the five; the values run from 0 to 4, so a search
    // by value can single one out.
    for (int i = 0; i < 5; ++i) crees.push_back(ajoute(lc.carte, "KOR_DATA", std::to_string(i)));
    const CK_SESSION_HANDLE h = ouvre(lc.slot);
    CK_OBJECT_HANDLE lot[2];
    CK_ULONG n = 0;
    EXPECT_EQ(p11->C_FindObjects(h, lot, 2, &n), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_FindObjectsInit(h, nullptr, 1), CKR_ARGUMENTS_BAD);
    CK_ATTRIBUTE label = attribut(CKA_LABEL, "KOR_DATA", 8);
    ASSERT_EQ(p11->C_FindObjectsInit(h, &label, 1), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsInit(h, &label, 1), CKR_OPERATION_ACTIVE);
    EXPECT_EQ(p11->C_FindObjects(h, nullptr, 2, &n), CKR_ARGUMENTS_BAD);
    std::vector<CK_ULONG> lots;
    std::vector<CK_OBJECT_HANDLE> vus;
    // Stops at the first empty batch. The limit of 10 batches keeps the test finite should the
    // search not end.
    do {
        ASSERT_EQ(p11->C_FindObjects(h, lot, 2, &n), CKR_OK);
        lots.push_back(n);
        vus.insert(vus.end(), lot, lot + n);
    } while (n > 0 && lots.size() < 10);
    // Five objects taken two at a time give 2, 2 and 1, then an empty batch. The first is full, so
    // the refused call with a null buffer moved nothing.
    EXPECT_EQ(lots, (std::vector<CK_ULONG>{2, 2, 1, 0}));
    EXPECT_EQ(vus, crees);
    ASSERT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OPERATION_NOT_INITIALIZED);

    // A search that never runs dry: full batches, round the objects found.
    mt_rechercheSansFin(1);
    CK_ATTRIBUTE unSeul = attribut(CKA_VALUE, "3", 1);
    ASSERT_EQ(p11->C_FindObjectsInit(h, &unSeul, 1), CKR_OK);
    for (int i = 0; i < 1000; ++i) {
        // Cleared on each turn, otherwise handles left from the turn before would satisfy the
        // checks without being written again.
        lot[0] = lot[1] = 0;
        ASSERT_EQ(p11->C_FindObjects(h, lot, 2, &n), CKR_OK);
        ASSERT_EQ(n, 2u);
        ASSERT_EQ(lot[0], crees[3]);
        ASSERT_EQ(lot[1], crees[3]);
    }
    ASSERT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    CK_ATTRIBUTE aucun = attribut(CKA_LABEL, "AUTRE", 5);
    ASSERT_EQ(p11->C_FindObjectsInit(h, &aucun, 1), CKR_OK);
    EXPECT_EQ(p11->C_FindObjects(h, lot, 2, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    // Must be off before the fixture's cherche is used, since that helper waits for an empty
    // batch.
    mt_rechercheSansFin(0);

    const std::vector<MtAppel> appels = journal(MT_C_FindObjects);
    const MtAppel& premier = appels.at(2);  // after the two refused calls
    EXPECT_EQ(premier.compte, 2u);
    EXPECT_EQ(premier.compteRendu, 2u);
    // The first batch gave crees[0] and crees[1]; the journal keeps just the last handle of a
    // batch.
    EXPECT_EQ(premier.objet, crees[1]);
    // The search ends with its session.
    ASSERT_EQ(p11->C_FindObjectsInit(h, &label, 1), CKR_OK);
    ASSERT_EQ(p11->C_CloseSession(h), CKR_OK);
    const CK_SESSION_HANDLE h2 = ouvre(lc.slot);
    // A search belongs to one session: a new session on the same token has none to continue.
    EXPECT_EQ(p11->C_FindObjects(h2, lot, 2, &n), CKR_OPERATION_NOT_INITIALIZED);
}

// Reading works attribute by attribute: a failure marks its own length field and the others are
// still filled. The call as a whole then answers the error, so a caller has to look at each
// length.
TEST_F(Module, ProtocoleLectureAttributs) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_OBJECT_HANDLE h = ajoute(lc.carte, "KOR_DATA", "0123456789", false);
    const CK_SESSION_HANDLE s = ouvre(lc.slot);
    const CK_ULONG INCONNU = CK_UNAVAILABLE_INFORMATION;

    // Lengths only.
    CK_ATTRIBUTE t[3] = {{CKA_VALUE, nullptr, 0}, {CKA_LABEL, nullptr, 99}, {CKA_APPLICATION, nullptr, 5}};
    // A null pointer asks for the length only. The lengths given in, 99 and 5, are ignored and
    // overwritten with the real ones.
    ASSERT_EQ(p11->C_GetAttributeValue(s, h, t, 3), CKR_OK);
    EXPECT_EQ(t[0].ulValueLen, 10u);
    EXPECT_EQ(t[1].ulValueLen, 8u);
    EXPECT_EQ(t[2].ulValueLen, 0u);

    // One buffer too short: flagged alone, the other filled.
    char valeur[10], label[8];
    CK_ATTRIBUTE u[2] = {{CKA_VALUE, valeur, 9}, {CKA_LABEL, label, 8}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, u, 2), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(u[0].ulValueLen, INCONNU);
    EXPECT_EQ(u[1].ulValueLen, 8u);
    EXPECT_EQ(std::string(label, 8), "KOR_DATA");

    // An unknown type: flagged, the others filled.
    CK_BBOOL modifiable = CK_TRUE, jeton = CK_FALSE;
    CK_OBJECT_CLASS classe = 99;
    // The variables start with the opposite of what the object holds, or with an impossible class,
    // so the checks below fail if the module skips an attribute after meeting the unknown type.
    CK_ATTRIBUTE v[5] = {{CKA_KEY_TYPE, nullptr, 0}, {CKA_VALUE, valeur, 10}, {CKA_MODIFIABLE, &modifiable, 1},
                         {CKA_TOKEN, &jeton, 1}, {CKA_CLASS, &classe, sizeof classe}};
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, v, 5), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(v[0].ulValueLen, INCONNU);
    EXPECT_EQ(v[1].ulValueLen, 10u);
    EXPECT_EQ(std::string(valeur, 10), "0123456789");
    EXPECT_EQ(modifiable, CK_FALSE);
    EXPECT_EQ(jeton, CK_TRUE);
    EXPECT_EQ(classe, static_cast<CK_OBJECT_CLASS>(CKO_DATA));

    EXPECT_EQ(p11->C_GetAttributeValue(s, h, nullptr, 1), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p11->C_GetAttributeValue(s, 0, t, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_GetAttributeValue(s + 100, h, t, 1), CKR_SESSION_HANDLE_INVALID);
    // Another card's object is not reachable from this token.
    const LecteurCarte voisin = lecteurAvecCarte("VOISINE");
    // The handle is valid in the module but not on this token: the lookup goes by the card of the
    // session that asks.
    EXPECT_EQ(p11->C_GetAttributeValue(ouvre(voisin.slot), h, t, 1), CKR_OBJECT_HANDLE_INVALID);
}

// Without the user's login a private object answers like one that does not exist, for reading,
// writing and destroying alike, so a caller cannot tell it is there. Logging out hides it again,
// and the value written meanwhile stays.
TEST_F(Module, ObjetPriveInvisibleSansConnexion) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_OBJECT_HANDLE h = ajoute(lc.carte, "KOR_DATA", "secret", true, true, true);
    const CK_SESSION_HANDLE s = ouvre(lc.slot, RW);
    CK_ATTRIBUTE t = {CKA_VALUE, nullptr, 0};
    CK_ATTRIBUTE nouveau = attribut(CKA_VALUE, "autre", 5);
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_SetAttributeValue(s, h, &nouveau, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(p11->C_DestroyObject(s, h), CKR_OBJECT_HANDLE_INVALID);
    ASSERT_EQ(login(s, CKU_USER, CODE), CKR_OK);
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OK);
    EXPECT_EQ(t.ulValueLen, 6u);
    EXPECT_EQ(p11->C_SetAttributeValue(s, h, &nouveau, 1), CKR_OK);
    ASSERT_EQ(p11->C_Logout(s), CKR_OK);
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(valeur(h), "autre");
}

// A claimed CKA_VALUE length: the size query and a read into a buffer that
// long report it, a shorter buffer is too small, the real bytes come first.
TEST_F(Module, LongueurAnnonceeDeLaValeur) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_OBJECT_HANDLE h = ajoute(lc.carte, "KOR_DATA", "abc");
    const CK_SESSION_HANDLE s = ouvre(lc.slot);
    ASSERT_EQ(mt_objet_longueurAnnoncee(h, 8), 0);
    EXPECT_EQ(mt_objet_longueurAnnoncee(0, 8), -1);
    CK_ATTRIBUTE t = {CKA_VALUE, nullptr, 0};
    ASSERT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OK);
    EXPECT_EQ(t.ulValueLen, 8u);
    CK_BYTE tampon[8] = {};
    // Seven bytes would hold the real three, but the room is compared with the claimed 8. Only the
    // first three bytes are checked once the call succeeds.
    t = {CKA_VALUE, tampon, 7};
    EXPECT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_BUFFER_TOO_SMALL);
    t = {CKA_VALUE, tampon, 8};
    ASSERT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OK);
    EXPECT_EQ(t.ulValueLen, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(tampon), 3), "abc");
    // Shorter than the value: nothing written past the buffer.
    ASSERT_EQ(mt_objet_longueurAnnoncee(h, 1), 0);
    // The second byte is a marker outside the length declared to the module. It must stay 0x55,
    // although the value has three bytes and only one was claimed.
    CK_BYTE deux[2] = {0, 0x55};
    t = {CKA_VALUE, deux, 1};
    ASSERT_EQ(p11->C_GetAttributeValue(s, h, &t, 1), CKR_OK);
    EXPECT_EQ(deux[0], 'a');
    EXPECT_EQ(deux[1], 0x55);
    ASSERT_EQ(mt_objet_longueurAnnoncee(h, 0), 0);
    EXPECT_EQ(valeur(h), "abc");
}

// Writing depends on the object and on the session: token objects need a read-write session,
// session objects do not, and an object made unmodifiable refuses in both. The second part checks
// what is kept when the module is told to alter the writes.
TEST_F(Module, EcritureDeLaValeur) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_OBJECT_HANDLE h = ajoute(lc.carte, "KOR_DATA", "ancienne");
    const CK_OBJECT_HANDLE fige = ajoute(lc.carte, "FIGE", "fige", false);
    const CK_OBJECT_HANDLE temporaire = ajoute(lc.carte, "TEMP", "t", true, false);
    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO), rw = ouvre(lc.slot, RW);
    CK_ATTRIBUTE nouveau = attribut(CKA_VALUE, "nouvelle valeur", 15);

    EXPECT_EQ(p11->C_SetAttributeValue(ro, h, &nouveau, 1), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_SetAttributeValue(rw, fige, &nouveau, 1), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(p11->C_SetAttributeValue(ro, temporaire, &nouveau, 1), CKR_OK);  // not a token object
    CK_ATTRIBUTE classe = attribut(CKA_CLASS, &DONNEE, sizeof DONNEE);
    EXPECT_EQ(p11->C_SetAttributeValue(rw, h, &classe, 1), CKR_ATTRIBUTE_READ_ONLY);
    // The valid value comes first and the unknown type second, so a module applying attributes one
    // at a time would already have changed the object before it noticed the error.
    CK_ATTRIBUTE melange[2] = {nouveau, attribut(CKA_KEY_TYPE, "", 0)};
    EXPECT_EQ(p11->C_SetAttributeValue(rw, h, melange, 2), CKR_ATTRIBUTE_TYPE_INVALID);
    EXPECT_EQ(valeur(h), "ancienne");  // all or nothing
    EXPECT_EQ(valeur(fige), "fige");
    CK_ATTRIBUTE nul = {CKA_VALUE, nullptr, 3};
    EXPECT_EQ(p11->C_SetAttributeValue(rw, h, &nul, 1), CKR_ARGUMENTS_BAD);

    struct Cas {
        int alteration;
        std::string ecrit, garde;
    };
    // Flipping inverts every bit of the first byte: 0x61, the letter a, becomes 0x9E. The literal
    // is cut in two because b and c are hexadecimal digits and would be read as part of the
    // escape. An empty value has no byte to flip and stays empty; the byte added by mode 2, 0x5A,
    // is the letter Z.
    const Cas cas[] = {
        {0, "plus longue que l'ancienne", "plus longue que l'ancienne"},
        {0, "court", "court"},
        {0, "", ""},
        {1, "abc", "\x9E" "bc"},
        {1, "", ""},
        {2, "abc", "abcZ"},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.alteration);
        ASSERT_EQ(mt_objet_alterationEcriture(h, c.alteration), 0);
        CK_ATTRIBUTE t = attribut(CKA_VALUE, c.ecrit.data(), c.ecrit.size());
        EXPECT_EQ(p11->C_SetAttributeValue(rw, h, &t, 1), CKR_OK);
        EXPECT_EQ(valeur(h), c.garde);
        CK_ATTRIBUTE lu = {CKA_VALUE, nullptr, 0};
        ASSERT_EQ(p11->C_GetAttributeValue(rw, h, &lu, 1), CKR_OK);
        EXPECT_EQ(lu.ulValueLen, c.garde.size());
    }
    EXPECT_EQ(mt_objet_alterationEcriture(h, 3), -1);
    EXPECT_EQ(mt_objet_alterationEcriture(0, 0), -1);

    // mt_objet_valeur follows the length-then-value protocol.
    CK_BYTE petit[2];
    CK_ULONG n = sizeof petit;
    EXPECT_EQ(mt_objet_valeur(h, petit, &n), -1);
    // The last case left abcZ, so 4 bytes are needed. The call fails with room for 2, but still
    // writes the length for a second try.
    EXPECT_EQ(n, 4u);
}

// Checks what C_CreateObject asks of a template, then how long each kind of object lasts: one on
// the token until it is destroyed, one outside it until its session closes.
TEST_F(Module, CreationEtDestruction) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE ro = ouvre(lc.slot, RO), rw = ouvre(lc.slot, RW);
    CK_OBJECT_HANDLE h = 0;
    // The class comes first on purpose: starting one element further on gives the same template
    // without its class, which is refused as incomplete.
    std::vector<CK_ATTRIBUTE> surJeton = {attribut(CKA_CLASS, &DONNEE, sizeof DONNEE), attribut(CKA_TOKEN, &VRAI, 1),
                                          attribut(CKA_LABEL, "NOUVEAU", 7), attribut(CKA_VALUE, "v", 1)};
    EXPECT_EQ(p11->C_CreateObject(ro, surJeton.data(), 4, &h), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_CreateObject(rw, surJeton.data() + 1, 3, &h), CKR_TEMPLATE_INCOMPLETE);
    const CK_OBJECT_CLASS cle = CKO_SECRET_KEY;
    CK_ATTRIBUTE mauvaiseClasse = attribut(CKA_CLASS, &cle, sizeof cle);
    EXPECT_EQ(p11->C_CreateObject(rw, &mauvaiseClasse, 1, &h), CKR_ATTRIBUTE_VALUE_INVALID);
    EXPECT_EQ(p11->C_CreateObject(rw, surJeton.data(), 4, nullptr), CKR_ARGUMENTS_BAD);
    ASSERT_EQ(p11->C_CreateObject(rw, surJeton.data(), 4, &h), CKR_OK);
    EXPECT_EQ(valeur(h), "v");
    EXPECT_EQ(cherche(ro, {attribut(CKA_LABEL, "NOUVEAU", 7)}), std::vector<CK_OBJECT_HANDLE>{h});

    // A session object lives as long as the session that made it.
    CK_OBJECT_HANDLE temporaire = 0;
    // No CKA_TOKEN is given, and the object is then a session object. That is why the read-only
    // session may create it.
    std::vector<CK_ATTRIBUTE> horsJeton = {attribut(CKA_CLASS, &DONNEE, sizeof DONNEE),
                                           attribut(CKA_LABEL, "TEMP", 4)};
    ASSERT_EQ(p11->C_CreateObject(ro, horsJeton.data(), 2, &temporaire), CKR_OK);
    EXPECT_GT(temporaire, h);
    EXPECT_EQ(cherche(rw, {attribut(CKA_LABEL, "TEMP", 4)}), std::vector<CK_OBJECT_HANDLE>{temporaire});
    ASSERT_EQ(p11->C_CloseSession(ro), CKR_OK);
    EXPECT_EQ(cherche(rw, {attribut(CKA_LABEL, "TEMP", 4)}), std::vector<CK_OBJECT_HANDLE>{});

    EXPECT_EQ(p11->C_DestroyObject(ouvre(lc.slot, RO), h), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(p11->C_DestroyObject(rw, h), CKR_OK);
    EXPECT_EQ(p11->C_DestroyObject(rw, h), CKR_OBJECT_HANDLE_INVALID);
    CK_ULONG n = 0;
    EXPECT_EQ(mt_objet_valeur(h, nullptr, &n), -1);
}

// ---- Injection ----

TEST_F(Module, InjectionNiemeEtPersistante) {
    const LecteurCarte lc = lecteurAvecCarte();
    CK_TOKEN_INFO ti;
    // The 2nd call from now fails once; the 4th and all later fail, except a
    // one-shot planned on the 5th.
    mt_injecte(MT_C_GetTokenInfo, 2, CKR_DEVICE_ERROR, 0);
    mt_injecte(MT_C_GetTokenInfo, 4, CKR_TOKEN_NOT_PRESENT, 1);
    mt_injecte(MT_C_GetTokenInfo, 5, CKR_DEVICE_REMOVED, 0);
    // The first call is free, the second meets the single failure, the third is free again, and
    // the lasting one holds from the fourth. On the fifth the single injection wins over the
    // lasting one, which then resumes.
    const CK_RV attendus[] = {CKR_OK, CKR_DEVICE_ERROR, CKR_OK, CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED,
                              CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_PRESENT};
    for (CK_RV rv : attendus) EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), rv);
    // Other functions are not affected.
    CK_SLOT_INFO si;
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &si), CKR_OK);
    mt_annuleInjections();
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);

    const std::vector<MtAppel> appels = journal(MT_C_GetTokenInfo);
    ASSERT_EQ(appels.size(), 8u);
    // The eighth entry, made after the injections were cancelled, is left out since it has no
    // expected value in the table. An injected call still records the slot it was given.
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(appels[i].resultat, attendus[i]);
        EXPECT_EQ(appels[i].injecte, attendus[i] != CKR_OK) << i;
        EXPECT_EQ(appels[i].slot, lc.slot);
    }
    // Counted from the moment of the injection, not from the start.
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_GENERAL_ERROR);
    // Out of range: ignored.
    mt_injecte(MT_NB_FONCTIONS, 1, CKR_GENERAL_ERROR, 1);
    mt_injecte(MT_C_GetTokenInfo, 0, CKR_GENERAL_ERROR, 1);
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
}

// An injected call answers its result and does nothing else.
TEST_F(Module, InjectionSansEffet) {
    const LecteurCarte lc = lecteurAvecCarte();
    const CK_SESSION_HANDLE h = ouvre(lc.slot, RW);

    mt_injecte(MT_C_OpenSession, 1, CKR_OK, 0);
    // An odd starting value: an injected CKR_OK does not hand out a handle, so a caller that
    // trusts the result keeps what was in its variable.
    CK_SESSION_HANDLE h2 = 77;
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RW, nullptr, nullptr, &h2), CKR_OK);
    EXPECT_EQ(h2, 77u);
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);

    mt_injecte(MT_C_Login, 1, CKR_OK, 0);
    EXPECT_EQ(login(h, CKU_USER, FAUX), CKR_OK);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_USER), 3);

    mt_injecte(MT_C_GetSlotList, 1, CKR_BUFFER_TOO_SMALL, 0);
    CK_ULONG n = 5;
    CK_SLOT_ID liste[5] = {};
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, liste, &n), CKR_BUFFER_TOO_SMALL);
    // The plain injection leaves the count alone, unlike mt_forceTropPetit, which gives the same
    // result but writes a count of its own.
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(liste[0], 0u);

    mt_injecte(MT_C_CloseAllSessions, 1, CKR_OK, 0);
    EXPECT_EQ(p11->C_CloseAllSessions(lc.slot), CKR_OK);
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);

    // Before C_Initialize too: nothing is initialised.
    ASSERT_EQ(p11->C_Finalize(nullptr), CKR_OK);
    mt_injecte(MT_C_Initialize, 1, CKR_OK, 0);
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);
    // The injected CKR_OK initialised nothing, so the module still refuses calls, and the real
    // C_Initialize that follows is accepted as a first one.
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(p11->C_Initialize(nullptr), CKR_OK);

    const std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    ASSERT_EQ(ouvertures.size(), 2u);
    EXPECT_EQ(ouvertures[0].session, h);
    EXPECT_EQ(ouvertures[1].session, static_cast<CK_SESSION_HANDLE>(-1));  // none opened
    EXPECT_EQ(ouvertures[1].injecte, 1);
}

// Counts calls of all functions together, including the unsupported ones, from the moment the
// injection is set.
TEST_F(Module, InjectionParIndexGlobal) {
    const LecteurCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_journal_taille(), 1u);  // C_Initialize
    // Entry 3 from now, whatever the function.
    mt_injecteAppelGlobal(3, CKR_DEVICE_REMOVED);
    CK_SLOT_INFO si;
    CK_TOKEN_INFO ti;
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &si), CKR_OK);
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, &h), CKR_DEVICE_REMOVED);
    EXPECT_EQ(p11->C_OpenSession(lc.slot, RO, nullptr, nullptr, &h), CKR_OK);
    MtAppel a;
    // Entry 0 is the C_Initialize of SetUp, followed by the two information calls, so the third
    // call from the injection is entry 3. The control calls leave no entry.
    ASSERT_EQ(mt_journal_entree(3, &a), 1);
    EXPECT_EQ(a.fonction, MT_C_OpenSession);
    EXPECT_EQ(a.injecte, 1);
    EXPECT_EQ(a.resultat, CKR_DEVICE_REMOVED);
    // The count goes on when the journal is cleared.
    mt_injecteAppelGlobal(2, CKR_GENERAL_ERROR);
    // Clearing empties the journal but not the count of calls, so the second call from the
    // injection is still the one that fails.
    mt_journal_efface();
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &si), CKR_OK);
    EXPECT_EQ(p11->C_SeedRandom(h, nullptr, 0), CKR_GENERAL_ERROR);
    EXPECT_EQ(p11->C_SeedRandom(h, nullptr, 0), CKR_FUNCTION_NOT_SUPPORTED);
}

// ---- Journal ----

TEST_F(Module, ChampsDuJournal) {
    const LecteurCarte lc = lecteurAvecCarte();
    mt_journal_efface();
    int application = 0;
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(p11->C_OpenSession(lc.slot, RW, &application, nullptr, &h), CKR_OK);
    EXPECT_EQ(login(h, CKU_USER, FAUX), CKR_PIN_INCORRECT);
    // Null with length 0 passes the argument check and is judged as a wrong SO code. The journal
    // tells it from an empty string by codeNul.
    EXPECT_EQ(p11->C_Login(h, CKU_SO, nullptr, 0), CKR_PIN_INCORRECT);
    const std::string longue(40, 'L');
    // Five attributes, one more than the journal keeps, and a label of 40 bytes, more than the 32
    // it keeps: the entry must give the true count and length while storing only the first ones.
    CK_ATTRIBUTE modele[5] = {attribut(CKA_CLASS, &DONNEE, sizeof DONNEE), attribut(CKA_TOKEN, &VRAI, 1),
                              attribut(CKA_LABEL, longue.data(), longue.size()), attribut(CKA_VALUE, nullptr, 0),
                              attribut(CKA_ID, "i", 1)};
    ASSERT_EQ(p11->C_FindObjectsInit(h, modele, 5), CKR_OK);

    MtAppel a;
    ASSERT_EQ(mt_journal_entree(0, &a), 1);
    EXPECT_EQ(a.fonction, MT_C_OpenSession);
    EXPECT_EQ(a.resultat, CKR_OK);
    EXPECT_EQ(a.injecte, 0);
    EXPECT_EQ(a.slot, lc.slot);
    EXPECT_EQ(a.session, h);
    EXPECT_EQ(a.drapeaux, RW);
    EXPECT_EQ(a.pApplication, &application);
    EXPECT_EQ(a.notifyNulle, 1);

    ASSERT_EQ(mt_journal_entree(1, &a), 1);
    EXPECT_EQ(a.fonction, MT_C_Login);
    EXPECT_EQ(a.resultat, CKR_PIN_INCORRECT);
    EXPECT_EQ(a.session, h);
    // C_Login has no slot argument, so the field holds -1 and is not filled in from the session.
    EXPECT_EQ(a.slot, static_cast<CK_SLOT_ID>(-1));
    EXPECT_EQ(a.typeUtilisateur, static_cast<CK_USER_TYPE>(CKU_USER));
    EXPECT_EQ(a.longueurCode, 4u);
    EXPECT_EQ(a.codeNul, 0);
    EXPECT_EQ(a.nbAttributs, 0u);
    ASSERT_EQ(mt_journal_entree(2, &a), 1);
    EXPECT_EQ(a.typeUtilisateur, static_cast<CK_USER_TYPE>(CKU_SO));
    EXPECT_EQ(a.codeNul, 1);

    ASSERT_EQ(mt_journal_entree(3, &a), 1);
    EXPECT_EQ(a.fonction, MT_C_FindObjectsInit);
    EXPECT_EQ(a.nbAttributs, 5u);  // four of them recorded
    EXPECT_EQ(a.attributs[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_CLASS));
    EXPECT_EQ(a.attributs[0].longueur, sizeof DONNEE);
    EXPECT_EQ(a.attributs[1].valeur[0], CK_TRUE);
    EXPECT_EQ(a.attributs[2].longueur, 40u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.attributs[2].valeur), MT_TAILLE_VALEUR_JOURNAL),
              std::string(MT_TAILLE_VALEUR_JOURNAL, 'L'));
    EXPECT_EQ(a.attributs[3].valeurNulle, 1);
    EXPECT_EQ(a.attributs[2].valeurNulle, 0);
    EXPECT_EQ(mt_journal_entree(4, &a), 0);
    EXPECT_EQ(mt_journal_taille(), 4u);
    EXPECT_EQ(mt_journal_compte(MT_C_Login), 2u);
    EXPECT_EQ(mt_journal_compte(-1), 0u);

    // A read template records no bytes: its buffers are the caller's output.
    const CK_OBJECT_HANDLE objet = ajoute(lc.carte, "KOR_DATA", "v");
    ASSERT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
    CK_BYTE tampon[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    CK_ATTRIBUTE lu = {CKA_VALUE, tampon, sizeof tampon};
    ASSERT_EQ(p11->C_GetAttributeValue(h, objet, &lu, 1), CKR_OK);
    a = journal(MT_C_GetAttributeValue).at(0);
    EXPECT_EQ(a.objet, objet);
    EXPECT_EQ(a.nbAttributs, 1u);
    EXPECT_EQ(a.attributs[0].longueur, 4u);
    // The buffer was full of 0xAA and then received the value; a zero shows that neither was
    // recorded.
    EXPECT_EQ(a.attributs[0].valeur[0], 0);

    mt_journal_efface();
    EXPECT_EQ(mt_journal_taille(), 0u);
    EXPECT_EQ(mt_journal_compte(MT_C_Login), 0u);
    EXPECT_EQ(mt_journal_entree(0, &a), 0);
}

// A long run keeps every call, and the entries stay exact.
TEST_F(Module, JournalDeCentMilleAppels) {
    const LecteurCarte lc = lecteurAvecCarte();
    mt_journal_efface();
    CK_TOKEN_INFO ti;
    // ASSERT stops at the first failure, so a fault does not print up to a hundred thousand
    // messages.
    for (unsigned long i = 0; i < 100000; ++i) ASSERT_EQ(p11->C_GetTokenInfo(lc.slot, &ti), CKR_OK);
    EXPECT_EQ(mt_journal_taille(), 100000u);
    EXPECT_EQ(mt_journal_compte(MT_C_GetTokenInfo), 100000u);
    MtAppel a;
    ASSERT_EQ(mt_journal_entree(99999, &a), 1);
    EXPECT_EQ(a.fonction, MT_C_GetTokenInfo);
    EXPECT_EQ(a.slot, lc.slot);
    mt_journal_efface();
    EXPECT_EQ(mt_journal_taille(), 0u);
}

// ---- Control API ----

TEST_F(Module, ControleRefuseLesArgumentsInconnus) {
    const LecteurCarte lc = lecteurAvecCarte();
    const int inconnue = lc.carte + 100;
    const CK_SLOT_ID slotInconnu = lc.slot + 100;
    char buf[16];
    EXPECT_EQ(mt_insereCarte(inconnue, lc.slot), -1);
    EXPECT_EQ(mt_insereCarte(lc.carte, slotInconnu), -1);
    EXPECT_EQ(mt_insereCarte(lc.carte, lc.slot), 0);  // already there: nothing to do
    EXPECT_EQ(mt_retireCarte(inconnue), -1);
    EXPECT_EQ(mt_debrancheLecteur(slotInconnu), -1);
    EXPECT_EQ(mt_rebrancheLecteur(slotInconnu), -1);
    EXPECT_EQ(mt_carte_codes(inconnue, "1", "2"), -1);
    EXPECT_EQ(mt_carte_longueursCode(lc.carte, 9, 8), -1);
    EXPECT_EQ(mt_carte_connexionExigee(inconnue, 1), -1);
    EXPECT_EQ(mt_carte_drapeauxForces(inconnue, 0, 0), -1);
    EXPECT_EQ(mt_carte_numeroSerieBrut(inconnue, reinterpret_cast<const CK_BYTE*>("0123456789abcdef")), -1);
    EXPECT_EQ(mt_carte_slot(inconnue), AUCUN_SLOT);
    EXPECT_EQ(mt_carte_codePorteur(inconnue, buf, sizeof buf), -1);
    EXPECT_EQ(mt_carte_essaisRestants(inconnue, CKU_USER), -1);
    EXPECT_EQ(mt_carte_etatConnexion(inconnue), -1);
    EXPECT_EQ(mt_creeCarte("12345678901234567"), -1);  // 17 characters
    EXPECT_EQ(mt_creeCarte(nullptr), -1);
    // Sixteen characters are the most a serial can have: they fill the field with no padding,
    // while the 17 above are refused.
    const int seize = mt_creeCarte("1234567890123456");
    EXPECT_GT(seize, lc.carte);
    EXPECT_EQ(mt_carte_slot(seize), AUCUN_SLOT);  // made outside any reader
    // New codes take effect, and a serial is ID-like: never reused.
    ASSERT_EQ(mt_carte_codes(lc.carte, NOUVEAU, nullptr), 0);
    EXPECT_EQ(login(ouvre(lc.slot), CKU_USER, NOUVEAU), CKR_OK);
    EXPECT_GT(mt_brancheLecteur(), lc.slot);
}

}  // namespace
