// The authentication assistant and the PIN entry, driven through scripted
// prompts against the programmable module.
#include <cstring>

#include "fixture_controleur.h"

namespace {

// Compared whole with the serial number handed to the PIN prompt, so the seven trailing blanks
// count: nine characters plus seven make the sixteen of a PKCS#11 serialNumber field.
const std::string SERIE_CARTE = "SERIE0001       ";  // blank-padded to 16

// One procedure under test. The loop tests take it as parameter: op prepares the context, lance is
// the entry point, and demandeLeJeu decides whether an answer must be scripted for the message
// set.
struct Procedure {
    const char* nom;
    OperationCarte op;
    CK_RV (*lance)(ContexteTS*);
    bool demandeLeJeu;  // asks for the message set before the PIN
};
// The assistant presets set B by itself, hence false; the PIN entry puts the question to the user,
// hence true.
const Procedure ASSISTANT = {"assistant", OP_ASSISTANT, TS_assistantAuthentification, false};
const Procedure SAISIE = {"saisie", OP_SAISIE_CODE, TS_etatSaisieCodePorteur, true};
// GoogleTest finds this overload by argument-dependent lookup and prints the name; without it, a
// failing case would show the raw bytes of the struct.
void PrintTo(const Procedure& p, std::ostream* os) { *os << p.nom; }

class Saisie : public ControleurTest {
protected:
    // The PIN prompts' messages (saisie, erreur), in order.
    std::vector<std::vector<CK_ULONG>> messagesDesSaisies() const {
        // Each inner vector is one prompt, so m[1][1] in the tests below is the error shown with
        // the second prompt. The record covers everything since appels was last cleared.
        std::vector<std::vector<CK_ULONG>> m;
        for (const AppelRappel& a : appelsDe(RAPPEL_CODE_PORTEUR)) m.push_back(a.messages);
        return m;
    }
};

// The PIN prompt loop, shared by both procedures.
class BoucleSaisie : public Saisie, public testing::WithParamInterface<Procedure> {
protected:
    void SetUp() override {
        Saisie::SetUp();
        prepare(GetParam().op);
    }
    CK_RV lance() { return GetParam().lance(&ctx); }
    // The PIN entry asks for the message set first: 1 (set B, as the assistant).
    void repondJeu() {
        // Must be called once per expected pass, before that pass's PIN answers: a procedure that
        // starts over asks for the set again. For the assistant it scripts nothing.
        if (GetParam().demandeLeJeu) repondChoix(1);
    }
};

// The generated name becomes part of the test name, where GoogleTest accepts only ASCII letters,
// digits and underscores; keep nom within these and unique.
INSTANTIATE_TEST_SUITE_P(Procedures, BoucleSaisie, testing::Values(ASSISTANT, SAISIE),
                         [](const testing::TestParamInfo<Procedure>& info) { return std::string(info.param.nom); });

// The whole loop in one run: two refusals move the prompt from the plain message to few tries,
// then to last try, and the third code logs in.
TEST_P(BoucleSaisie, DeuxCodesFauxPuisLeBon) {
    LecteurEtCarte lc = lecteurAvecCarte();
    repondJeu();
    repondCode(0, "0000");
    repondCode(0, "1111");
    repondCode(0, "1234");
    EXPECT_EQ(lance(), CKR_TS_AUTHENTIFIE);

    // Counter flags read again before each prompt; the error of the last try shown.
    const std::vector<std::vector<CK_ULONG>> attendus = {
        {MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR},
        {MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES, MSG_TS_CODE_FAUX},
        {MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI, MSG_TS_CODE_FAUX},
    };
    EXPECT_EQ(messagesDesSaisies(), attendus);
    for (const AppelRappel& a : appelsDe(RAPPEL_CODE_PORTEUR)) EXPECT_EQ(a.numeroSerie, SERIE_CARTE);
    EXPECT_EQ(compte(MT_C_Login), 3u);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
    // The context must hold the session that was logged in, not one left from an earlier step.
    EXPECT_EQ(ctx.hSession, journal(MT_C_Login).back().session);

    std::vector<BlocRemis> t = textes();
    ASSERT_EQ(t.size(), 3u);
    for (size_t i = 0; i < t.size(); ++i) {
        // Every PIN text handed over is both wiped and released, whether its login was refused or
        // accepted.
        EXPECT_TRUE(t[i].libere && t[i].efface) << "text " << i;
        if (i + 1 < t.size()) {
            // The call count at the release of one text must not exceed the count at the delivery
            // of the next, so two PINs are never held at once. Equality is allowed, and the last
            // text has no successor to compare with.
            EXPECT_LE(t[i].appelsALiberation, t[i + 1].appelRemise) << "text " << i;
        }
    }
}

TEST_P(BoucleSaisie, AbandonALaSaisie) {
    struct Cas {
        int reponse;
        bool avecTexte;
        CK_RV attendu;
    };
    // A negative answer is a cancellation by the holder, 3 an abandoned entry. Each is tried with
    // and without a text, since a prompt may hand one over even when it gives up.
    const Cas cas[] = {
        {-1, true, CKR_TS_ANNULATION_PORTEUR},
        {-1, false, CKR_TS_ANNULATION_PORTEUR},
        {3, true, CKR_TS_SAISIE_ABANDONNEE},
        {3, false, CKR_TS_SAISIE_ABANDONNEE},
    };
    lecteurAvecCarte();
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << c.reponse << (c.avecTexte ? " with text" : " no text"));
        effaceJournal();
        // The texts pile up from one case to the next, so the check below counts from here.
        size_t textesAvant = textes().size();
        repondJeu();
        repondCode(c.reponse, c.avecTexte ? "1234" : nullptr);
        EXPECT_EQ(lance(), c.attendu);
        EXPECT_EQ(compte(MT_C_Login), 0u);
        std::vector<BlocRemis> t = textes();
        ASSERT_EQ(t.size(), textesAvant + (c.avecTexte ? 1 : 0));
        if (c.avecTexte) {
            // An abandoned text is never used for a login, yet it is wiped and released like any
            // other.
            EXPECT_TRUE(t.back().libere && t.back().efface);
        }
    }
}

