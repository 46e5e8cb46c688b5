// Re-authentication after a card or reader removal: snapshot, identification,
// search by serial number, PIN entry and login where the card came back.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixture_controleur.h"

namespace {

std::string serie16(const char* serie) {
    std::string s(serie);
    s.resize(TAILLE_NUMERO_SERIE, ' ');
    return s;
}

std::string serieDe(const ElementInstantane* e) {
    return std::string(reinterpret_cast<const char*>(e->numeroSerie), TAILLE_NUMERO_SERIE);
}

// A module that answers a listing with CKR_OK and the whole count of its
// slots even when they do not fit the room it was given (entries written up
// to the room only), where CKR_BUFFER_TOO_SMALL was due.
CK_FUNCTION_LIST_PTR g_listeModule = nullptr;
CK_RV C_GetSlotList__compteAuDelaDeLaPlace(CK_BBOOL present, CK_SLOT_ID_PTR liste, CK_ULONG_PTR pNombre) {
    if (liste == nullptr) return g_listeModule->C_GetSlotList(present, nullptr, pNombre);
    const CK_ULONG place = *pNombre;
    CK_SLOT_ID tous[64];
    CK_ULONG n = 64;
    CK_RV rv = g_listeModule->C_GetSlotList(present, tous, &n);
    if (rv != CKR_OK) return rv;
    for (CK_ULONG i = 0; i < n && i < place; ++i) liste[i] = tous[i];
    *pNombre = n;
    return CKR_OK;
}

class RetraitTest : public ControleurTest {
protected:
    void SetUp() override {
        ControleurTest::SetUp();
        prepare(OP_RETRAIT_CARTE);  // both removal operations share their row
    }

    std::vector<int> actions() const {
        std::vector<int> a;
        for (const AppelRappel& appel : appelsDe(RAPPEL_ACTION_LECTEUR_CARTE)) a.push_back(appel.action);
        return a;
    }

    OptionsCarte carte(const char* serie) const {
        OptionsCarte o;
        o.serie = serie;
        return o;
    }

    unsigned long listages() const {
        unsigned long n = 0;
        for (const MtAppel& a : journal(MT_C_GetSlotList))
            if (a.jetonPresent) ++n;
        return n;
    }
};

// Both kinds, the user doing what was asked: one alert, the PIN asked, the
// login on the reader's slot.
TEST_F(RetraitTest, RetraitEtRemiseAuthentifient) {
    struct Cas {
        int type;
        int actionRetrait;
        int actionRemise;
    };
    const Cas cas[] = {{RETRAIT_CARTE, 1, 2}, {RETRAIT_LECTEUR, 3, 4}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "kind " << c.type);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        bool lecteur = c.type == RETRAIT_LECTEUR;
        repondAction(0, [&] { lecteur ? mt_debrancheLecteur(lc.slot) : mt_retireCarte(lc.carte); });
        repondAction(0, [&] { lecteur ? mt_rebrancheLecteur(lc.slot) : mt_insereCarte(lc.carte, lc.slot); });
        repondCode(0, "1234");

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, c.type), CKR_TS_AUTHENTIFIE);

        std::vector<AppelRappel> a = appelsDe(RAPPEL_ACTION_LECTEUR_CARTE);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].action, c.actionRetrait);
        EXPECT_FALSE(a[0].numeroSerie.has_value());
        EXPECT_EQ(a[1].action, c.actionRemise);
        EXPECT_EQ(a[1].numeroSerie, serie16("SERIE0001"));
        EXPECT_EQ(appelsDe(RAPPEL_ALERTE_CARTE_RETROUVEE).size(), 1u);
        // The alert comes after the card is back and before the PIN prompt.
        EXPECT_LT(indexAppel(RAPPEL_ALERTE_CARTE_RETROUVEE, 0), indexAppel(RAPPEL_CODE_PORTEUR, 0));

        EXPECT_EQ(ctx.idSlot, lc.slot);
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
        std::vector<MtAppel> connexions = journal(MT_C_Login);
        ASSERT_EQ(connexions.size(), 1u);
        EXPECT_EQ(connexions[0].typeUtilisateur, CKU_USER);
        EXPECT_EQ(connexions[0].session, ctx.hSession);
        EXPECT_EQ(journal(MT_C_OpenSession).back().slot, lc.slot);
        // The session stays open, logged in, for the operations that follow.
        CK_SESSION_INFO info;
        ASSERT_EQ(p11->C_GetSessionInfo(ctx.hSession, &info), CKR_OK);
        EXPECT_EQ(info.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
    }
}

