// PIN unblocking: unblocking code as SO, C_InitPIN with the new PIN, logout.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fixture_controleur.h"

namespace {

constexpr CK_ULONG AUCUN_MESSAGE = 0;
// The module's default codes, and the new PIN the tests set.
constexpr const char* ANCIEN_CODE = "1234";
constexpr const char* NOUVEAU_CODE = "5678";

class RecyclageTest : public ControleurTest {
protected:
    void SetUp() override {
        ControleurTest::SetUp();
        prepare(OP_RECYCLAGE);
    }

    // Whether the card's user PIN is now `attendu`. A yes/no, so that no
    // failure message ever shows a PIN.
    bool codePorteurVaut(int carte, const char* attendu) const {
        char code[64] = {};
        bool lu = mt_carte_codePorteur(carte, code, sizeof code) == 0;
        bool egal = lu && std::strcmp(code, attendu) == 0;
        std::memset(code, 0, sizeof code);
        return egal;
    }

    // Message identifiers of the nth unblocking prompt: {unblocking, new PIN, error}.
    std::vector<CK_ULONG> messages(size_t n) const { return appelsDe(RAPPEL_RECYCLAGE).at(n).messages; }

    // No Cryptoki call ever received a null PIN.
    void verifieAucunCodeNul() const {
        for (const MtAppel& a : journal()) {
            if (a.fonction == MT_C_Login || a.fonction == MT_C_InitPIN) {
                EXPECT_EQ(a.codeNul, 0);
            }
        }
    }
};

TEST_F(RecyclageTest, CodeDeblocageJusteInstalleLeNouveauCode) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondRecyclage(0, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);

    EXPECT_EQ(sequence(), (std::vector<int>{MT_C_GetSlotList, MT_C_GetSlotList, MT_C_CloseAllSessions,
                                            MT_C_OpenSession, MT_C_GetTokenInfo, MT_C_Login, MT_C_InitPIN,
                                            MT_C_Logout}));
    EXPECT_EQ(journal(MT_C_CloseAllSessions).at(0).slot, lc.slot);
    MtAppel ouverture = journal(MT_C_OpenSession).at(0);
    EXPECT_EQ(ouverture.slot, lc.slot);
    EXPECT_EQ(ouverture.drapeaux, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    MtAppel connexion = journal(MT_C_Login).at(0);
    EXPECT_EQ(connexion.typeUtilisateur, CKU_SO);
    EXPECT_EQ(connexion.longueurCode, 8u);
    EXPECT_EQ(connexion.session, ouverture.session);
    EXPECT_EQ(journal(MT_C_InitPIN).at(0).longueurCode, 4u);
    EXPECT_EQ(journal(MT_C_Logout).at(0).session, ouverture.session);

    EXPECT_TRUE(codePorteurVaut(lc.carte, NOUVEAU_CODE));
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    EXPECT_EQ(messages(0), (std::vector<CK_ULONG>{MSG_TS_SAISIE_DEBLOCAGE, MSG_TS_NOUVEAU_CODE, MSG_TS_AUCUNE_ERREUR}));
    EXPECT_EQ(appelsDe(RAPPEL_RECYCLAGE).at(0).numeroSerie, std::string("SERIE0001       "));
}

// The confirmation equals the new PIN whole: one that only begins it, or
// goes on past it, or is empty, is a different one.
TEST_F(RecyclageTest, ConfirmationCompareeEnEntier) {
    for (const char* confirmation : {"567", "", "56789", "5679"}) {
        SCOPED_TRACE(testing::Message() << "confirmation of length " << std::strlen(confirmation));
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondRecyclage(0, "12345678", "5678", confirmation);
        repondRecyclage(-1, nullptr, nullptr, nullptr);
        EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);
        EXPECT_EQ(messages(1).at(2), MSG_TS_CONFIRMATION_DIFFERENTE);
        EXPECT_EQ(compte(MT_C_Login), 0u);
        EXPECT_EQ(compte(MT_C_InitPIN), 0u);
        EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));
    }
}

