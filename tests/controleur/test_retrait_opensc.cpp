// Removal procedures on a module that answers for readers as OpenSC does: the
// slot of an unplugged reader stays and answers as an empty reader (never
// CKR_SLOT_ID_INVALID), and a reader plugged back in shows only once the
// module has been asked to count its slots.
#include <cstring>
#include <string>
#include <vector>

#include "fixture_controleur.h"

namespace {

class RetraitOpenScTest : public ControleurTest {
protected:
    void SetUp() override {
        ControleurTest::SetUp();
        // As the native removal operations prepare the context.
        ctx.controleConformiteCode = 1;
        ctx.infoEssaisCode = 1;
        mt_lecteursCommeOpenSc(1);
    }

    // A fresh module, context and prompt record for the next case of a table.
    void recommence() {
        TearDown();
        appels.clear();
        blocs.clear();
        SetUp();
    }

    std::vector<int> actions() const {
        std::vector<int> a;
        for (const AppelRappel& appel : appelsDe(RAPPEL_ACTION_LECTEUR_CARTE)) a.push_back(appel.action);
        return a;
    }

    // C_GetSlotList calls with a NULL list (when such a module looks for readers).
    unsigned long comptages() const {
        unsigned long n = 0;
        for (const MtAppel& a : journal(MT_C_GetSlotList))
            if (a.listeNulle) ++n;
        return n;
    }
};

// What the module shows once the reader is gone: an empty slot, still listed.
TEST_F(RetraitOpenScTest, LeModuleGardeLeSlotDuLecteurDebranche) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_debrancheLecteur(lc.slot), 0);
    CK_SLOT_INFO info;
    EXPECT_EQ(p11->C_GetSlotInfo(lc.slot, &info), CKR_OK);
    EXPECT_EQ(info.flags & CKF_TOKEN_PRESENT, 0u);
    CK_TOKEN_INFO jeton;
    EXPECT_EQ(p11->C_GetTokenInfo(lc.slot, &jeton), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG n = 0;
    EXPECT_EQ(p11->C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    // Back in: nothing shows until the slots are counted.
    ASSERT_EQ(mt_rebrancheLecteur(lc.slot), 0);
    CK_SLOT_ID slots[4];
    n = 4;
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(p11->C_GetSlotList(CK_TRUE, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
}

// The reader unplugged with its card, then plugged back in (or the card put
// into another reader): recognised, the card found again, the holder logged in.
TEST_F(RetraitOpenScTest, LecteurDebrancheEtRebranche) {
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
        // Asked to look for readers before the removal was identified and
        // before the card was looked for.
        EXPECT_GE(comptages(), 2u);
    }
}

// Nothing done at the prompt: the same request again, as on any module.
TEST_F(RetraitOpenScTest, RienNARetireLaMemeDemande) {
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
TEST_F(RetraitOpenScTest, CarteOuLecteur_leRetraitDemandeEstPris) {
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
TEST_F(RetraitOpenScTest, AutreCarteOuAucune_nonRetrouvee) {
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

// The module's maker decides: the same module answering under another name
// is taken for one that reports unplugged readers, and a card pulled at the
// reader's removal prompt is the wrong removal, as specified.
TEST_F(RetraitOpenScTest, AutreFabricant_carteRetireeAuRetraitDuLecteur_incoherent) {
    LecteurEtCarte lc = lecteurAvecCarte();
    // The module's list as another maker's module would answer C_GetInfo.
    CK_FUNCTION_LIST liste = *ctx.pFonctionsP11;
    liste.C_GetInfo = [](CK_INFO_PTR pInfo) -> CK_RV {
        std::memset(pInfo, ' ', sizeof *pInfo);
        std::memcpy(pInfo->manufacturerID, "OpenSC Projects", 15);
        return CKR_OK;
    };
    ctx.pFonctionsP11 = &liste;
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_ACTION_RETRAIT_INCOHERENTE);
    EXPECT_EQ(actions(), (std::vector<int>{3}));
}

}  // namespace