// Nothing set a message: set B wording from the counter flags, and 0 as the
// first error identifier.
TEST_F(RetraitTest, PremiereSaisieSansMessageDErreur) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);

    AppelRappel saisie = appelsDe(RAPPEL_CODE_PORTEUR).at(0);
    EXPECT_EQ(saisie.messages, (std::vector<CK_ULONG>{MSG_TS_SAISIE_CODE_B, 0}));
    EXPECT_EQ(saisie.numeroSerie, serie16("SERIE0001"));
}

// The removal of the other kind ends the procedure. A reader unplugged is
// told from a card pulled as soon as the module drops the slot of a reader
// gone; a card pulled when the reader's removal was asked is told from a
// reader unplugged once the module has shown that it drops such slots: until
// then the empty slot may be a reader that a module kept, and the removal
// asked is taken as done (the card must then come back, found by its serial).
TEST_F(RetraitTest, RetraitDeLAutreGenreIncoherent) {
    struct Cas {
        const char* nom;
        int type;
        bool debrancheLecteur;
        bool slotDisparuVuAvant;
        CK_RV attendu;
        std::vector<int> actions;
    };
    const Cas cas[] = {
        {"lecteur debranche au retrait de la carte", RETRAIT_CARTE, true, false, CKR_TS_ACTION_RETRAIT_INCOHERENTE, {1}},
        {"carte retiree au retrait du lecteur, slots disparus vus", RETRAIT_LECTEUR, false, true,
         CKR_TS_ACTION_RETRAIT_INCOHERENTE, {3}},
        {"carte retiree au retrait du lecteur, rien vu encore", RETRAIT_LECTEUR, false, false,
         CKR_TS_ANNULATION_PORTEUR, {3, 4}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        if (c.slotDisparuVuAvant) {
            // An earlier operation: the reader unplugged and plugged back in.
            repondAction(0, [&] { mt_debrancheLecteur(lc.slot); });
            repondAction(0, [&] { mt_rebrancheLecteur(lc.slot); });
            repondAlerte({});
            repondCode(0, "1234");
            ASSERT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_LECTEUR), CKR_TS_AUTHENTIFIE);
            appels.clear();
        }
        repondAction(0, [&] { c.debrancheLecteur ? mt_debrancheLecteur(lc.slot) : mt_retireCarte(lc.carte); });
        if (c.attendu == CKR_TS_ANNULATION_PORTEUR) repondAction(-1);

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, c.type), c.attendu);
        EXPECT_EQ(actions(), c.actions);
    }
}

// Answering the removal prompt without removing anything: a fresh snapshot
// and the same prompt, as often as the user does it.
TEST_F(RetraitTest, RienRetireRedemandeLeRetrait) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0);
    repondAction(0);
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(-1);

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_ANNULATION_PORTEUR);

    EXPECT_EQ(actions(), (std::vector<int>{1, 1, 1, 2}));
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(appelsDe(RAPPEL_ACTION_LECTEUR_CARTE)[i].numeroSerie.has_value());
    EXPECT_EQ(listages(), 3u);  // one snapshot per removal prompt, no search
}

TEST_F(RetraitTest, CarteRemiseDansUnAutreLecteur) {
    LecteurEtCarte lc = lecteurAvecCarte();
    CK_SLOT_ID autre = brancheLecteur();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, autre); });
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);

    EXPECT_EQ(ctx.idSlot, autre);
    EXPECT_EQ(journal(MT_C_OpenSession).back().slot, autre);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
}