TEST_F(RecyclageTest, ConfirmationDifferenteNePresentePasLeCodeDeblocage) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondRecyclage(0, "12345678", "5678", "5679");
    repondRecyclage(-1, nullptr, nullptr, nullptr);

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);

    EXPECT_EQ(compte(MT_C_Login), 0u);
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 3);
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 2u);
    EXPECT_EQ(messages(1).at(2), MSG_TS_CONFIRMATION_DIFFERENTE);
    // The first answer's three texts were wiped and released before the second prompt.
    std::vector<BlocRemis> t = textes();
    ASSERT_EQ(t.size(), 3u);
    size_t secondAppel = indexAppel(RAPPEL_RECYCLAGE, 1);
    for (const BlocRemis& b : t) {
        EXPECT_TRUE(b.libere && b.efface);
        EXPECT_LE(b.appelsALiberation, secondAppel);
    }
    EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));
}

// A wrong unblocking code spends a try; the next prompt says so, worded from
// the token's counter flags.
TEST_F(RecyclageTest, CodeDeblocageFauxPuisDernierEssai) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 2), 0);
    repondRecyclage(0, "87654321", "5678", "5678");
    repondRecyclage(-1, nullptr, nullptr, nullptr);

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);

    EXPECT_EQ(messages(0),
              (std::vector<CK_ULONG>{MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, MSG_TS_NOUVEAU_CODE, MSG_TS_AUCUNE_ERREUR}));
    EXPECT_EQ(messages(1),
              (std::vector<CK_ULONG>{MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI, MSG_TS_NOUVEAU_CODE, MSG_TS_DEBLOCAGE_FAUX}));
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 1);
    EXPECT_EQ(compte(MT_C_InitPIN), 0u);
}

// Once locked, even the right code is refused, pass after pass, until the
// user gives up; without counter reading the lock comes from C_Login alone.
TEST_F(RecyclageTest, CodeDeblocageBloque) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 0), 0);
    ctx.infoEssaisCode = 0;
    repondRecyclage(0, "12345678", "5678", "5678");
    repondRecyclage(0, "12345678", "5678", "5678");
    repondRecyclage(-1, nullptr, nullptr, nullptr);

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);

    // With no counter reading the first prompt carries the prepared zero.
    EXPECT_EQ(messages(0), (std::vector<CK_ULONG>{AUCUN_MESSAGE, MSG_TS_NOUVEAU_CODE, MSG_TS_AUCUNE_ERREUR}));
    EXPECT_EQ(messages(1), (std::vector<CK_ULONG>{MSG_TS_DEBLOCAGE_BLOQUE, MSG_TS_NOUVEAU_CODE, MSG_TS_DEBLOCAGE_FAUX}));
    EXPECT_EQ(messages(2), messages(1));
    EXPECT_EQ(compte(MT_C_Login), 2u);
    for (const MtAppel& a : journal(MT_C_Login)) EXPECT_EQ(a.resultat, CKR_PIN_LOCKED);
    EXPECT_EQ(compte(MT_C_InitPIN), 0u);
}

