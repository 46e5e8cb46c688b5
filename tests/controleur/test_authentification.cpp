// Login state, reader and card requests, counter messages, length check and
// login, against the programmable module.
#include <cstring>

#include "fixture_controleur.h"

namespace {

using Authentification = ControleurTest;

// The literal's closing zero byte makes the array one longer than the 16-byte serial number field,
// which carries no terminator. Copies and comparisons below therefore give 16 and not sizeof.
constexpr CK_BYTE SERIE_CARTE[] = "SERIE0001       ";  // blank-padded to 16

// Looks at the raw bytes, padding included, so it answers true only when the whole structure was
// cleared, not just the fields a test happens to know.
bool infoTokenVide(const CK_TOKEN_INFO& info) {
    const CK_BYTE* p = reinterpret_cast<const CK_BYTE*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (p[i] != 0) return false;
    return true;
}

// ---- authentification ----

// A module whose sessions report a chosen state: reaches the combinations a
// conforming module never gives (a read-only session in a read-write state).
CK_FUNCTION_LIST_PTR g_listeReelle = nullptr;
// A copy of the module's function list, so that one entry can be replaced without touching the
// module's own table. It is a global because the context keeps a pointer to it.
CK_FUNCTION_LIST g_variante;
// The replacement below must fit a plain C function pointer and can capture nothing, so the wanted
// state reaches it through this global.
CK_STATE g_etatForce = 0;
// The real call is made first, so the handle is still checked by the module and its failures pass
// through unchanged. The slot and flags stay the module's own; the state alone is overwritten.
CK_RV C_GetSessionInfo__etatForce(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    CK_RV rv = g_listeReelle->C_GetSessionInfo(h, info);
    if (rv == CKR_OK) info->state = g_etatForce;
    return rv;
}

// Drives authentification through the patched list, once for each pairing of requested session
// kind and reported state.
TEST_F(Authentification, TableDesEtatsDeSession) {
    lecteurAvecCarte();
    // The real list must be saved before the context is pointed at the copy. Taken afterwards, it
    // would be the copy itself, and the replacement function would call itself without end.
    g_listeReelle = ctx.pFonctionsP11;
    g_variante = *ctx.pFonctionsP11;
    g_variante.C_GetSessionInfo = C_GetSessionInfo__etatForce;
    ctx.pFonctionsP11 = &g_variante;
    struct Cas {
        CK_BYTE sessionEcriture;
        CK_STATE etat;
        CK_RV attendu;
    };
    // A login is asked for when the public state matches the kind of session requested: 0 with the
    // read-only public state, 1 with the read-write one. The crossed pairs, such as 0 with
    // CKS_RW_PUBLIC_SESSION, give CKR_OK like the logged-in states.
    const Cas cas[] = {
        {0, CKS_RO_PUBLIC_SESSION, CKR_TS_AUTHENTIFICATION_REQUISE},
        {1, CKS_RW_PUBLIC_SESSION, CKR_TS_AUTHENTIFICATION_REQUISE},
        {0, CKS_RO_USER_FUNCTIONS, CKR_OK},
        {1, CKS_RW_USER_FUNCTIONS, CKR_OK},
        {1, CKS_RW_SO_FUNCTIONS, CKR_OK},
        {0, CKS_RW_PUBLIC_SESSION, CKR_OK},
        {1, CKS_RO_PUBLIC_SESSION, CKR_OK},
        {0, CKS_RW_USER_FUNCTIONS, CKR_OK},
        {1, CKS_RO_USER_FUNCTIONS, CKR_OK},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "ecriture " << int(c.sessionEcriture) << " etat " << c.etat);
        // Each case starts from a reset context, so the slot and token information found by the
        // previous one are not reused. The requested session kind is set after the reset so that
        // the case's value is the one that holds.
        reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);
        ctx.sessionEcriture = c.sessionEcriture;
        g_etatForce = c.etat;
        EXPECT_EQ(authentification(&ctx), c.attendu);
        // The forced state must also end up in the context, which shows that the answer was drawn
        // from the patched call.
        EXPECT_EQ(ctx.infoSession.state, c.etat);
    }
}