// Another card, or none, put back: one search, then the end.
TEST_F(RetraitTest, CarteNonRetrouvee) {
    for (bool autreCarte : {true, false}) {
        SCOPED_TRACE(autreCarte ? "another card" : "no card");
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondAction(0, [&] { mt_retireCarte(lc.carte); });
        repondAction(0, [&] {
            if (autreCarte) insereCarte(lc.slot, carte("SERIE0002"));
        });

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_CARTE_NON_RETROUVEE);

        EXPECT_EQ(listages(), 2u);
        EXPECT_TRUE(appelsDe(RAPPEL_ALERTE_CARTE_RETROUVEE).empty());
        EXPECT_TRUE(appelsDe(RAPPEL_CODE_PORTEUR).empty());
        EXPECT_EQ(compte(MT_C_OpenSession), 0u);
    }
}

TEST_F(RetraitTest, AucuneCarteAuDebut) {
    brancheLecteur();
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUCUNE_CARTE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(ctx.instantaneLecteurs.elements, nullptr);
    EXPECT_EQ(ctx.instantaneLecteurs.nbElements, 0u);
}

// One card that needs no login ends the snapshot; what it had recorded is
// released, not left half-built in the context.
TEST_F(RetraitTest, UneCarteSansConnexionExigeeParmiDeux) {
    lecteurAvecCarte(carte("SERIE0001"));
    OptionsCarte libre = carte("SERIE0002");
    libre.connexionExigee = false;
    lecteurAvecCarte(libre);

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(ctx.instantaneLecteurs.elements, nullptr);
    EXPECT_EQ(ctx.instantaneLecteurs.nbElements, 0u);
}

TEST_F(RetraitTest, SecondeCarteRetiree) {
    LecteurEtCarte premiere = lecteurAvecCarte(carte("SERIE0001"));
    LecteurEtCarte seconde = lecteurAvecCarte(carte("SERIE0002"));
    repondAction(0, [&] { mt_retireCarte(seconde.carte); });
    repondAction(0, [&] { mt_insereCarte(seconde.carte, seconde.slot); });
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);

    EXPECT_EQ(appelsDe(RAPPEL_ACTION_LECTEUR_CARTE).at(1).numeroSerie, serie16("SERIE0002"));
    EXPECT_EQ(ctx.idSlot, seconde.slot);
    EXPECT_EQ(mt_carte_etatConnexion(seconde.carte), 1);
    EXPECT_EQ(mt_carte_etatConnexion(premiere.carte), 0);
}

TEST_F(RetraitTest, InstantaneInfoJetonIllisible) {
    lecteurAvecCarte(carte("SERIE0001"));
    lecteurAvecCarte(carte("SERIE0002"));
    for (unsigned long nieme : {1ul, 2ul}) {
        SCOPED_TRACE(testing::Message() << "C_GetTokenInfo call " << nieme << " fails");
        mt_annuleInjections();
        mt_injecte(MT_C_GetTokenInfo, nieme, CKR_DEVICE_ERROR, 0);
        EXPECT_EQ(instantane(p11, &ctx.instantaneLecteurs), CKR_TS_INFO_CARTE_ILLISIBLE);
        EXPECT_EQ(ctx.instantaneLecteurs.elements, nullptr);
        EXPECT_EQ(ctx.instantaneLecteurs.nbElements, 0u);
    }
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_DEVICE_ERROR, 0);
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_INFO_CARTE_ILLISIBLE);
    EXPECT_TRUE(appels.empty());
}