TEST_P(BoucleSaisie, CodeRefuseAvantLeLogin) {
    struct Cas {
        CK_BYTE controle;
        const char* premier;  // never printed: stands for a PIN
        IdentifiantMessage erreur;
    };
    // The card's length limits refuse 3 and 9 characters while "1234" passes. A null text is
    // refused as invalid, not as a wrong length, and the last row shows that this does not depend
    // on controleConformiteCode.
    const Cas cas[] = {
        {1, "123", MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {1, "123456789", MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {1, nullptr, MSG_TS_CODE_INVALIDE},
        {0, nullptr, MSG_TS_CODE_INVALIDE},  // no length check: refused all the same
    };
    lecteurAvecCarte();
    for (size_t i = 0; i < sizeof cas / sizeof cas[0]; ++i) {
        const Cas& c = cas[i];
        SCOPED_TRACE(i);
        mt_journal_efface();
        // messagesDesSaisies reads this record, and the checks index it from the first prompt of
        // the current case.
        appels.clear();
        ctx.controleConformiteCode = c.controle;
        repondJeu();
        repondCode(0, c.premier);
        repondCode(0, "1234");
        EXPECT_EQ(lance(), CKR_TS_AUTHENTIFIE);
        std::vector<std::vector<CK_ULONG>> m = messagesDesSaisies();
        ASSERT_EQ(m.size(), 2u);
        // The first prompt carries the PIN refused; the reason appears with the second one.
        EXPECT_EQ(m[1][1], c.erreur);
        std::vector<MtAppel> logins = journal(MT_C_Login);
        ASSERT_EQ(logins.size(), 1u);  // the refused text never reached the module
        EXPECT_EQ(logins[0].longueurCode, 4u);
        EXPECT_EQ(logins[0].codeNul, 0);
        // Without this logout the holder would still be logged in at the next case, and the
        // assistant would return at once without prompting.
        ASSERT_EQ(p11->C_Logout(ctx.hSession), CKR_OK);
    }
}

// Three logins in all: "0000" is refused, the second is made to fail as if the device had gone,
// and the third succeeds after the procedure has started again from the top.
TEST_P(BoucleSaisie, PeripheriquePerduAuLoginRecommenceLaProcedure) {
    CK_SLOT_ID slot = lecteurAvecCarte().slot;
    repondJeu();
    repondCode(0, "0000");
    repondCode(0, "1234");
    repondJeu();
    repondCode(0, "1234");
    // The 2 is the rank of the C_Login call to fail; the final 0 makes it fail once only, so the
    // login after the start-over goes through.
    mt_injecte(MT_C_Login, 2, CKR_DEVICE_REMOVED, 0);
    EXPECT_EQ(lance(), CKR_TS_AUTHENTIFIE);

    std::vector<std::vector<CK_ULONG>> m = messagesDesSaisies();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[1][1], MSG_TS_CODE_FAUX);
    EXPECT_EQ(m[2][1], MSG_TS_AUCUNE_ERREUR);  // cleared by the start-over
    EXPECT_EQ(compte(MT_C_Login), 3u);
    // The PIN entry asked for the message set again.
    EXPECT_EQ(appelsDe(RAPPEL_CHOIX_JEU).size(), GetParam().demandeLeJeu ? 2u : 0u);
    // Started from the reset: the slots were listed again.
    EXPECT_EQ(compte(MT_C_GetSlotList), 4u);
    EXPECT_EQ(ctx.idSlot, slot);
}

// Answers that are not a refusal of the PIN end the loop after a single login. Already logged in
// counts as success; other errors come back unchanged, with no second prompt.
TEST_P(BoucleSaisie, ReponsesDuLoginHorsRefus) {
    struct Cas {
        CK_RV module;
        CK_RV attendu;
    };
    const Cas cas[] = {
        {CKR_USER_ALREADY_LOGGED_IN, CKR_TS_AUTHENTIFIE},
        {CKR_GENERAL_ERROR, CKR_GENERAL_ERROR},
        {CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_PRESENT},
    };
    lecteurAvecCarte();
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << std::hex << c.module);
        effaceJournal();
        mt_injecte(MT_C_Login, 1, c.module, 0);
        repondJeu();
        repondCode(0, "1234");
        EXPECT_EQ(lance(), c.attendu);
        EXPECT_EQ(compte(MT_C_Login), 1u);
        EXPECT_TRUE(textes().back().libere);
    }
}