// The four combinations a conforming module does give, reached with real logins and the module's
// own function list.
TEST_F(Authentification, EtatReelDuModule) {
    struct Cas {
        CK_BYTE sessionEcriture;
        bool titulaireConnecte;
        CK_RV attendu;
        CK_STATE etat;
    };
    const Cas cas[] = {
        {0, false, CKR_TS_AUTHENTIFICATION_REQUISE, CKS_RO_PUBLIC_SESSION},
        {1, false, CKR_TS_AUTHENTIFICATION_REQUISE, CKS_RW_PUBLIC_SESSION},
        {0, true, CKR_OK, CKS_RO_USER_FUNCTIONS},
        {1, true, CKR_OK, CKS_RW_USER_FUNCTIONS},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "ecriture " << int(c.sessionEcriture) << " connecte "
                                        << c.titulaireConnecte);
        // The module is restarted for each case because a login belongs to the application's whole
        // use of the token, not to one session. Without this, a holder logged in for one case
        // could still be logged in for the next.
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slot = lecteurAvecCarte().slot;
        // The login is made in another session than the one the query opens. The query still sees
        // a user state, since PKCS#11 shares the login between all of an application's sessions on
        // a token.
        if (c.titulaireConnecte) sessionConnectee(slot);
        ctx.sessionEcriture = c.sessionEcriture;
        EXPECT_EQ(TS_etatConnexionCarte(&ctx), c.attendu);
        EXPECT_EQ(ctx.idSlot, slot);
        EXPECT_EQ(ctx.infoSession.state, c.etat);
        // The serial number shows that the token information was read from the card into the
        // context on the way to the answer.
        EXPECT_EQ(std::memcmp(ctx.infoToken.serialNumber, SERIE_CARTE, 16), 0);
    }
    EXPECT_TRUE(appels.empty());  // the state query asks the user nothing
}

// One context goes through three stages, no reader, then an empty reader, then a card that needs
// no login. Each query must find the new situation and not keep the previous answer.
TEST_F(Authentification, EtatSansLecteurNiCarteNiConnexionExigee) {
    ctx.idSlot = 12;  // left by an earlier flow: the query starts from scratch
    EXPECT_EQ(TS_etatConnexionCarte(&ctx), CKR_TS_AUCUN_LECTEUR);
    CK_SLOT_ID slot = brancheLecteur();
    EXPECT_EQ(TS_etatConnexionCarte(&ctx), CKR_TS_AUCUNE_CARTE);
    OptionsCarte sansConnexion;
    sansConnexion.connexionExigee = false;
    insereCarte(slot, sansConnexion);
    EXPECT_EQ(TS_etatConnexionCarte(&ctx), CKR_TS_CONNEXION_NON_EXIGEE);
    // Whether a login is needed at all is settled from the token information, so no session state
    // is asked for at any of the three stages.
    EXPECT_EQ(compte(MT_C_GetSessionInfo), 0u);
    EXPECT_TRUE(appels.empty());
}

// With the slot and the token information already in the context, authentification skips both
// lookups, yet still opens a session on the known slot.
TEST_F(Authentification, SlotConnuEtInfosDejaLues) {
    CK_SLOT_ID slot = lecteurAvecCarte().slot;
    ctx.idSlot = slot;
    // Token information of an earlier reading decides, not the card's.
    std::memcpy(ctx.infoToken.serialNumber, SERIE_CARTE, 16);
    // Zero flags lack CKF_LOGIN_REQUIRED, while the inserted card does require a login. The
    // expected CKR_TS_CONNEXION_NON_EXIGEE can therefore come only from the information placed
    // here.
    ctx.infoToken.flags = 0;
    EXPECT_EQ(authentification(&ctx), CKR_TS_CONNEXION_NON_EXIGEE);
    EXPECT_EQ(compte(MT_C_GetSlotList), 0u);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 0u);
    ASSERT_EQ(compte(MT_C_OpenSession), 1u);
    EXPECT_EQ(journal(MT_C_OpenSession)[0].slot, slot);
}

// A failed token reading abandons the session just opened and starts over with a new one, keeping
// the slot already found.
TEST_F(Authentification, LectureDesInfosRepriseSurNouvelleSession) {
    lecteurAvecCarte();
    reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_GENERAL_ERROR, 0);  // any failure starts over
    EXPECT_EQ(authentification(&ctx), CKR_TS_AUTHENTIFICATION_REQUISE);
    std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    ASSERT_EQ(ouvertures.size(), 2u);
    // The context must hold the handle of the second opening, since the first session was given
    // up.
    EXPECT_EQ(ctx.hSession, ouvertures[1].session);
    // One listing takes two calls, the first for the number of slots and the second to fill the
    // array. Listing again after the failure would have made four.
    EXPECT_EQ(compte(MT_C_GetSlotList), 2u);  // one listing: the second opening reuses the slot
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 2u);
}