// A later snapshot replaces an earlier one whole; a listing failure leaves
// the earlier one as it was.
TEST_F(RetraitTest, InstantaneRemplaceEtConserve) {
    LecteurEtCarte a = lecteurAvecCarte(carte("SERIE0001"));
    LecteurEtCarte b = lecteurAvecCarte(carte("SERIE0002"));
    InstantaneLecteurs& inst = ctx.instantaneLecteurs;

    ASSERT_EQ(instantane(p11, &inst), CKR_OK);
    ASSERT_EQ(inst.nbElements, 2u);
    EXPECT_EQ(inst.elements[0]->idSlot, a.slot);
    EXPECT_EQ(serieDe(inst.elements[0]), serie16("SERIE0001"));
    EXPECT_EQ(inst.elements[1]->idSlot, b.slot);
    EXPECT_EQ(serieDe(inst.elements[1]), serie16("SERIE0002"));

    mt_retireCarte(a.carte);
    ASSERT_EQ(instantane(p11, &inst), CKR_OK);  // the first one's entries must not leak (LSan)
    ASSERT_EQ(inst.nbElements, 1u);
    EXPECT_EQ(inst.elements[0]->idSlot, b.slot);

    // The count that comes first answers for nothing; the listing does.
    mt_injecte(MT_C_GetSlotList, 2, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(instantane(p11, &inst), CKR_GENERAL_ERROR);
    ASSERT_EQ(inst.nbElements, 1u);
    EXPECT_EQ(inst.elements[0]->idSlot, b.slot);

    EXPECT_EQ(instantane(nullptr, &inst), CKR_TS_FONCTIONS_P11_ABSENTES);
    EXPECT_EQ(inst.nbElements, 1u);

    libereInstantane(&inst);
    EXPECT_EQ(inst.elements, nullptr);
    EXPECT_EQ(inst.nbElements, 0u);

    // No card left: the earlier snapshot is released, none replaces it.
    ASSERT_EQ(instantane(p11, &inst), CKR_OK);
    mt_retireCarte(b.carte);
    EXPECT_EQ(instantane(p11, &inst), CKR_TS_AUCUNE_CARTE);
    EXPECT_EQ(inst.elements, nullptr);
    EXPECT_EQ(inst.nbElements, 0u);
}

TEST_F(RetraitTest, InstantaneMemoireEpuisee) {
    lecteurAvecCarte(carte("SERIE0001"));
    lecteurAvecCarte(carte("SERIE0002"));
    // Allocations: slot list, entry array, first entry, second entry.
    for (unsigned long nieme = 1; nieme <= 4; ++nieme) {
        SCOPED_TRACE(testing::Message() << "allocation " << nieme << " fails");
        echoueAllocation(nieme);
        EXPECT_EQ(instantane(p11, &ctx.instantaneLecteurs), CKR_HOST_MEMORY);
        EXPECT_EQ(ctx.instantaneLecteurs.elements, nullptr);
        EXPECT_EQ(ctx.instantaneLecteurs.nbElements, 0u);
    }
    echoueAllocation(0);
    EXPECT_EQ(instantane(p11, &ctx.instantaneLecteurs), CKR_OK);
    EXPECT_EQ(ctx.instantaneLecteurs.nbElements, 2u);
}

TEST_F(RetraitTest, VingtCartesAgrandissentLaListe) {
    std::vector<LecteurEtCarte> cartes;
    std::vector<std::string> series;
    for (int i = 0; i < 20; ++i) {
        series.push_back("CARTE" + std::to_string(100 + i));
        cartes.push_back(lecteurAvecCarte(carte(series.back().c_str())));
    }
    effaceJournal();

    ASSERT_EQ(instantane(p11, &ctx.instantaneLecteurs), CKR_OK);

    std::vector<MtAppel> listes = journal(MT_C_GetSlotList);
    // The module is first asked to count its slots (it looks at its readers anew).
    ASSERT_EQ(listes.size(), 3u);
    EXPECT_TRUE(listes[0].listeNulle);
    EXPECT_FALSE(listes[0].jetonPresent);
    listes.erase(listes.begin());
    EXPECT_EQ(listes[0].compte, 16u);
    EXPECT_EQ(listes[0].resultat, CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(listes[0].compteRendu, 20u);
    EXPECT_EQ(listes[1].compte, 20u);
    EXPECT_EQ(listes[1].resultat, CKR_OK);
    ASSERT_EQ(ctx.instantaneLecteurs.nbElements, 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(ctx.instantaneLecteurs.elements[i]->idSlot, cartes[i].slot);
        EXPECT_EQ(serieDe(ctx.instantaneLecteurs.elements[i]), serie16(series[i].c_str()));
    }

    // The search lists the same way and finds the last one.
    CK_SLOT_ID trouve = AUCUN_SLOT;
    EXPECT_EQ(chercheLecteurContenantCarte(p11, ctx.instantaneLecteurs.elements[19]->numeroSerie, &trouve),
              CKR_TS_CARTE_RETROUVEE);
    EXPECT_EQ(trouve, cartes[19].slot);
}

// A count past the room given, with CKR_OK: the entries past the room do not
// exist, and none is read (the list holds 16; AddressSanitizer would see a
// read past it, and a plain build slots that are none of the module's).
TEST_F(RetraitTest, CompteAuDelaDeLaPlaceNonLu) {
    std::vector<CK_SLOT_ID> slots;
    for (int i = 0; i < 20; ++i)
        slots.push_back(lecteurAvecCarte(carte(("CARTE" + std::to_string(100 + i)).c_str())).slot);
    CK_FUNCTION_LIST variante = *ctx.pFonctionsP11;
    g_listeModule = ctx.pFonctionsP11;
    variante.C_GetSlotList = C_GetSlotList__compteAuDelaDeLaPlace;
    ctx.pFonctionsP11 = &variante;
    effaceJournal();

    ASSERT_EQ(instantane(ctx.pFonctionsP11, &ctx.instantaneLecteurs), CKR_OK);
    ASSERT_EQ(ctx.instantaneLecteurs.nbElements, 16u);
    for (CK_ULONG i = 0; i < 16; ++i) EXPECT_EQ(ctx.instantaneLecteurs.elements[i]->idSlot, slots[i]);
    for (const MtAppel& a : journal(MT_C_GetTokenInfo))
        EXPECT_NE(std::find(slots.begin(), slots.begin() + 16, a.slot), slots.begin() + 16) << a.slot;

    // The search reads the same 16 and no further.
    effaceJournal();
    CK_SLOT_ID trouve = AUCUN_SLOT;
    EXPECT_EQ(chercheLecteurContenantCarte(ctx.pFonctionsP11, ctx.instantaneLecteurs.elements[15]->numeroSerie,
                                           &trouve),
              CKR_TS_CARTE_RETROUVEE);
    EXPECT_EQ(trouve, slots[15]);
    EXPECT_LE(journal(MT_C_GetTokenInfo).size(), 16u);
}

// A module that always answers CKR_BUFFER_TOO_SMALL: five listings, then its answer.
TEST_F(RetraitTest, ListeToujoursTropPetite) {
    lecteurAvecCarte();
    CK_BYTE serie[TAILLE_NUMERO_SERIE];
    std::memcpy(serie, serie16("SERIE0001").data(), TAILLE_NUMERO_SERIE);
    for (int operation = 0; operation < 2; ++operation) {
        SCOPED_TRACE(operation == 0 ? "instantane" : "chercheLecteurContenantCarte");
        effaceJournal();
        mt_forceTropPetit(100, 32);
        CK_SLOT_ID trouve = AUCUN_SLOT;
        CK_RV rv = operation == 0 ? instantane(p11, &ctx.instantaneLecteurs)
                                  : chercheLecteurContenantCarte(p11, serie, &trouve);
        EXPECT_EQ(rv, CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(listages(), 5u);
        EXPECT_EQ(trouve, AUCUN_SLOT);
        mt_forceTropPetit(0, 0);
    }
    EXPECT_EQ(ctx.instantaneLecteurs.elements, nullptr);
}

// The first snapshot card found gone wins; a slot that cannot be read counts
// as unchanged while the module still lists its card, and as emptied once it
// does not; the copy stops at a NUL and pads with NULs.
TEST_F(RetraitTest, IdentificationDuRetrait) {
    LecteurEtCarte a = lecteurAvecCarte(carte("SERIE0001"));
    LecteurEtCarte b = lecteurAvecCarte(carte("SERIE0002"));
    const CK_BYTE brut[TAILLE_NUMERO_SERIE] = {'A', 'B', 0, 'C', 'D'};
    ASSERT_EQ(mt_carte_numeroSerieBrut(b.carte, brut), 0);
    ASSERT_EQ(instantane(p11, &ctx.instantaneLecteurs), CKR_OK);

    CK_BYTE place[TAILLE_NUMERO_SERIE];
    std::memset(place, 0xEE, sizeof place);
    EXPECT_EQ(identifieTypeActionRetrait(&ctx, place, TAILLE_NUMERO_SERIE), RETRAIT_AUCUN);
    EXPECT_EQ(place[0], 0xEE);  // not written

    // Both cards in, the first slot unreadable: unchanged.
    mt_injecte(MT_C_GetSlotInfo, 1, CKR_DEVICE_ERROR, 0);
    EXPECT_EQ(identifieTypeActionRetrait(&ctx, place, TAILLE_NUMERO_SERIE), RETRAIT_AUCUN);
    EXPECT_EQ(place[0], 0xEE);

    // The second card pulled, its slot unreadable: the module's list no
    // longer has its card. Nothing has shown yet whether this module keeps
    // the slots of readers gone: the removal kind is not told.
    mt_retireCarte(b.carte);
    mt_injecte(MT_C_GetSlotInfo, 2, CKR_DEVICE_ERROR, 0);
    EXPECT_EQ(identifieTypeActionRetrait(&ctx, place, TAILLE_NUMERO_SERIE), RETRAIT_INDISTINCT);
    const CK_BYTE attendu[TAILLE_NUMERO_SERIE] = {'A', 'B'};
    EXPECT_EQ(std::memcmp(place, attendu, TAILLE_NUMERO_SERIE), 0);

    mt_debrancheLecteur(a.slot);
    EXPECT_EQ(identifieTypeActionRetrait(&ctx, place, TAILLE_NUMERO_SERIE), RETRAIT_LECTEUR_OBSERVE);
    EXPECT_EQ(serie16("SERIE0001"), std::string(reinterpret_cast<char*>(place), TAILLE_NUMERO_SERIE));

    // The module has shown a reader gone as a slot gone: an empty slot is a card pulled.
    mt_rebrancheLecteur(a.slot);
    EXPECT_EQ(identifieTypeActionRetrait(&ctx, place, TAILLE_NUMERO_SERIE), RETRAIT_CARTE_OBSERVE);
    EXPECT_EQ(std::memcmp(place, attendu, TAILLE_NUMERO_SERIE), 0);
}

TEST_F(RetraitTest, RechercheParNumeroDeSerie) {
    LecteurEtCarte a = lecteurAvecCarte(carte("SERIE0001"));
    LecteurEtCarte b = lecteurAvecCarte(carte("SERIE0002"));
    CK_BYTE serie[TAILLE_NUMERO_SERIE];
    std::memcpy(serie, serie16("SERIE0002").data(), TAILLE_NUMERO_SERIE);
    CK_SLOT_ID trouve = AUCUN_SLOT;

    EXPECT_EQ(chercheLecteurContenantCarte(p11, serie, &trouve), CKR_TS_CARTE_RETROUVEE);
    EXPECT_EQ(trouve, b.slot);

    // An unreadable slot ends the search, even before the card sought.
    trouve = AUCUN_SLOT;
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_DEVICE_ERROR, 0);
    EXPECT_EQ(chercheLecteurContenantCarte(p11, serie, &trouve), CKR_TS_INFO_CARTE_ILLISIBLE);
    EXPECT_EQ(trouve, AUCUN_SLOT);

    std::memcpy(serie, serie16("SERIE0003").data(), TAILLE_NUMERO_SERIE);
    EXPECT_EQ(chercheLecteurContenantCarte(p11, serie, &trouve), CKR_TS_CARTE_NON_RETROUVEE);
    EXPECT_EQ(trouve, AUCUN_SLOT);

    mt_retireCarte(a.carte);
    mt_retireCarte(b.carte);
    EXPECT_EQ(chercheLecteurContenantCarte(p11, serie, &trouve), CKR_TS_AUCUNE_CARTE);
    EXPECT_EQ(chercheLecteurContenantCarte(nullptr, serie, &trouve), CKR_TS_FONCTIONS_P11_ABSENTES);

    echoueAllocation(1);
    EXPECT_EQ(chercheLecteurContenantCarte(p11, serie, &trouve), CKR_HOST_MEMORY);
}

// A wrong PIN: prompted again with the error, the wrong text wiped first,
// and each attempt on a session of its own, the refused one closed.
TEST_F(RetraitTest, CodeFauxPuisJuste) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, "9999");
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);

    std::vector<AppelRappel> saisies = appelsDe(RAPPEL_CODE_PORTEUR);
    ASSERT_EQ(saisies.size(), 2u);
    EXPECT_EQ(saisies[1].messages.at(1), MSG_TS_CODE_FAUX);
    std::vector<BlocRemis> t = textes();
    ASSERT_EQ(t.size(), 2u);
    EXPECT_TRUE(t[0].libere && t[0].efface);
    EXPECT_LE(t[0].appelsALiberation, indexAppel(RAPPEL_CODE_PORTEUR, 1));
    EXPECT_TRUE(t[1].libere && t[1].efface);

    std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    std::vector<MtAppel> connexions = journal(MT_C_Login);
    ASSERT_EQ(ouvertures.size(), 2u);
    ASSERT_EQ(connexions.size(), 2u);
    EXPECT_NE(ouvertures[0].session, ouvertures[1].session);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(connexions[i].session, ouvertures[i].session);
    std::vector<MtAppel> fermetures = journal(MT_C_CloseSession);
    ASSERT_EQ(fermetures.size(), 1u);
    EXPECT_EQ(fermetures[0].session, ouvertures[0].session);
    EXPECT_EQ(ctx.hSession, ouvertures[1].session);
}