TEST_P(BoucleSaisie, CodeBloqueRedemandeJusquALAbandon) {
    LecteurEtCarte lc = lecteurAvecCarte();
    // Three tries allowed and none left: the PIN is locked before the first prompt.
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 0), 0);
    // Without reading the counters again the login's answer chooses the prompt.
    ctx.infoEssaisCode = 0;
    // Set by hand because, with the counter reading off, the first prompt shows what the context
    // already holds.
    ctx.msgSaisieCode = MSG_TS_SAISIE_CODE_B;
    repondJeu();
    repondCode(0, "1234");
    repondCode(0, "1234");
    repondCode(-1, nullptr);
    EXPECT_EQ(lance(), CKR_TS_ANNULATION_PORTEUR);
    const std::vector<std::vector<CK_ULONG>> attendus = {
        {MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR},
        {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
        {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
    };
    EXPECT_EQ(messagesDesSaisies(), attendus);
    std::vector<MtAppel> logins = journal(MT_C_Login);
    ASSERT_EQ(logins.size(), 2u);
    // The second login did reach the module: a locked PIN does not end the loop, only the holder's
    // cancellation does.
    EXPECT_EQ(logins[1].resultat, CKR_PIN_LOCKED);
}

// The last try spent, then the locked PIN tried again, on a token that keeps
// COUNT_LOW with LOCKED (as PKCS#11 defines it) and on one that never sets a
// counter flag (tpm2-pkcs11): from the lock on, every prompt says the PIN is
// locked, whatever the re-read of the flags says.
TEST_P(BoucleSaisie, CodeBloqueMontreBloqueJusquALAbandon) {
    struct Cas {
        const char* jeton;
        bool compteursMuets;
        std::vector<std::vector<CK_ULONG>> attendus;
    };
    // Both tokens start with one try left. With flags, the first prompt says last try and the
    // second already says locked. Without flags, the first login only answers an incorrect PIN, so
    // the lock shows from the third prompt, after the second login has answered CKR_PIN_LOCKED.
    const Cas cas[] = {
        {"drapeaux PKCS#11", false,
         {{MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI, MSG_TS_AUCUNE_ERREUR},
          {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
          {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
          {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX}}},
        {"aucun drapeau", true,
         {{MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR},
          {MSG_TS_SAISIE_CODE_B, MSG_TS_CODE_FAUX},  // nothing tells the lock yet
          {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
          {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX}}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.jeton);
        // Each case needs a fresh module and context, since the previous one left a locked card.
        // SetUp is virtual, so the context is prepared again for the procedure under test.
        TearDown();
        appels.clear();
        blocs.clear();
        SetUp();
        LecteurEtCarte lc = lecteurAvecCarte();
        ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 1), 0);
        ASSERT_EQ(mt_carte_compteursMuets(lc.carte, c.compteursMuets ? 1 : 0), 0);
        repondJeu();
        repondCode(0, "0000");  // the last try: locks the PIN
        repondCode(0, "1234");
        repondCode(0, "1234");
        repondCode(-1, nullptr);

        EXPECT_EQ(lance(), CKR_TS_ANNULATION_PORTEUR);

        EXPECT_EQ(messagesDesSaisies(), c.attendus);
        std::vector<CK_RV> resultats;
        for (const MtAppel& a : journal(MT_C_Login)) resultats.push_back(a.resultat);
        // The try that locks the PIN is still answered as incorrect; only the flags could reveal
        // the lock at that point.
        EXPECT_EQ(resultats, (std::vector<CK_RV>{CKR_PIN_INCORRECT, CKR_PIN_LOCKED, CKR_PIN_LOCKED}));
        // The flags were read before every prompt.
        EXPECT_GE(compte(MT_C_GetTokenInfo), 4u);
    }
}

// A locked PIN that a later login no longer reports as locked (the card
// unblocked meanwhile): the plain message is back.
TEST_P(BoucleSaisie, CodeDebloqueEntreDeuxSaisiesRetrouveLeMessageOrdinaire) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ASSERT_EQ(mt_carte_essais(lc.carte, CKU_USER, 3, 0), 0);
    // With silent counters the login's answer alone decides the message, which is why the last
    // prompt is the plain one rather than the one for few tries.
    ASSERT_EQ(mt_carte_compteursMuets(lc.carte, 1), 0);
    repondJeu();
    repondCode(0, "1234");
    // The card gets its three tries back while the second prompt is open. The wrong code is then
    // answered as incorrect instead of locked, and this clears the locked message.
    repondCode(0, "9999", [&] { mt_carte_essais(lc.carte, CKU_USER, 3, 3); });
    repondCode(-1, nullptr);

    EXPECT_EQ(lance(), CKR_TS_ANNULATION_PORTEUR);

    const std::vector<std::vector<CK_ULONG>> attendus = {
        {MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR},
        {MSG_TS_CODE_BLOQUE, MSG_TS_CODE_FAUX},
        {MSG_TS_SAISIE_CODE_B, MSG_TS_CODE_FAUX},
    };
    EXPECT_EQ(messagesDesSaisies(), attendus);
}

// A token that requires no login ends the procedure before any question, even the one about the
// message set, so nothing is scripted.
TEST_P(BoucleSaisie, JetonSansConnexionExigee) {
    OptionsCarte options;
    options.connexionExigee = false;
    lecteurAvecCarte(options);
    EXPECT_EQ(lance(), CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(compte(MT_C_Login), 0u);
}

TEST_P(BoucleSaisie, EchecDeLectureDansLaBoucle) {
    // Token readings: 1 the procedure's own, 2 the counters, 3 the length check.
    for (unsigned long lecture : {2ul, 3ul}) {
        SCOPED_TRACE(lecture);
        // Resetting the module drops its readers, cards and call counts, so it must be initialised
        // again and the card put back. The prompt record is not reset, hence saisiesAvant.
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        lecteurAvecCarte();
        size_t saisiesAvant = appelsDe(RAPPEL_CODE_PORTEUR).size();
        mt_injecte(MT_C_GetTokenInfo, lecture, CKR_GENERAL_ERROR, 0);
        repondJeu();
        // The counters are read before the prompt and the length limits after it, so a PIN is
        // asked for only when the third reading is the one that fails.
        if (lecture == 3) repondCode(0, "1234");
        EXPECT_EQ(lance(), CKR_GENERAL_ERROR);
        EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size() - saisiesAvant, lecture == 3 ? 1u : 0u);
        EXPECT_EQ(compte(MT_C_Login), 0u);
    }
}

// ---- Assistant ----

// The assistant and the PIN entry alone, each prepared as its native operation.
class Assistant : public Saisie {
protected:
    void SetUp() override {
        Saisie::SetUp();
        prepare(OP_ASSISTANT);
    }
};
class SaisieCode : public Saisie {
protected:
    void SetUp() override {
        Saisie::SetUp();
        prepare(OP_SAISIE_CODE);
    }
};

TEST_F(Assistant, AssistantGardeUneConnexionExistante) {
    LecteurEtCarte lc = lecteurAvecCarte();
    sessionConnectee(lc.slot);
    // Forgets the calls that set up the earlier session; otherwise its own login would be counted
    // below.
    effaceJournal();
    EXPECT_EQ(TS_assistantAuthentification(&ctx), CKR_TS_AUTHENTIFIE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(compte(MT_C_Login), 0u);
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 0u);
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 2u);  // ours and the earlier one
    // The preset is made even when no prompt follows.
    EXPECT_EQ(ctx.jeuMessagesCode, MSG_TS_JEU_B);
}