// Unlike the token reading, where a general error also starts over, a failed session query
// restarts only for some answers. The others are returned at once, after a single opening.
TEST_F(Authentification, InfoSessionRepriseOuRenvoyee) {
    struct Cas {
        CK_RV injecte;
        CK_RV attendu;
        unsigned long ouvertures;
    };
    // The first three answers mean that the session or device is gone, so a second session is
    // opened and its real state gives the result. The last two end the call, CKR_TOKEN_NOT_PRESENT
    // included.
    const Cas cas[] = {
        {CKR_SESSION_HANDLE_INVALID, CKR_TS_AUTHENTIFICATION_REQUISE, 2},
        {CKR_SESSION_CLOSED, CKR_TS_AUTHENTIFICATION_REQUISE, 2},
        {CKR_DEVICE_REMOVED, CKR_TS_AUTHENTIFICATION_REQUISE, 2},
        {CKR_GENERAL_ERROR, CKR_GENERAL_ERROR, 1},
        {CKR_TOKEN_NOT_PRESENT, CKR_TOKEN_NOT_PRESENT, 1},
    };
    CK_SLOT_ID slot = lecteurAvecCarte().slot;
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << std::hex << c.injecte);
        // The reset empties the token information, which is why exactly one reading is expected in
        // each case.
        reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);
        effaceJournal();
        mt_injecte(MT_C_GetSessionInfo, 1, c.injecte, 0);
        EXPECT_EQ(authentification(&ctx), c.attendu);
        EXPECT_EQ(compte(MT_C_OpenSession), c.ouvertures);
        // The token information was read once: the start-over keeps it.
        EXPECT_EQ(compte(MT_C_GetTokenInfo), 1u);
        EXPECT_EQ(ctx.idSlot, slot);
    }
}

// A fault that never clears must not loop for ever: the same bound holds whether the token reading
// or the session query keeps failing.
TEST_F(Authentification, ReprisesBornees) {
    lecteurAvecCarte();
    for (int fonction : {MT_C_GetTokenInfo, MT_C_GetSessionInfo}) {
        SCOPED_TRACE(mt_nomFonction(fonction));
        reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);
        effaceJournal();
        // The failure set for the first function is lasting. Left in place, it would stop the
        // second pass at the token reading, before the session query is reached.
        mt_annuleInjections();
        // The last argument, 1 here and 0 in the single failures above, makes the failure repeat
        // on the following calls.
        mt_injecte(fonction, 1, CKR_DEVICE_ERROR, 1);
        EXPECT_EQ(authentification(&ctx), CKR_DEVICE_ERROR);
        // The first try is not a restart, hence the extra one: a bound of 3 would give 4 calls.
        // Each try opens its own session, so the openings match.
        EXPECT_EQ(compte(fonction), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
        EXPECT_EQ(compte(MT_C_OpenSession), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    }
    mt_annuleInjections();
}

// A refused opening is returned as it is, with no restart and no token reading.
TEST_F(Authentification, OuvertureEchoueeRenvoyee) {
    ctx.idSlot = lecteurAvecCarte().slot;
    mt_injecte(MT_C_OpenSession, 1, CKR_SESSION_COUNT, 0);
    EXPECT_EQ(authentification(&ctx), CKR_SESSION_COUNT);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 0u);
}

// ---- authentificationNecessaire ----

enum Situation { CONNECTE, SANS_LECTEUR, SANS_CARTE, NON_EXIGEE, NON_CONNECTE, OUVERTURE_ECHOUEE };