// C_Login answers and the error shown with the next prompt.
TEST_F(RecyclageTest, ReponsesDeCLoginEtPassageSuivant) {
    struct Cas {
        CK_RV rv;
        CK_ULONG erreurSuivante;
        CK_ULONG saisieSuivante;
    };
    const Cas cas[] = {
        {CKR_PIN_INCORRECT, MSG_TS_DEBLOCAGE_FAUX, AUCUN_MESSAGE},
        {CKR_PIN_INVALID, MSG_TS_DEBLOCAGE_INVALIDE, AUCUN_MESSAGE},
        {CKR_PIN_LEN_RANGE, MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE, AUCUN_MESSAGE},
        {CKR_PIN_LOCKED, MSG_TS_DEBLOCAGE_FAUX, MSG_TS_DEBLOCAGE_BLOQUE},
        {CKR_DEVICE_ERROR, MSG_TS_AUCUNE_ERREUR, AUCUN_MESSAGE},
        {CKR_DEVICE_REMOVED, MSG_TS_AUCUNE_ERREUR, AUCUN_MESSAGE},
        {CKR_SESSION_CLOSED, MSG_TS_AUCUNE_ERREUR, AUCUN_MESSAGE},
        {CKR_SESSION_HANDLE_INVALID, MSG_TS_AUCUNE_ERREUR, AUCUN_MESSAGE},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "C_Login answers 0x" << std::hex << c.rv);
        recommence();
        ctx.infoEssaisCode = 0;
        LecteurEtCarte lc = lecteurAvecCarte();
        mt_injecte(MT_C_Login, 1, c.rv, 0);
        repondRecyclage(0, "12345678", "5678", "5678");
        repondRecyclage(0, "12345678", "5678", "5678");

        EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);

        ASSERT_EQ(appelsDe(RAPPEL_RECYCLAGE).size(), 2u);
        EXPECT_EQ(messages(1), (std::vector<CK_ULONG>{c.saisieSuivante, MSG_TS_NOUVEAU_CODE, c.erreurSuivante}));
        // Each pass closes the slot's sessions and opens its own, on the same slot.
        std::vector<MtAppel> fermetures = journal(MT_C_CloseAllSessions);
        ASSERT_EQ(fermetures.size(), 2u);
        for (const MtAppel& f : fermetures) EXPECT_EQ(f.slot, lc.slot);
        EXPECT_EQ(compte(MT_C_OpenSession), 2u);
        EXPECT_TRUE(codePorteurVaut(lc.carte, NOUVEAU_CODE));
    }
}

TEST_F(RecyclageTest, AutreEchecDeCLoginTermine) {
    lecteurAvecCarte();
    mt_injecte(MT_C_Login, 1, CKR_GENERAL_ERROR, 0);
    repondRecyclage(0, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_GENERAL_ERROR);
    EXPECT_EQ(compte(MT_C_InitPIN), 0u);
}

// C_USER_ALREADY_LOGGED_IN counts as a login: the procedure goes on to C_InitPIN.
TEST_F(RecyclageTest, DejaConnecteVaJusquaCInitPIN) {
    lecteurAvecCarte();
    mt_injecte(MT_C_Login, 1, CKR_USER_ALREADY_LOGGED_IN, 0);
    mt_injecte(MT_C_InitPIN, 1, CKR_OK, 0);
    repondRecyclage(0, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);
    EXPECT_EQ(compte(MT_C_InitPIN), 1u);
    EXPECT_EQ(compte(MT_C_Logout), 1u);
}

TEST_F(RecyclageTest, CInitPINPerduRecommenceUnPassage) {
    LecteurEtCarte lc = lecteurAvecCarte();
    mt_injecte(MT_C_InitPIN, 1, CKR_DEVICE_REMOVED, 0);
    repondRecyclage(0, "12345678", "5678", "5678");
    repondRecyclage(0, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 2u);
    EXPECT_EQ(messages(1).at(2), MSG_TS_AUCUNE_ERREUR);
    EXPECT_TRUE(codePorteurVaut(lc.carte, NOUVEAU_CODE));
}

// The card pulled while the user types: the next pass cannot reach it and
// the procedure ends with the module's answer there.
TEST_F(RecyclageTest, CarteRetireePendantLaSaisie) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondRecyclage(0, "12345678", "5678", "5678", [&] { mt_retireCarte(lc.carte); });

    CK_RV rv = TS_recyclageCodePorteur(&ctx);

    EXPECT_NE(rv, CKR_OK);
    std::vector<MtAppel> j = journal();
    ASSERT_FALSE(j.empty());
    EXPECT_EQ(j.back().resultat, rv);
    EXPECT_TRUE(j.back().fonction == MT_C_CloseAllSessions || j.back().fonction == MT_C_OpenSession);
    EXPECT_EQ(appelsDe(RAPPEL_RECYCLAGE).size(), 1u);
    EXPECT_EQ(compte(MT_C_InitPIN), 0u);
}