TEST_F(Assistant, AssistantSuitLaSequenceDAppels) {
    lecteurAvecCarte();
    repondCode(0, "1234");
    EXPECT_EQ(TS_assistantAuthentification(&ctx), CKR_TS_AUTHENTIFIE);
    // The slots are counted, then listed. The session state is queried after the first token
    // reading to find an existing login; the next two readings serve the counters and the length
    // check.
    const std::vector<int> attendu = {
        MT_C_GetSlotList,  MT_C_GetSlotList,    MT_C_OpenSession,  MT_C_GetTokenInfo,
        MT_C_GetSessionInfo, MT_C_GetTokenInfo, MT_C_GetTokenInfo, MT_C_Login,
    };
    EXPECT_EQ(sequence(), attendu);
}

// ---- PIN entry ----

TEST_F(SaisieCode, SaisieFermeLesSessionsEtDemandeQuandMeme) {
    LecteurEtCarte lc = lecteurAvecCarte();
    CK_SESSION_HANDLE ancienne = sessionConnectee(lc.slot);
    effaceJournal();
    // Choice 2 selects set A, checked on the prompt's message at the end.
    repondChoix(2);
    repondCode(0, "1234");
    EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), CKR_TS_AUTHENTIFIE);
    // No C_GetSessionInfo here: once all sessions are closed there is no login left to find.
    const std::vector<int> attendu = {
        MT_C_GetSlotList,  MT_C_GetSlotList,  MT_C_CloseAllSessions, MT_C_OpenSession,
        MT_C_GetTokenInfo, MT_C_GetTokenInfo, MT_C_GetTokenInfo,     MT_C_Login,
    };
    EXPECT_EQ(sequence(), attendu);
    EXPECT_EQ(journal(MT_C_CloseAllSessions)[0].slot, lc.slot);
    EXPECT_EQ(journal(MT_C_Login)[0].resultat, CKR_OK);  // the holder had been logged out
    CK_SESSION_INFO info;
    EXPECT_EQ(p11->C_GetSessionInfo(ancienne, &info), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);
    ASSERT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR)[0].messages[0], MSG_TS_SAISIE_CODE_A);
}