// The return value says whether the caller goes on (1) or stops (0), and the result code says why.
// Each case builds the reader, card and login it needs, then checks both along with the prompt
// shown.
TEST_F(Authentification, TableDeLaDecision) {
    struct Cas {
        Situation situation;
        Rappel demande;     // NB_RAPPELS: none
        // Has no effect in the cases that expect no prompt.
        int reponse;
        int attendu;
        CK_RV resultat;
    };
    // Of the replies, -1 alone is a cancellation; 0, 7 and -2 all let the procedure go on, with
    // the missing reader or card still as the result. A holder not logged in also gives 1, without
    // a prompt, because asking for the PIN is not this function's work.
    const Cas cas[] = {
        {CONNECTE, NB_RAPPELS, 0, 0, CKR_TS_AUTHENTIFIE},
        {SANS_LECTEUR, RAPPEL_CONNECTE_LECTEUR, -1, 0, CKR_TS_ANNULATION_PORTEUR},
        {SANS_LECTEUR, RAPPEL_CONNECTE_LECTEUR, 0, 1, CKR_TS_AUCUN_LECTEUR},
        {SANS_LECTEUR, RAPPEL_CONNECTE_LECTEUR, 7, 1, CKR_TS_AUCUN_LECTEUR},
        {SANS_CARTE, RAPPEL_INTRO_CARTE, -1, 0, CKR_TS_ANNULATION_PORTEUR},
        {SANS_CARTE, RAPPEL_INTRO_CARTE, 0, 1, CKR_TS_AUCUNE_CARTE},
        {SANS_CARTE, RAPPEL_INTRO_CARTE, -2, 1, CKR_TS_AUCUNE_CARTE},
        {NON_EXIGEE, NB_RAPPELS, 0, 0, CKR_TS_AUTHENTIFICATION_NON_REQUISE},
        {NON_CONNECTE, NB_RAPPELS, 0, 1, CKR_TS_AUTHENTIFICATION_REQUISE},
        {OUVERTURE_ECHOUEE, NB_RAPPELS, 0, 0, CKR_GENERAL_ERROR},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << "situation " << c.situation << " reponse " << c.reponse);
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        // The prompt record belongs to the fixture, not to the module, so it has to be emptied
        // separately from the module restart.
        appels.clear();
        OptionsCarte options;
        options.connexionExigee = c.situation != NON_EXIGEE;
        if (c.situation != SANS_LECTEUR) {
            CK_SLOT_ID slot = brancheLecteur();
            if (c.situation != SANS_CARTE) insereCarte(slot, options);
            if (c.situation == CONNECTE) sessionConnectee(slot);
        }
        if (c.situation == OUVERTURE_ECHOUEE) mt_injecte(MT_C_OpenSession, 1, CKR_GENERAL_ERROR, 0);
        if (c.demande == RAPPEL_CONNECTE_LECTEUR) repondLecteur(c.reponse);
        if (c.demande == RAPPEL_INTRO_CARTE) repondCarte(c.reponse);

        reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(&ctx);
        CK_RV resultat = 0;
        EXPECT_EQ(authentificationNecessaire(&ctx, &resultat), c.attendu);
        EXPECT_EQ(resultat, c.resultat);
        // Stops the case on a wrong count, so that the first entry is looked at only when it is
        // the one prompt expected.
        ASSERT_EQ(appels.size(), c.demande == NB_RAPPELS ? 0u : 1u);
        if (!appels.empty()) {
            EXPECT_EQ(appels[0].rappel, c.demande);
        }
    }
}

// Without a callback nobody can be asked, so the function stops with 0. The result stays the
// missing reader or card and does not become a cancellation, as it does when the holder answers
// -1.
TEST_F(Authentification, DemandeAbsenteNArreteQueLaProcedure) {
    ctx.pfDemandeConnecteLecteur = nullptr;
    ctx.idSlot = AUCUN_SLOT;
    CK_RV resultat = 0;
    EXPECT_EQ(authentificationNecessaire(&ctx, &resultat), 0);
    EXPECT_EQ(resultat, CKR_TS_AUCUN_LECTEUR);
    brancheLecteur();
    ctx.pfDemandeIntroCarte = nullptr;
    // The slot is forgotten again so that the second call searches afresh and finds the reader
    // just plugged in.
    ctx.idSlot = AUCUN_SLOT;
    EXPECT_EQ(authentificationNecessaire(&ctx, &resultat), 0);
    EXPECT_EQ(resultat, CKR_TS_AUCUNE_CARTE);
}

// ---- infoNbEssaisCode ----

TEST_F(Authentification, MessagesDuCodePorteur) {
    // The three flags are ranked: locked wins over final try, which wins over count low.
    constexpr CK_FLAGS FINAL = CKF_USER_PIN_FINAL_TRY, BAS = CKF_USER_PIN_COUNT_LOW, BLOQUE = CKF_USER_PIN_LOCKED;
    // Unblocking-code flags must not sway the holder's messages.
    constexpr CK_FLAGS SO = CKF_SO_PIN_FINAL_TRY | CKF_SO_PIN_COUNT_LOW | CKF_SO_PIN_LOCKED;
    struct Cas {
        CK_FLAGS drapeaux;
        CK_ULONG jeu;
        IdentifiantMessage attendu;
    };
    // Only MSG_TS_JEU_A selects the A prompts; any other value falls to the B prompts, be it 0 or
    // a message identifier such as MSG_TS_SAISIE_CODE_A. The blocked message is common to both
    // sets: BLOQUE with BAS gives MSG_TS_CODE_BLOQUE for A and for B.
    const Cas cas[] = {
        {0, MSG_TS_JEU_A, MSG_TS_SAISIE_CODE_A},
        {BAS, MSG_TS_JEU_A, MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES},
        {FINAL, MSG_TS_JEU_A, MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI},
        {BLOQUE, MSG_TS_JEU_A, MSG_TS_CODE_BLOQUE},
        {FINAL | BAS, MSG_TS_JEU_A, MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI},
        // A locked PIN keeps COUNT_LOW until the next good code: the lock wins.
        {BLOQUE | BAS, MSG_TS_JEU_A, MSG_TS_CODE_BLOQUE},
        {BLOQUE | FINAL, MSG_TS_JEU_A, MSG_TS_CODE_BLOQUE},
        {BLOQUE | FINAL | BAS, MSG_TS_JEU_A, MSG_TS_CODE_BLOQUE},
        {SO, MSG_TS_JEU_A, MSG_TS_SAISIE_CODE_A},
        {0, MSG_TS_JEU_B, MSG_TS_SAISIE_CODE_B},
        {BAS, MSG_TS_JEU_B, MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES},
        {FINAL | BAS, MSG_TS_JEU_B, MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI},
        {BLOQUE, MSG_TS_JEU_B, MSG_TS_CODE_BLOQUE},
        {BLOQUE | BAS, MSG_TS_JEU_B, MSG_TS_CODE_BLOQUE},
        {0, 0, MSG_TS_SAISIE_CODE_B},
        {FINAL, 0, MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI},
        {BAS, MSG_TS_SAISIE_CODE_A, MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << std::hex << "drapeaux " << c.drapeaux << " jeu " << c.jeu);
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        OptionsCarte options;
        options.drapeauxAjoutes = c.drapeaux;
        ctx.idSlot = lecteurAvecCarte(options).slot;
        ctx.jeuMessagesCode = c.jeu;
        // 1 and 2 are marks. The first must be replaced by the chosen message, while the second
        // must survive, because a reading for the holder's PIN leaves the unblocking prompt alone.
        ctx.msgSaisieCode = 1;
        ctx.msgSaisieDeblocage = 2;
        EXPECT_EQ(infoNbEssaisCode(CKU_USER, &ctx), CKR_OK);
        EXPECT_EQ(ctx.msgSaisieCode, c.attendu);
        EXPECT_EQ(ctx.msgSaisieDeblocage, 2u);
        EXPECT_EQ(std::memcmp(ctx.infoToken.serialNumber, SERIE_CARTE, 16), 0);  // fresh reading kept
    }
}