// Every end after the unblocking code was accepted logs it out (or closes its
// session when the module will not log it out): the next operations see the
// holder's real state, neither CKR_SESSION_READ_WRITE_SO_EXISTS for their
// read-only sessions nor an SO session passing for a logged-in holder.
TEST_F(RecyclageTest, FinApresConnexionDuResponsableLeDeconnecte) {
    struct Cas {
        const char* fin;
        const char* nouveauCode;
        CK_RV attendu;
        std::function<void()> prepare;
        bool sessionFermee;  // the logout was refused: the session closed instead
    };
    const Cas cas[] = {
        {"C_InitPIN refuses a two-digit PIN", "12", CKR_PIN_LEN_RANGE, [] {}, false},
        {"C_InitPIN fails", "5678", CKR_GENERAL_ERROR, [] { mt_injecte(MT_C_InitPIN, 1, CKR_GENERAL_ERROR, 0); },
         false},
        {"the length check cannot read the token", "5678", CKR_GENERAL_ERROR,
         [this] {
             ctx.controleConformiteCode = 1;
             mt_injecte(MT_C_GetTokenInfo, 2, CKR_GENERAL_ERROR, 0);  // after the counters' reading
         },
         false},
        {"the next pass cannot close the sessions", "5678", CKR_GENERAL_ERROR,
         [] {
             mt_injecte(MT_C_InitPIN, 1, CKR_DEVICE_ERROR, 0);
             mt_injecte(MT_C_CloseAllSessions, 2, CKR_GENERAL_ERROR, 0);
         },
         false},
        {"C_Logout refused", "12", CKR_PIN_LEN_RANGE, [] { mt_injecte(MT_C_Logout, 1, CKR_GENERAL_ERROR, 0); },
         true},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.fin);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        c.prepare();
        repondRecyclage(0, "12345678", c.nouveauCode, c.nouveauCode);

        EXPECT_EQ(TS_recyclageCodePorteur(&ctx), c.attendu);

        std::vector<MtAppel> connexions = journal(MT_C_Login);
        ASSERT_EQ(connexions.size(), 1u);
        EXPECT_EQ(connexions[0].resultat, CKR_OK);
        std::vector<MtAppel> sorties = journal(MT_C_Logout);
        ASSERT_EQ(sorties.size(), 1u);
        EXPECT_EQ(sorties[0].session, connexions[0].session);
        std::vector<MtAppel> fermetures = journal(MT_C_CloseSession);
        if (c.sessionFermee) {
            ASSERT_EQ(fermetures.size(), 1u);
            EXPECT_EQ(fermetures[0].session, connexions[0].session);
            EXPECT_EQ(fermetures[0].resultat, CKR_OK);
        } else {
            EXPECT_TRUE(fermetures.empty());
        }
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
        EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));

        // The next operations, as the native layer runs them.
        fermeSessionsAbandonnees(ctx.pFonctionsP11);
        mt_annuleInjections();
        prepare(OP_ETAT_CONNEXION);
        EXPECT_EQ(TS_etatConnexionCarte(&ctx), CKR_TS_AUTHENTIFICATION_REQUISE);
        fermeSessionsAbandonnees(ctx.pFonctionsP11);
        // A read-write assistant (the data object's rewrite) asks for the PIN.
        prepare(OP_MODIFICATION_OBJET);
        repondCode(0, ANCIEN_CODE);
        EXPECT_EQ(TS_assistantAuthentification(&ctx), CKR_TS_AUTHENTIFIE);
        EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
    }
}

