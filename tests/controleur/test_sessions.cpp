// Slot and session primitives against the programmable module.
#include <cstring>

#include "fixture_controleur.h"

namespace {

using Sessions = ControleurTest;

// Keeps the calls made with the given token-present flag, in journal order, so that index 0 is the
// first such call. The tests tell the two kinds of C_GetSlotList apart this way: 0 for the count
// over all readers, 1 for the listing of readers holding a card.
std::vector<MtAppel> listages(const std::vector<MtAppel>& appels, int jetonPresent) {
    std::vector<MtAppel> choisis;
    for (const MtAppel& a : appels)
        if (a.jetonPresent == jetonPresent) choisis.push_back(a);
    return choisis;
}

// The two sets overlap only on CKR_DEVICE_ERROR and CKR_DEVICE_REMOVED. The last six rows belong
// to neither set, so a predicate widened by mistake to one of them fails here.
TEST(CodesReprise, EnsemblesAccesCarteEtSession) {
    struct Cas {
        CK_RV rv;
        bool accesCarte;
        bool session;
    };
    const Cas cas[] = {
        {CKR_SLOT_ID_INVALID, true, false},
        {CKR_DEVICE_ERROR, true, true},
        {CKR_DEVICE_REMOVED, true, true},
        {CKR_TOKEN_NOT_PRESENT, true, false},
        {CKR_TOKEN_NOT_RECOGNIZED, true, false},
        {CKR_SESSION_CLOSED, false, true},
        {CKR_SESSION_HANDLE_INVALID, false, true},
        {CKR_OK, false, false},
        {CKR_GENERAL_ERROR, false, false},
        {CKR_DEVICE_MEMORY, false, false},
        {CKR_SESSION_COUNT, false, false},
        {CKR_PIN_INCORRECT, false, false},
        {CKR_TS_AUCUNE_CARTE, false, false},
    };
    for (const Cas& c : cas) {
        EXPECT_EQ(estCodeRepriseAccesCarte(c.rv), c.accesCarte) << std::hex << c.rv;
        EXPECT_EQ(estCodeRepriseSession(c.rv), c.session) << std::hex << c.rv;
    }
}

// Works by comparison of whole contexts: fill every field the reset might touch, take a copy,
// reset, then carry the five expected changes over to the copy. One byte that still differs is a
// field the reset had no right to change.
TEST_F(Sessions, ReinitialisationOublieLaCarteSansFermerLaSession) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(ouvreSessionSurPremiereCarte(&ctx), CKR_OK);
    ASSERT_EQ(p11->C_GetTokenInfo(ctx.idSlot, &ctx.infoToken), CKR_OK);
    ASSERT_EQ(p11->C_GetSessionInfo(ctx.hSession, &ctx.infoSession), CKR_OK);
    ctx.hObjetDonnees = 42;
    ctx.sessionEcriture = 1;
    ctx.controleConformiteCode = 1;
    ctx.infoEssaisCode = 1;
    ctx.jeuMessagesCode = MSG_TS_JEU_A;
    ctx.msgSaisieCode = MSG_TS_SAISIE_CODE_A;
    ctx.msgSaisieDeblocage = MSG_TS_SAISIE_DEBLOCAGE;
    ctx.msgErreurCode = MSG_TS_CODE_FAUX;
    ctx.msgNouveauCode = MSG_TS_NOUVEAU_CODE;
    // The snapshot pointer has to be non-null before the reset, or clearing it by mistake would go
    // unseen. It points at a local with a count of 0, so there is no element to read through it.
    ElementInstantane* aucun = nullptr;
    ctx.instantaneLecteurs = {&aucun, 0};
    ContexteTS avant;
    // Copied as raw bytes because the final memcmp also covers padding, which a plain assignment
    // need not preserve.
    std::memcpy(&avant, &ctx, sizeof ctx);
    // The set-up calls above are in the journal too; emptying it here makes the later size of 0
    // speak for the reset alone.
    effaceJournal();

    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);

    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    EXPECT_EQ(ctx.hSession, AUCUNE_SESSION);
    EXPECT_EQ(ctx.hObjetDonnees, 0u);
    const CK_BYTE zeros[sizeof(CK_TOKEN_INFO)] = {};
    // The zero block has the size of the larger structure, so it also serves for the session
    // information below.
    EXPECT_EQ(std::memcmp(&ctx.infoToken, zeros, sizeof ctx.infoToken), 0);
    EXPECT_EQ(std::memcmp(&ctx.infoSession, zeros, sizeof ctx.infoSession), 0);
    // Everything else as it was, byte for byte.
    std::memcpy(&avant.idSlot, &ctx.idSlot, sizeof ctx.idSlot);
    std::memcpy(&avant.hSession, &ctx.hSession, sizeof ctx.hSession);
    std::memcpy(&avant.hObjetDonnees, &ctx.hObjetDonnees, sizeof ctx.hObjetDonnees);
    std::memcpy(&avant.infoToken, &ctx.infoToken, sizeof ctx.infoToken);
    std::memcpy(&avant.infoSession, &ctx.infoSession, sizeof ctx.infoSession);
    EXPECT_EQ(std::memcmp(&avant, &ctx, sizeof ctx), 0);
    // The context outlives this body, so it must not keep the address of the local `aucun`.
    ctx.instantaneLecteurs = {nullptr, 0};

    EXPECT_EQ(mt_journal_taille(), 0u);  // nothing closed, nothing called
    // Forgetting the handle is not closing it: the module still counts one open session on the
    // slot.
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);
}