// Closing each refused attempt's session keeps a run of wrong PINs within a
// token that allows a single session.
TEST_F(RetraitTest, EssaisRefusesNEpuisentPasLesSessions) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 10, 10), 0);
    mt_limiteSessions(1);
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    for (int i = 0; i < 4; ++i) repondCode(0, "9999");
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);
    EXPECT_EQ(compte(MT_C_Login), 5u);
    EXPECT_EQ(mt_maxSessionsOuvertes(), 1u);
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);
}

// The card put back holds a PIN locked on a token that keeps COUNT_LOW with
// LOCKED, or on one that sets no counter flag: each prompt after the lock
// shows it, though the flags are read again before it.
TEST_F(RetraitTest, CodeBloqueMontreBloque) {
    struct Cas {
        const char* jeton;
        bool compteursMuets;
        std::vector<CK_ULONG> saisies;  // prompt message of each PIN prompt
    };
    const Cas cas[] = {
        {"drapeaux PKCS#11", false, {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_BLOQUE, MSG_TS_CODE_BLOQUE}},
        {"aucun drapeau", true, {MSG_TS_SAISIE_CODE_B, MSG_TS_CODE_BLOQUE, MSG_TS_CODE_BLOQUE}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.jeton);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 0), 0);
        ASSERT_EQ(mt_carte_compteursMuets(lc.carte, c.compteursMuets ? 1 : 0), 0);
        repondAction(0, [&] { mt_retireCarte(lc.carte); });
        repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
        repondCode(0, "1234");
        repondCode(0, "1234");
        repondCode(-1, nullptr);

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_ANNULATION_PORTEUR);

        std::vector<CK_ULONG> saisies;
        for (const AppelRappel& a : appelsDe(RAPPEL_CODE_PORTEUR)) saisies.push_back(a.messages.at(0));
        EXPECT_EQ(saisies, c.saisies);
        EXPECT_EQ(compte(MT_C_Login), 2u);
        for (const MtAppel& a : journal(MT_C_Login)) EXPECT_EQ(a.resultat, CKR_PIN_LOCKED);
    }
}