// The missing reader and the empty reader give distinct results, both before any session is closed
// or any question asked.
TEST_F(SaisieCode, SaisieSansLecteurOuSansCarte) {
    EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), CKR_TS_AUCUN_LECTEUR);
    brancheLecteur();
    EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), CKR_TS_AUCUNE_CARTE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 0u);
}

TEST_F(SaisieCode, ChoixDuJeuDeMessages) {
    struct Cas {
        int choix;
        CK_RV attendu;
        IdentifiantMessage saisie;  // 0: no PIN prompt
        CK_ULONG jeu;
    };
    // The order of the rows matters. The second leaves set A in the context, and the later ones
    // expect A because a cancelled or invalid choice must not change it. Only -1 is a
    // cancellation; -2 is as invalid as 0 or 3.
    const Cas cas[] = {
        {1, CKR_TS_AUTHENTIFIE, MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES, MSG_TS_JEU_B},
        {2, CKR_TS_AUTHENTIFIE, MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, MSG_TS_JEU_A},
        {-1, CKR_TS_ANNULATION_PORTEUR, 0, MSG_TS_JEU_A},
        {0, CKR_TS_CHOIX_INVALIDE, 0, MSG_TS_JEU_A},
        {3, CKR_TS_CHOIX_INVALIDE, 0, MSG_TS_JEU_A},
        {-2, CKR_TS_CHOIX_INVALIDE, 0, MSG_TS_JEU_A},
    };
    OptionsCarte options;
    // The low counter flag makes each set use its own few-tries message, so the choice is seen to
    // hold beyond the plain prompt.
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW;
    lecteurAvecCarte(options);
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.choix);
        appels.clear();
        effaceJournal();
        repondChoix(c.choix);
        if (c.saisie != 0) repondCode(0, "1234");
        EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), c.attendu);
        EXPECT_EQ(ctx.jeuMessagesCode, c.jeu);
        std::vector<AppelRappel> saisies = appelsDe(RAPPEL_CODE_PORTEUR);
        ASSERT_EQ(saisies.size(), c.saisie != 0 ? 1u : 0u);
        if (c.saisie != 0) {
            EXPECT_EQ(saisies[0].messages[0], c.saisie);
        }
        EXPECT_EQ(compte(MT_C_Login), c.saisie != 0 ? 1u : 0u);
    }
}