// A count of zero ends the search after the first call, before any list is allocated. The 3 put in
// idSlot beforehand shows that a stale slot is cleared on this path as well.
TEST_F(Sessions, AucunLecteur) {
    ctx.idSlot = 3;
    EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_TS_AUCUN_LECTEUR);
    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    std::vector<MtAppel> appels = journal(MT_C_GetSlotList);
    ASSERT_EQ(appels.size(), 1u);
    EXPECT_EQ(appels[0].jetonPresent, 0);
    EXPECT_EQ(appels[0].listeNulle, 1);
    EXPECT_EQ(allocations(), 0u);
}

// Two readers give a count of 2, hence one list of two entries. The second call finds no card to
// put in it, and the list must be released on this path too.
TEST_F(Sessions, LecteursSansCarte) {
    brancheLecteur();
    brancheLecteur();
    EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_TS_AUCUNE_CARTE);
    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    std::vector<MtAppel> appels = journal(MT_C_GetSlotList);
    ASSERT_EQ(appels.size(), 2u);
    EXPECT_EQ(appels[1].jetonPresent, 1);
    EXPECT_EQ(appels[1].listeNulle, 0);
    EXPECT_EQ(appels[1].compte, 2u);  // room for every slot counted
    EXPECT_EQ(allocations(), 1u);
    EXPECT_EQ(liberations(), 1u);
}

// The slot chosen comes from the listing of present cards, so the empty reader is passed over and
// the first of the two cards wins.
TEST_F(Sessions, PremiereCarteDeLaListeDesJetonsPresents) {
    brancheLecteur();  // empty reader listed first
    CK_SLOT_ID premier = lecteurAvecCarte(OptionsCarte("SERIE0001")).slot;
    lecteurAvecCarte(OptionsCarte("SERIE0002"));
    ASSERT_EQ(recuperePremiereCarte(&ctx), CKR_OK);
    EXPECT_EQ(ctx.idSlot, premier);
    EXPECT_EQ(liberations(), 1u);
}

// The missing function list is noticed before any module call, yet idSlot is still cleared first.
TEST_F(Sessions, SansListeDeFonctions) {
    ctx.pFonctionsP11 = nullptr;
    ctx.idSlot = 3;
    EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_TS_FONCTIONS_P11_ABSENTES);
    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    EXPECT_EQ(mt_journal_taille(), 0u);
}