TEST_F(RetraitTest, AutreEchecDeCLoginTermine) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, "1234");
    mt_injecte(MT_C_Login, 1, CKR_GENERAL_ERROR, 0);

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_GENERAL_ERROR);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
}

// A device lost during C_Login: the whole procedure again, from a new snapshot.
TEST_F(RetraitTest, PeripheriquePerduAuLoginRecommenceDuDebut) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, "1234");
    repondAction(-1);
    mt_injecte(MT_C_Login, 1, CKR_DEVICE_REMOVED, 0);

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ(actions(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(listages(), 3u);  // snapshot, search, new snapshot
}

// With the length check on, a prompt that hands over no text is refused
// before any session is opened or C_Login made.
TEST_F(RetraitTest, SaisieSansTexte) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, nullptr);
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).at(1).messages.at(1), MSG_TS_CODE_INVALIDE);
    EXPECT_EQ(compte(MT_C_OpenSession), 1u);
    EXPECT_EQ(compte(MT_C_Login), 1u);
}

TEST_F(RetraitTest, AbandonsALaSaisie) {
    struct Cas {
        int reponse;
        CK_RV attendu;
    };
    for (const Cas& c : {Cas{-1, CKR_TS_ANNULATION_PORTEUR}, Cas{3, CKR_TS_SAISIE_ABANDONNEE}}) {
        SCOPED_TRACE(testing::Message() << "answer " << c.reponse);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondAction(0, [&] { mt_retireCarte(lc.carte); });
        repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
        repondCode(c.reponse, "1234");

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), c.attendu);
        EXPECT_EQ(compte(MT_C_Login), 0u);
        ASSERT_EQ(textes().size(), 1u);
        EXPECT_TRUE(textes()[0].libere && textes()[0].efface);
    }
}