TEST_F(Assistant, AssistantUtiliseLeJeuB) {
    OptionsCarte options;
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW;
    lecteurAvecCarte(options);
    ctx.jeuMessagesCode = MSG_TS_JEU_A;  // whatever was left: the assistant presets it
    repondCode(0, "1234");
    EXPECT_EQ(TS_assistantAuthentification(&ctx), CKR_TS_AUTHENTIFIE);
    ASSERT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR)[0].messages[0], MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES);
}

// A failure while listing slots, closing sessions or opening one is returned as it is, with no new
// attempt. Only the token reading that follows is retried, as the next two tests show.
TEST_F(SaisieCode, SaisieEchecsAvantLeChoixRenvoyes) {
    struct Cas {
        int fonction;
        CK_RV injecte;
    };
    const Cas cas[] = {
        {MT_C_CloseAllSessions, CKR_DEVICE_ERROR},
        {MT_C_OpenSession, CKR_TOKEN_NOT_PRESENT},
        {MT_C_GetSlotList, CKR_GENERAL_ERROR},
    };
    lecteurAvecCarte();
    for (const Cas& c : cas) {
        SCOPED_TRACE(mt_nomFonction(c.fonction));
        effaceJournal();
        mt_injecte(c.fonction, 1, c.injecte, 0);
        EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), c.injecte);
        EXPECT_EQ(compte(MT_C_GetTokenInfo), 0u);
        EXPECT_TRUE(appels.empty());
    }
}

TEST_F(SaisieCode, SaisieRecommenceSiLeJetonEstIllisible) {
    lecteurAvecCarte();
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_DEVICE_ERROR, 0);
    repondChoix(1);
    repondCode(0, "1234");
    EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), CKR_TS_AUTHENTIFIE);
    // One closing per pass. The first pass failed before the choice of set, so that question is
    // put only once.
    EXPECT_EQ(compte(MT_C_CloseAllSessions), 2u);
    EXPECT_EQ(appelsDe(RAPPEL_CHOIX_JEU).size(), 1u);
}

TEST_F(SaisieCode, SaisieReprisesSurJetonIllisibleBornees) {
    lecteurAvecCarte();
    // The final 1 keeps the failure in place for every later call too, so each new pass meets it
    // again.
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_FUNCTION_FAILED, 1);
    EXPECT_EQ(TS_etatSaisieCodePorteur(&ctx), CKR_FUNCTION_FAILED);
    // The first pass plus the allowed retries; the last error is then returned to the caller.
    constexpr unsigned long passages = static_cast<unsigned long>(NB_MAX_REPRISES) + 1;
    EXPECT_EQ(compte(MT_C_GetTokenInfo), passages);
    EXPECT_EQ(compte(MT_C_CloseAllSessions), passages);
    EXPECT_EQ(compte(MT_C_OpenSession), passages);
    EXPECT_TRUE(appels.empty());
    // The injection is lasting, so it is withdrawn before the fixture is torn down.
    mt_annuleInjections();
}

TEST_F(Assistant, SansRelectureDesCompteursLeMessageResteCeluiDuContexte) {
    OptionsCarte options;
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW;
    lecteurAvecCarte(options);
    // With both options off, the raised low counter flag goes unnoticed and neither the counter
    // reading nor the length check takes place.
    ctx.infoEssaisCode = 0;
    ctx.controleConformiteCode = 0;
    ctx.msgSaisieCode = MSG_TS_SAISIE_CODE_B;
    repondCode(0, "1234");
    EXPECT_EQ(TS_assistantAuthentification(&ctx), CKR_TS_AUTHENTIFIE);
    ASSERT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR)[0].messages[0], MSG_TS_SAISIE_CODE_B);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 1u);  // the state query's reading only
}

}  // namespace