// The mirror of the holder's table: CKU_SO makes the same ranking over the SO flags, writes the
// unblocking prompt and leaves the PIN prompt at its mark. There is no choice between message sets
// here.
TEST_F(Authentification, MessagesDuCodeDeDeblocage) {
    constexpr CK_FLAGS FINAL = CKF_SO_PIN_FINAL_TRY, BAS = CKF_SO_PIN_COUNT_LOW, BLOQUE = CKF_SO_PIN_LOCKED;
    // All the holder's flags at once, the lock included, must still give the plain unblocking
    // prompt.
    constexpr CK_FLAGS PORTEUR = CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_LOCKED;
    struct Cas {
        CK_FLAGS drapeaux;
        IdentifiantMessage attendu;
    };
    const Cas cas[] = {
        {0, MSG_TS_SAISIE_DEBLOCAGE},
        {BAS, MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES},
        {FINAL, MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI},
        {BLOQUE, MSG_TS_DEBLOCAGE_BLOQUE},
        {FINAL | BAS, MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI},
        {BLOQUE | BAS, MSG_TS_DEBLOCAGE_BLOQUE},
        {BLOQUE | FINAL | BAS, MSG_TS_DEBLOCAGE_BLOQUE},
        {PORTEUR, MSG_TS_SAISIE_DEBLOCAGE},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << std::hex << "drapeaux " << c.drapeaux);
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        OptionsCarte options;
        options.drapeauxAjoutes = c.drapeaux;
        ctx.idSlot = lecteurAvecCarte(options).slot;
        ctx.msgSaisieCode = 1;
        ctx.msgSaisieDeblocage = 2;
        EXPECT_EQ(infoNbEssaisCode(CKU_SO, &ctx), CKR_OK);
        EXPECT_EQ(ctx.msgSaisieDeblocage, c.attendu);
        EXPECT_EQ(ctx.msgSaisieCode, 1u);
    }
}

// For a user type other than the two above, the token is still read and the call succeeds, but
// neither prompt changes.
TEST_F(Authentification, AutreTypeDeCodeNeChoisitRien) {
    OptionsCarte options;
    // Both low-count flags are set so that choosing a message for either code would show up
    // against the marks.
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW | CKF_SO_PIN_COUNT_LOW;
    ctx.idSlot = lecteurAvecCarte(options).slot;
    ctx.msgSaisieCode = 1;
    ctx.msgSaisieDeblocage = 2;
    EXPECT_EQ(infoNbEssaisCode(CKU_CONTEXT_SPECIFIC, &ctx), CKR_OK);
    EXPECT_EQ(ctx.msgSaisieCode, 1u);
    EXPECT_EQ(ctx.msgSaisieDeblocage, 2u);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 1u);
}

