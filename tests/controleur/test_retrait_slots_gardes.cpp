// Removal procedures on modules that keep the slot of a reader gone, as
// OpenSC does: the slot stays listed and answers as an empty reader (or, seen
// through some proxies, C_GetSlotInfo answers an error), never
// CKR_SLOT_ID_INVALID; and readers, gone or back, show only once the module
// has been asked to count its slots. The library tells nothing of the module
// but what it answers: both kinds run the same cases with the same results.
#include <cstring>
#include <string>
#include <vector>

#include "fixture_controleur.h"

namespace {

class RetraitSlotsGardesTest : public ControleurTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        ControleurTest::SetUp();
        prepare(OP_RETRAIT_LECTEUR);
        ASSERT_EQ(mt_slotsLecteursRetires(GetParam()), 0);
    }

    std::vector<int> actions() const {
        std::vector<int> a;
        for (const AppelRappel& appel : appelsDe(RAPPEL_ACTION_LECTEUR_CARTE)) a.push_back(appel.action);
        return a;
    }

    // C_GetSlotList calls with a NULL list: the counts that make the module look for readers.
    unsigned long comptages() const {
        unsigned long n = 0;
        for (const MtAppel& a : journal(MT_C_GetSlotList))
            if (a.listeNulle) ++n;
        return n;
    }
};

INSTANTIATE_TEST_SUITE_P(Modules, RetraitSlotsGardesTest,
                         ::testing::Values(MT_SLOT_GARDE_VIDE, MT_SLOT_GARDE_EN_ERREUR),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == MT_SLOT_GARDE_VIDE ? "slotVide" : "slotEnErreur");
                         });

// What the module shows of a reader unplugged, before and after it looked for
// readers, and of a reader plugged back in.
TEST_P(RetraitSlotsGardesTest, LeModuleGardeLeSlotDuLecteurDebranche) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_debrancheLecteur(lc.slot), 0);
    // Not noticed yet: listed as it was, card included, but nothing answers.
    CK_SLOT_ID slots[4];
    CK_ULONG n = 4;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    CK_SLOT_INFO info;
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &info), CKR_GENERAL_ERROR);
    CK_TOKEN_INFO jeton;
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &jeton), CKR_DEVICE_ERROR);

    // Counted: the module has looked, and keeps the slot, empty.
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    n = 4;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    if (GetParam() == MT_SLOT_GARDE_VIDE) {
        EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &info), CKR_OK);
        EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
    } else {
        EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &info), CKR_GENERAL_ERROR);
    }
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &jeton), CKR_TOKEN_NOT_PRESENT);

    // Back in: nothing shows until the slots are counted.
    ASSERT_EQ(mt_rebrancheLecteur(lc.slot), 0);
    n = 4;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
}

// The reader unplugged with its card, then plugged back in (or the card put
// into another reader): recognised, the card found again, the holder logged in.
TEST_P(RetraitSlotsGardesTest, LecteurDebrancheEtRebranche) {
    struct Cas {
        const char* nom;
        bool autreLecteur;
    };
    for (const Cas& c : {Cas{"meme lecteur", false}, Cas{"autre lecteur", true}}) {
        SCOPED_TRACE(c.nom);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        CK_SLOT_ID autre = brancheLecteur();
        repondAction(0, [&] { mt_debrancheLecteur(lc.slot); });
        repondAction(0, [&] {
            if (c.autreLecteur) {
                mt_retireCarte(lc.carte);
                mt_insereCarte(lc.carte, autre);
            } else {
                mt_rebrancheLecteur(lc.slot);
            }
        });
        repondAlerte({});
        repondCode(0, "1234");

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_AUTHENTIFIE);
        EXPECT_EQ(actions(), (std::vector<int>{3, 4}));
        EXPECT_EQ(ctx.idSlot, c.autreLecteur ? autre : lc.slot);
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
        // Asked to look for readers before the snapshot, before the removal
        // was identified and before the card was looked for.
        EXPECT_GE(comptages(), 3u);
        EXPECT_EQ(compte(MT_C_GetInfo), 0u);
    }
}

// Nothing done at the prompt: the same request again, as on any module.
TEST_P(RetraitSlotsGardesTest, RienNARetireLaMemeDemande) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0);
    repondAction(0, [&] { mt_debrancheLecteur(lc.slot); });
    repondAction(0, [&] { mt_rebrancheLecteur(lc.slot); });
    repondAlerte({});
    repondCode(0, "1234");
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_AUTHENTIFIE);
    EXPECT_EQ(actions(), (std::vector<int>{3, 3, 4}));
}

// Such a module cannot tell a card pulled from a reader unplugged: whichever
// the user did, the removal asked for is taken as done, and the card must
// come back with its serial number. The card removal is unchanged.
TEST_P(RetraitSlotsGardesTest, CarteOuLecteur_leRetraitDemandeEstPris) {
    struct Cas {
        const char* nom;
        int type;
        bool debrancheLecteur;
        std::vector<int> actions;
    };
    const Cas cas[] = {
        {"retrait de la carte, carte retiree", RETRAIT_CARTE, false, {1, 2}},
        {"retrait de la carte, lecteur debranche", RETRAIT_CARTE, true, {1, 2}},
        {"retrait du lecteur, carte retiree", RETRAIT_LECTEUR, false, {3, 4}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondAction(0, [&] { c.debrancheLecteur ? mt_debrancheLecteur(lc.slot) : mt_retireCarte(lc.carte); });
        repondAction(0, [&] { c.debrancheLecteur ? mt_rebrancheLecteur(lc.slot) : mt_insereCarte(lc.carte, lc.slot); });
        repondAlerte({});
        repondCode(0, "1234");
        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, c.type), CKR_TS_AUTHENTIFIE);
        EXPECT_EQ(actions(), c.actions);
    }
}

// The wrong card back, or none: not found, after one search.
TEST_P(RetraitSlotsGardesTest, AutreCarteOuAucune_nonRetrouvee) {
    for (bool autreCarte : {false, true}) {
        SCOPED_TRACE(autreCarte ? "autre carte" : "aucune carte");
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondAction(0, [&] { mt_debrancheLecteur(lc.slot); });
        repondAction(0, [&] {
            mt_retireCarte(lc.carte);
            if (autreCarte) insereCarte(lc.slot, OptionsCarte("INTRUSE"));
            mt_rebrancheLecteur(lc.slot);
        });
        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_CARTE_NON_RETROUVEE);
    }
}

// A slot that cannot be read while its card is still listed counts as
// unchanged: the removal is asked for again.
TEST_P(RetraitSlotsGardesTest, SlotIllisibleAvecSaCarte_inchange) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_injecte(MT_C_GetSlotInfo, 1, CKR_DEVICE_ERROR, 0); });
    repondAction(-1);
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ(actions(), (std::vector<int>{3, 3}));
    EXPECT_EQ(mt_carte_slot(lc.carte), lc.slot);
}

}  // namespace