TEST_F(RetraitTest, AbandonsAuxDemandesDAction) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(-1);
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_ANNULATION_PORTEUR);

    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(-1);
    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ(actions(), (std::vector<int>{1, 1, 2}));
    EXPECT_TRUE(appelsDe(RAPPEL_CODE_PORTEUR).empty());
}

// The session opening of a login attempt: a card-access answer asks for the
// card again; any other failure ends the procedure with it.
TEST_F(RetraitTest, OuvertureDeSessionEnEchec) {
    struct Cas {
        CK_RV rv;
        CK_RV attendu;
        std::vector<int> actions;
    };
    const Cas cas[] = {
        {CKR_TOKEN_NOT_PRESENT, CKR_TS_ANNULATION_PORTEUR, {1, 2, 2}},
        {CKR_DEVICE_REMOVED, CKR_TS_ANNULATION_PORTEUR, {1, 2, 2}},
        {CKR_SESSION_COUNT, CKR_SESSION_COUNT, {1, 2}},
        {CKR_GENERAL_ERROR, CKR_GENERAL_ERROR, {1, 2}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "C_OpenSession answers 0x" << std::hex << c.rv);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondAction(0, [&] { mt_retireCarte(lc.carte); });
        repondAction(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
        repondCode(0, "1234");
        repondAction(-1);
        mt_injecte(MT_C_OpenSession, 1, c.rv, 0);

        EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), c.attendu);
        EXPECT_EQ(actions(), c.actions);
        EXPECT_EQ(compte(MT_C_Login), 0u);
    }
}