// infoNbEssaisCode first reads with no session opening of its own. When that reading fails because
// the card is gone, it opens a session on the same slot and reads again, and the message comes
// from the second reading.
TEST_F(Authentification, CompteursRelusApresRetourDeLaCarte) {
    OptionsCarte options;
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW;
    LecteurEtCarte lc = lecteurAvecCarte(options);
    ctx.idSlot = lc.slot;
    ctx.jeuMessagesCode = MSG_TS_JEU_A;
    // Pulled just before the reading, back before the fresh session.
    avantAppel(MT_C_GetTokenInfo, 1, [&] { mt_retireCarte(lc.carte); });
    // The hook runs just before the first opening, which puts the card back between the failed
    // reading and the repeated one. Both hooks capture lc by reference, so it has to outlive the
    // call below.
    avantAppel(MT_C_OpenSession, 1, [&] { mt_insereCarte(lc.carte, lc.slot); });
    EXPECT_EQ(infoNbEssaisCode(CKU_USER, &ctx), CKR_OK);
    EXPECT_EQ(ctx.msgSaisieCode, MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES);
    std::vector<MtAppel> lectures = journal(MT_C_GetTokenInfo);
    ASSERT_EQ(lectures.size(), 2u);
    // Confirms that the removal really hit the first reading; otherwise the test could pass
    // without any recovery.
    EXPECT_EQ(lectures[0].resultat, CKR_TOKEN_NOT_PRESENT);
    std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    ASSERT_EQ(ouvertures.size(), 1u);
    EXPECT_EQ(ouvertures[0].slot, lc.slot);
    EXPECT_EQ(ctx.hSession, ouvertures[0].session);
}

// A general error is not worth a new session here, unlike in authentification, where any failed
// token reading starts over.
TEST_F(Authentification, CompteursEchecRenvoyeAvecMessagePreregle) {
    OptionsCarte options;
    options.drapeauxAjoutes = CKF_USER_PIN_COUNT_LOW;
    ctx.idSlot = lecteurAvecCarte(options).slot;
    ctx.jeuMessagesCode = MSG_TS_JEU_A;
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(infoNbEssaisCode(CKU_USER, &ctx), CKR_GENERAL_ERROR);
    // The card reports a low count, yet the plain prompt of set A is expected. It is set before
    // the reading, so a failed reading still leaves a usable message in place of the old one.
    EXPECT_EQ(ctx.msgSaisieCode, MSG_TS_SAISIE_CODE_A);
    EXPECT_EQ(compte(MT_C_OpenSession), 0u);
}

// Both functions that read the token share the same bound when the card stays away.
TEST_F(Authentification, ReprisesDesLecturesBornees) {
    ctx.idSlot = lecteurAvecCarte().slot;
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_TOKEN_NOT_PRESENT, 1);
    EXPECT_EQ(infoNbEssaisCode(CKU_USER, &ctx), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    // One opening fewer than readings, because the first reading is made before any session is
    // opened and only the restarts open one.
    EXPECT_EQ(compte(MT_C_OpenSession), static_cast<unsigned long>(NB_MAX_REPRISES));

    effaceJournal();
    // The lasting failure set above is still active, so this second function meets the same absent
    // card.
    EXPECT_EQ(infoConformiteCode(&ctx, "1234"), CKR_TOKEN_NOT_PRESENT);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
    EXPECT_EQ(compte(MT_C_OpenSession), static_cast<unsigned long>(NB_MAX_REPRISES));
    // The length was never compared with any limits, so no PIN error may be shown.
    EXPECT_EQ(ctx.msgErreurCode, MSG_TS_AUCUNE_ERREUR);
    mt_annuleInjections();
}

// ---- infoConformiteCode ----