// A failed count leaves no size to allocate for, so its code is returned at once.
TEST_F(Sessions, EchecDuComptageRenvoye) {
    lecteurAvecCarte();
    mt_injecte(MT_C_GetSlotList, 1, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_GENERAL_ERROR);
    EXPECT_EQ(compte(MT_C_GetSlotList), 1u);
    EXPECT_EQ(allocations(), 0u);
}

// One reader gives a first list of one entry; the module refuses it once and reports 3, and the
// second attempt offers 3. Growing the list does not add a release: one is expected for the whole
// search.
TEST_F(Sessions, ListeAgrandieUneFois) {
    CK_SLOT_ID slot = lecteurAvecCarte().slot;
    mt_forceTropPetit(1, 3);
    ASSERT_EQ(recuperePremiereCarte(&ctx), CKR_OK);
    EXPECT_EQ(ctx.idSlot, slot);
    std::vector<MtAppel> avecJeton = listages(journal(MT_C_GetSlotList), 1);
    ASSERT_EQ(avecJeton.size(), 2u);
    EXPECT_EQ(avecJeton[0].resultat, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(avecJeton[1].compte, 3u);  // grown to what the module reported
    EXPECT_EQ(avecJeton[1].resultat, CKR_OK);
    EXPECT_EQ(liberations(), 1u);
}

// A thousand refusals outlast the retry limit: five listings are tried, then CKR_BUFFER_TOO_SMALL
// is returned. The count over all readers is not repeated between them.
TEST_F(Sessions, ListeToujoursTropPetite) {
    lecteurAvecCarte();
    mt_forceTropPetit(1000, 4);
    EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    std::vector<MtAppel> appels = journal(MT_C_GetSlotList);
    EXPECT_EQ(listages(appels, 0).size(), 1u);
    EXPECT_EQ(listages(appels, 1).size(), 5u);
    EXPECT_EQ(liberations(), 1u);
}

TEST_F(Sessions, AllocationRefuseeDeLaListe) {
    // 1: the first list; 2: its growth after CKR_BUFFER_TOO_SMALL.
    for (unsigned long echec : {1ul, 2ul}) {
        SCOPED_TRACE(echec);
        // Each turn needs a new module, initialised again, so that the journal and the forced
        // refusal start afresh. The release counter is compared by difference instead.
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        lecteurAvecCarte();
        mt_forceTropPetit(1, 3);
        unsigned long liberationsAvant = liberations();
        echoueAllocation(echec);
        EXPECT_EQ(recuperePremiereCarte(&ctx), CKR_HOST_MEMORY);
        EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
        // With the first allocation refused, no listing is made and nothing is released (1 - 1 =
        // 0). With the second refused, one listing has been made and its list is released (2 - 1 =
        // 1).
        EXPECT_EQ(listages(journal(MT_C_GetSlotList), 1).size(), echec - 1);
        EXPECT_EQ(liberations() - liberationsAvant, echec - 1);  // the first list, when there was one
        echoueAllocation(0);
    }
}

// Opens twice on the same slot, read-only then read-write, with stale session information planted
// before each opening.
TEST_F(Sessions, DrapeauxEtApplicationDeLaSession) {
    CK_SLOT_ID slot = lecteurAvecCarte().slot;
    for (CK_BYTE ecriture : {0, 1}) {
        // Cast because a CK_BYTE would be printed as a character.
        SCOPED_TRACE(static_cast<int>(ecriture));
        effaceJournal();
        ctx.idSlot = slot;
        ctx.sessionEcriture = ecriture;
        ctx.infoSession.state = 77;
        ASSERT_EQ(ouvreSession(&ctx), CKR_OK);
        std::vector<MtAppel> appels = journal(MT_C_OpenSession);
        ASSERT_EQ(appels.size(), 1u);
        EXPECT_EQ(appels[0].slot, slot);
        // 4 is CKF_SERIAL_SESSION, which is always set; writing adds CKF_RW_SESSION, 2, which
        // makes 6.
        EXPECT_EQ(appels[0].drapeaux, ecriture ? 6u : 4u);
        EXPECT_EQ(appels[0].pApplication, static_cast<const void*>(ctx.nomApplication));
        EXPECT_EQ(appels[0].notifyNulle, 1);
        EXPECT_EQ(ctx.hSession, appels[0].session);
        EXPECT_EQ(ctx.infoSession.state, 0u);
    }
    // Neither session was closed by the second opening.
    EXPECT_EQ(mt_sessionsOuvertes(slot), 2u);
    EXPECT_EQ(compte(MT_C_CloseSession), 0u);
}

// The old handle 5 must not survive a failed opening, or later calls would use a session that was
// not opened.
TEST_F(Sessions, OuvertureEchoueeSansSession) {
    ctx.idSlot = lecteurAvecCarte().slot;
    ctx.hSession = 5;
    mt_injecte(MT_C_OpenSession, 1, CKR_SESSION_COUNT, 0);
    EXPECT_EQ(ouvreSession(&ctx), CKR_SESSION_COUNT);
    EXPECT_EQ(ctx.hSession, AUCUNE_SESSION);
}

// The hook runs just before the first opening, once the slot has been chosen, so the card moves at
// the worst moment. The opening fails on the old slot and the card is found in the other one.
TEST_F(Sessions, CarteDeplaceeEntreListageEtOuverture) {
    LecteurEtCarte lc = lecteurAvecCarte();
    CK_SLOT_ID autre = brancheLecteur();
    avantAppel(MT_C_OpenSession, 1, [&] {
        mt_retireCarte(lc.carte);
        mt_insereCarte(lc.carte, autre);
    });
    ASSERT_EQ(ouvreSessionSurPremiereCarte(&ctx), CKR_OK);
    EXPECT_EQ(ctx.idSlot, autre);
    std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    ASSERT_EQ(ouvertures.size(), 2u);
    EXPECT_EQ(ouvertures[0].slot, lc.slot);
    EXPECT_EQ(ouvertures[0].resultat, CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(ouvertures[1].slot, autre);
    EXPECT_EQ(ctx.hSession, ouvertures[1].session);
    EXPECT_EQ(listages(journal(MT_C_GetSlotList), 0).size(), 2u);  // listed afresh
}

// The retry lists again and finds no card, so the caller gets that result and not the failure of
// the opening.
TEST_F(Sessions, CarteRetireeEntreListageEtOuverture) {
    LecteurEtCarte lc = lecteurAvecCarte();
    avantAppel(MT_C_OpenSession, 1, [&] { mt_retireCarte(lc.carte); });
    EXPECT_EQ(ouvreSessionSurPremiereCarte(&ctx), CKR_TS_AUCUNE_CARTE);
    EXPECT_EQ(ctx.idSlot, AUCUN_SLOT);
    EXPECT_EQ(compte(MT_C_OpenSession), 1u);
}

// CKR_GENERAL_ERROR is not a card access code, so it ends the attempt without a retry.
TEST_F(Sessions, AutreEchecDOuvertureSansNouveauListage) {
    lecteurAvecCarte();
    mt_injecte(MT_C_OpenSession, 1, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(ouvreSessionSurPremiereCarte(&ctx), CKR_GENERAL_ERROR);
    EXPECT_EQ(listages(journal(MT_C_GetSlotList), 0).size(), 1u);
    EXPECT_EQ(compte(MT_C_OpenSession), 1u);
    EXPECT_EQ(ctx.hSession, AUCUNE_SESSION);
}

// The last argument keeps the fault in place for later openings as well. One first attempt plus
// NB_MAX_REPRISES retries are made, each with its own listing, then the module's code comes back.
TEST_F(Sessions, ReprisesDOuvertureBornees) {
    lecteurAvecCarte();
    mt_injecte(MT_C_OpenSession, 1, CKR_TOKEN_NOT_PRESENT, 1);
    EXPECT_EQ(ouvreSessionSurPremiereCarte(&ctx), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(compte(MT_C_OpenSession), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    EXPECT_EQ(listages(journal(MT_C_GetSlotList), 0).size(), static_cast<size_t>(NB_MAX_REPRISES) + 1);
    EXPECT_EQ(ctx.hSession, AUCUNE_SESSION);
}

}  // namespace