// Without counter reading the token information is read on the slot found;
// when that fails the card is asked for again.
TEST_F(RetraitTest, InfoJetonIllisibleApresRemiseRedemandeLaCarte) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ctx.infoEssaisCode = 0;
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] {
        mt_insereCarte(lc.carte, lc.slot);
        // The search reads it first; the reading after that fails.
        mt_injecte(MT_C_GetTokenInfo, 2, CKR_TOKEN_NOT_RECOGNIZED, 0);
    });
    repondAction(0);
    repondCode(0, "1234");

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFIE);
    EXPECT_EQ(actions(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(appelsDe(RAPPEL_ALERTE_CARTE_RETROUVEE).size(), 2u);
    // With no counter reading the prompt wording is the prepared zero.
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).at(0).messages.at(0), 0u);
}

TEST_F(RetraitTest, CarteRetrouveeSansConnexionExigee) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondAction(0, [&] { mt_retireCarte(lc.carte); });
    repondAction(0, [&] {
        mt_carte_connexionExigee(lc.carte, 0);
        mt_insereCarte(lc.carte, lc.slot);
    });

    EXPECT_EQ(TS_authentificationApresRetrait(&ctx, RETRAIT_CARTE), CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    EXPECT_TRUE(appelsDe(RAPPEL_CODE_PORTEUR).empty());
}

}  // namespace