TEST_F(Authentification, LimitesDeLongueur) {
    struct Cas {
        CK_ULONG min, max;
        const char* code;
        CK_RV attendu;
        IdentifiantMessage erreur;
    };
    // Both limits are inclusive: with 4 to 8, lengths 4 and 8 pass while 3 and 9 are refused. Zero
    // limits are applied literally, so 0 to 0 accepts the empty text and refuses a single
    // character.
    const Cas cas[] = {
        {4, 8, "123", CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {4, 8, "1234", CKR_OK, MSG_TS_AUCUNE_ERREUR},
        {4, 8, "12345678", CKR_OK, MSG_TS_AUCUNE_ERREUR},
        {4, 8, "123456789", CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {4, 8, "", CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {0, 0, "", CKR_OK, MSG_TS_AUCUNE_ERREUR},
        {0, 0, "1", CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE},
        {6, 6, "123456", CKR_OK, MSG_TS_AUCUNE_ERREUR},
        {6, 6, "12345", CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE},
    };
    for (size_t i = 0; i < sizeof cas / sizeof cas[0]; ++i) {
        const Cas& c = cas[i];
        // The case number, not the text: the text stands for a PIN.
        SCOPED_TRACE(i);
        mt_reinitialise();
        ASSERT_EQ(p11->C_Initialize(nullptr), CKR_OK);
        OptionsCarte options;
        options.longueurMin = c.min;
        options.longueurMax = c.max;
        ctx.idSlot = lecteurAvecCarte(options).slot;
        // An error left from an earlier attempt, so that the accepted lengths prove the message is
        // cleared and not merely left alone.
        ctx.msgErreurCode = MSG_TS_CODE_FAUX;
        EXPECT_EQ(infoConformiteCode(&ctx, c.code), c.attendu);
        EXPECT_EQ(ctx.msgErreurCode, c.erreur);
        // The limits must also be in the context, taken from the card of this case and not from
        // the previous one.
        EXPECT_EQ(ctx.infoToken.ulMinPinLen, c.min);
        EXPECT_EQ(ctx.infoToken.ulMaxPinLen, c.max);
    }
}

// A null text is refused before the module is called. It is distinct from the empty text, which is
// measured against the limits like any other.
TEST_F(Authentification, SansTexteDeCode) {
    ctx.idSlot = lecteurAvecCarte().slot;
    // Puts something in the token information, so that the check for emptiness below proves it was
    // cleared.
    std::memcpy(ctx.infoToken.serialNumber, SERIE_CARTE, 16);
    EXPECT_EQ(infoConformiteCode(&ctx, nullptr), CKR_PIN_INVALID);
    EXPECT_EQ(ctx.msgErreurCode, MSG_TS_CODE_INVALIDE);
    EXPECT_TRUE(infoTokenVide(ctx.infoToken));
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 0u);
}

// A removed device leads to a new session and a second reading; a general error ends the check at
// once.
TEST_F(Authentification, ConformiteReprendOuRenvoie) {
    ctx.idSlot = lecteurAvecCarte().slot;
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_DEVICE_REMOVED, 0);
    ctx.msgErreurCode = MSG_TS_CODE_FAUX;
    // The length verdict can only come from the second reading, since the first one failed and
    // gave no limits.
    EXPECT_EQ(infoConformiteCode(&ctx, "12"), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(ctx.msgErreurCode, MSG_TS_CODE_LONGUEUR_INCORRECTE);
    EXPECT_EQ(compte(MT_C_GetTokenInfo), 2u);
    EXPECT_EQ(compte(MT_C_OpenSession), 1u);

    effaceJournal();
    mt_injecte(MT_C_GetTokenInfo, 1, CKR_GENERAL_ERROR, 0);
    EXPECT_EQ(infoConformiteCode(&ctx, "12"), CKR_GENERAL_ERROR);
    // The length error left by the first half is cleared even though this reading failed and no
    // verdict was reached.
    EXPECT_EQ(ctx.msgErreurCode, MSG_TS_AUCUNE_ERREUR);
    EXPECT_EQ(compte(MT_C_OpenSession), 0u);
}

// ---- login ----

TEST_F(Authentification, TableDesReponsesDuLogin) {
    // Arbitrary marks: a case that expects them back says that login must not touch that message.
    constexpr IdentifiantMessage ERREUR_AVANT = 11, SAISIE_AVANT = 12;
    struct Cas {
        CK_RV module;
        int classe;
        CK_RV place;
        IdentifiantMessage erreur;
        IdentifiantMessage saisie;
    };
    // login sorts the module's answer into four classes. Being already logged in counts as success
    // and is reported as CKR_OK. Only the refused codes change messages, and a locked PIN changes
    // two: the error says the code is wrong, while the next prompt becomes the blocked message. An
    // absent token is a plain failure here, not a lost session.
    const Cas cas[] = {
        {CKR_OK, LOGIN_CONNECTE, CKR_OK, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_USER_ALREADY_LOGGED_IN, LOGIN_CONNECTE, CKR_OK, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_DEVICE_ERROR, LOGIN_SESSION_PERDUE, CKR_DEVICE_ERROR, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_DEVICE_REMOVED, LOGIN_SESSION_PERDUE, CKR_DEVICE_REMOVED, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_SESSION_CLOSED, LOGIN_SESSION_PERDUE, CKR_SESSION_CLOSED, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_SESSION_HANDLE_INVALID, LOGIN_SESSION_PERDUE, CKR_SESSION_HANDLE_INVALID, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_PIN_INCORRECT, LOGIN_CODE_REFUSE, CKR_PIN_INCORRECT, MSG_TS_CODE_FAUX, SAISIE_AVANT},
        {CKR_PIN_INVALID, LOGIN_CODE_REFUSE, CKR_PIN_INVALID, MSG_TS_CODE_INVALIDE, SAISIE_AVANT},
        {CKR_PIN_LEN_RANGE, LOGIN_CODE_REFUSE, CKR_PIN_LEN_RANGE, MSG_TS_CODE_LONGUEUR_INCORRECTE, SAISIE_AVANT},
        {CKR_PIN_LOCKED, LOGIN_CODE_REFUSE, CKR_PIN_LOCKED, MSG_TS_CODE_FAUX, MSG_TS_CODE_BLOQUE},
        {CKR_PIN_EXPIRED, LOGIN_ECHEC, CKR_PIN_EXPIRED, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_GENERAL_ERROR, LOGIN_ECHEC, CKR_GENERAL_ERROR, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_TOKEN_NOT_PRESENT, LOGIN_ECHEC, CKR_TOKEN_NOT_PRESENT, ERREUR_AVANT, SAISIE_AVANT},
        {CKR_USER_ANOTHER_ALREADY_LOGGED_IN, LOGIN_ECHEC, CKR_USER_ANOTHER_ALREADY_LOGGED_IN, ERREUR_AVANT,
         SAISIE_AVANT},
    };
    ctx.idSlot = lecteurAvecCarte().slot;
    ASSERT_EQ(ouvreSession(&ctx), CKR_OK);
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << std::hex << c.module);
        effaceJournal();
        mt_injecte(MT_C_Login, 1, c.module, 0);
        ctx.msgErreurCode = ERREUR_AVANT;
        ctx.msgSaisieCode = SAISIE_AVANT;
        // A value no case expects, so that even the successful cases, whose result is zero, prove
        // that it was written.
        CK_RV place = 0x5555;
        EXPECT_EQ(login(&ctx, &place, CKU_USER, "12345"), c.classe);
        EXPECT_EQ(place, c.place);
        EXPECT_EQ(ctx.msgErreurCode, c.erreur);
        EXPECT_EQ(ctx.msgSaisieCode, c.saisie);
        std::vector<MtAppel> logins = journal(MT_C_Login);
        ASSERT_EQ(logins.size(), 1u);
        EXPECT_EQ(logins[0].session, ctx.hSession);
        EXPECT_EQ(logins[0].typeUtilisateur, static_cast<CK_USER_TYPE>(CKU_USER));
        // The five characters of the text, without its closing zero.
        EXPECT_EQ(logins[0].longueurCode, 5u);
        EXPECT_EQ(logins[0].codeNul, 0);
    }
}