// Modules that take any unblocking code at the SO login and check it at
// C_InitPIN (OpenSC's init_pin_in_so_session): a refusal there is a wrong
// unblocking code, asked for again as a refused SO login would be.
TEST_F(RecyclageTest, CodeDeblocageRefuseParCInitPINRedemande) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_deblocageAInitPIN(lc.carte, 1), 0);
    repondRecyclage(0, "87654321", "5678", "5678");
    repondRecyclage(0, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);

    EXPECT_EQ(messages(0), (std::vector<CK_ULONG>{MSG_TS_SAISIE_DEBLOCAGE, MSG_TS_NOUVEAU_CODE, MSG_TS_AUCUNE_ERREUR}));
    // One try spent, as the counters then say.
    EXPECT_EQ(messages(1), (std::vector<CK_ULONG>{MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, MSG_TS_NOUVEAU_CODE,
                                                  MSG_TS_DEBLOCAGE_FAUX}));
    EXPECT_EQ(sequence(), (std::vector<int>{MT_C_GetSlotList, MT_C_GetSlotList, MT_C_CloseAllSessions,
                                            MT_C_OpenSession, MT_C_GetTokenInfo, MT_C_Login, MT_C_InitPIN,
                                            MT_C_CloseAllSessions, MT_C_OpenSession, MT_C_GetTokenInfo, MT_C_Login,
                                            MT_C_InitPIN, MT_C_Logout}));
    std::vector<MtAppel> init = journal(MT_C_InitPIN);
    EXPECT_EQ(init.at(0).resultat, CKR_PIN_INCORRECT);
    EXPECT_EQ(init.at(1).resultat, CKR_OK);
    EXPECT_TRUE(codePorteurVaut(lc.carte, NOUVEAU_CODE));
    EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 3);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
}

// A locked unblocking code, told by the flags (kept COUNT_LOW included) or
// only by the module's answer, at C_Login or at C_InitPIN: from then on the
// prompt says it is locked, across the re-read of the flags.
TEST_F(RecyclageTest, CodeDeblocageBloqueMontreBloque) {
    struct Cas {
        const char* jeton;
        bool compteursMuets;
        bool verifieAInitPIN;
        CK_ULONG premiereInvite;
    };
    const Cas cas[] = {
        {"drapeaux PKCS#11, C_Login", false, false, MSG_TS_DEBLOCAGE_BLOQUE},
        {"aucun drapeau, C_Login", true, false, MSG_TS_SAISIE_DEBLOCAGE},
        {"drapeaux PKCS#11, C_InitPIN", false, true, MSG_TS_DEBLOCAGE_BLOQUE},
        {"aucun drapeau, C_InitPIN", true, true, MSG_TS_SAISIE_DEBLOCAGE},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.jeton);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        ASSERT_EQ(mt_carte_essais(lc.carte, CKU_SO, 3, 0), 0);
        ASSERT_EQ(mt_carte_compteursMuets(lc.carte, c.compteursMuets ? 1 : 0), 0);
        ASSERT_EQ(mt_carte_deblocageAInitPIN(lc.carte, c.verifieAInitPIN ? 1 : 0), 0);
        repondRecyclage(0, "12345678", "5678", "5678");
        repondRecyclage(0, "12345678", "5678", "5678");
        repondRecyclage(-1, nullptr, nullptr, nullptr);

        EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);

        EXPECT_EQ(messages(0), (std::vector<CK_ULONG>{c.premiereInvite, MSG_TS_NOUVEAU_CODE, MSG_TS_AUCUNE_ERREUR}));
        const std::vector<CK_ULONG> bloque = {MSG_TS_DEBLOCAGE_BLOQUE, MSG_TS_NOUVEAU_CODE, MSG_TS_DEBLOCAGE_FAUX};
        EXPECT_EQ(messages(1), bloque);
        EXPECT_EQ(messages(2), bloque);
        std::vector<MtAppel> verifications = journal(c.verifieAInitPIN ? MT_C_InitPIN : MT_C_Login);
        ASSERT_EQ(verifications.size(), 2u);
        for (const MtAppel& a : verifications) EXPECT_EQ(a.resultat, CKR_PIN_LOCKED);
        EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    }
}