// The same function against the module's real answers: a wrong PIN, the right one, the right one
// again, then the unblocking code as SO.
TEST_F(Authentification, LoginAupresDuModule) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ctx.idSlot = lc.slot;
    // PKCS#11 refuses an SO login while a read-only session is open on the token, so the last step
    // needs a read-write session.
    ctx.sessionEcriture = 1;
    ASSERT_EQ(ouvreSession(&ctx), CKR_OK);
    CK_RV place = 0;
    EXPECT_EQ(login(&ctx, &place, CKU_USER, "9999"), LOGIN_CODE_REFUSE);
    EXPECT_EQ(place, CKR_PIN_INCORRECT);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 0);
    EXPECT_EQ(login(&ctx, &place, CKU_USER, "1234"), LOGIN_CONNECTE);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
    EXPECT_EQ(login(&ctx, &place, CKU_USER, "1234"), LOGIN_CONNECTE);  // already logged in
    EXPECT_EQ(place, CKR_OK);
    // The holder must be logged out first. Otherwise the module would answer that another user is
    // already logged in, which login classes as a failure.
    ASSERT_EQ(p11->C_Logout(ctx.hSession), CKR_OK);
    // The user type is passed through: the unblocking code logs the SO in.
    EXPECT_EQ(login(&ctx, &place, CKU_SO, "12345678"), LOGIN_CONNECTE);
    // The card's login state is 0 with nobody logged in, 1 for the holder and 2 for the SO.
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 2);
    EXPECT_EQ(journal(MT_C_Login).back().typeUtilisateur, static_cast<CK_USER_TYPE>(CKU_SO));
}

// To C_Login, a null PIN means entry through the reader's own keypad. login therefore refuses a
// null text itself, with the result and message of an invalid PIN, and never makes the call.
TEST_F(Authentification, LoginSansTexteRefuseSansAppel) {
    ctx.idSlot = lecteurAvecCarte().slot;
    ASSERT_EQ(ouvreSession(&ctx), CKR_OK);
    ctx.msgErreurCode = MSG_TS_AUCUNE_ERREUR;
    CK_RV place = 0;
    EXPECT_EQ(login(&ctx, &place, CKU_USER, nullptr), LOGIN_CODE_REFUSE);
    EXPECT_EQ(place, CKR_PIN_INVALID);
    EXPECT_EQ(ctx.msgErreurCode, MSG_TS_CODE_INVALIDE);
    EXPECT_EQ(compte(MT_C_Login), 0u);
}

}  // namespace