TEST_F(RecyclageTest, ControleDeLongueurRefuseUnNouveauCodeTropCourt) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ctx.controleConformiteCode = 1;
    int etatAuSecondAppel = -1;
    repondRecyclage(0, "12345678", "123", "123");
    repondRecyclage(-1, nullptr, nullptr, nullptr, [&] { etatAuSecondAppel = mt_carte_etatConnexion(lc.carte); });

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);

    EXPECT_EQ(messages(1).at(2), MSG_TS_CODE_LONGUEUR_INCORRECTE);
    EXPECT_EQ(compte(MT_C_Login), 1u);
    EXPECT_EQ(compte(MT_C_InitPIN), 0u);
    // The SO login ended with the next pass's C_CloseAllSessions.
    EXPECT_EQ(etatAuSecondAppel, 0);
    EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));
}

TEST_F(RecyclageTest, SansCarteNiLecteurAucuneSaisie) {
    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_AUCUN_LECTEUR);
    brancheLecteur();
    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_AUCUNE_CARTE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 0u);
}

TEST_F(RecyclageTest, JetonSansConnexionExigee) {
    OptionsCarte options;
    options.connexionExigee = false;
    lecteurAvecCarte(options);

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    EXPECT_TRUE(appels.empty());
}

TEST_F(RecyclageTest, AbandonAvecTextesLesEfface) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondRecyclage(-1, "12345678", "5678", "5678");

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ(compte(MT_C_Login), 0u);
    ASSERT_EQ(textes().size(), 3u);
    for (const BlocRemis& b : textes()) EXPECT_TRUE(b.libere && b.efface);
    EXPECT_TRUE(codePorteurVaut(lc.carte, ANCIEN_CODE));
}

// An answer missing a text is a refused entry: nothing reaches the module
// with a null PIN, and the next prompt says which text was wrong.
TEST_F(RecyclageTest, TexteAbsentRedemandeSansAppelCryptoki) {
    struct Cas {
        const char* deblocage;
        const char* nouveauCode;
        const char* confirmation;
        CK_ULONG erreur;
    };
    const Cas cas[] = {
        {nullptr, "5678", "5678", MSG_TS_DEBLOCAGE_INVALIDE},
        {"12345678", nullptr, "5678", MSG_TS_CODE_INVALIDE},
        {"12345678", "5678", nullptr, MSG_TS_CODE_INVALIDE},
        {nullptr, nullptr, nullptr, MSG_TS_CODE_INVALIDE},
    };
    for (size_t i = 0; i < sizeof cas / sizeof cas[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        repondRecyclage(0, cas[i].deblocage, cas[i].nouveauCode, cas[i].confirmation);
        repondRecyclage(0, "12345678", "5678", "5678");

        EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);

        EXPECT_EQ(messages(1).at(2), cas[i].erreur);
        EXPECT_EQ(compte(MT_C_Login), 1u);
        EXPECT_EQ(compte(MT_C_InitPIN), 1u);
        verifieAucunCodeNul();
        EXPECT_EQ(mt_carte_essaisRestants(lc.carte, CKU_SO), 3);
    }
}

TEST_F(RecyclageTest, SessionConnecteeAnterieureFermeeAuDebut) {
    LecteurEtCarte lc = lecteurAvecCarte();
    CK_SESSION_HANDLE ancienne = sessionConnectee(lc.slot);
    repondRecyclage(0, "12345678", "5678", "5678");

    // A user session still open would make the SO login fail.
    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_OK);

    CK_SESSION_INFO info;
    EXPECT_EQ(p11->C_GetSessionInfo(ancienne, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_TRUE(codePorteurVaut(lc.carte, NOUVEAU_CODE));
}

// A C_GetTokenInfo that keeps failing restarts passes with no prompt between
// them: bounded, ending with the module's answer.
TEST_F(RecyclageTest, LectureInfoJetonToujoursEnEchecBornee) {
    lecteurAvecCarte();
    ctx.infoEssaisCode = 0;
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_DEVICE_ERROR, 1);

    EXPECT_EQ(TS_recyclageCodePorteur(&ctx), CKR_DEVICE_ERROR);

    EXPECT_EQ(compte(MT_C_GetTokenInfo), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    EXPECT_EQ(compte(MT_C_CloseAllSessions), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    EXPECT_TRUE(appels.empty());
}

}  // namespace
