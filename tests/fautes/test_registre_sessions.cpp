// Sessions stay bounded: the controller remembers the sessions it opens, and
// the end of each native operation closes all of them but the newest one
// still open on each slot, so that the holder's login outlasts the operation.
#include <map>
#include <string>
#include <vector>

#include "banc_fautes.h"

namespace {

class RegistreSessions : public BancFautes {
protected:
    // Closings of the abandoned sessions seen in the journal.
    unsigned long fermetures() const { return compte(MT_C_CloseSession); }

    CK_SESSION_HANDLE ouvre(CK_SLOT_ID slot) {
        ctx.idSlot = slot;
        EXPECT_EQ(ouvreSession(&ctx), CKR_OK);
        return ctx.hSession;
    }

    bool ouverte(CK_SESSION_HANDLE h) const {
        CK_SESSION_INFO info;
        return p11->C_GetSessionInfo(h, &info) == CKR_OK;
    }
};

// The issue as a Java application meets it: a state query a second, on a
// module that allows 4 sessions at once. Without closing the abandoned
// sessions the fifth query already fails; with it, 10,000 queries, the
// assistant, the read and a last query answer as on a module without a cap,
// and the holder is still logged in at the end.
TEST_F(RegistreSessions, DixMilleEtatsSousUnPlafondDeQuatreSessions) {
    struct Pas {
        Operation op;
        int fois;
    };
    const Pas suite[] = {
        {OP_ASSISTANT, 1}, {OP_ETAT_CONNEXION, 10000}, {OP_ASSISTANT, 1}, {OP_LECTURE_OBJET, 1}, {OP_ETAT_CONNEXION, 1}};

    // Reference: no cap. The holder logs in once; nothing else prompts.
    std::vector<CK_RV> reference;
    carteDuBanc();
    objetDuBanc(banc_.carte);
    scriptCodes();
    for (const Pas& p : suite)
        for (int i = 0; i < p.fois; ++i) {
            reference.push_back(lance(p.op).rv);
            if (i % 1000 == 0) effaceJournal();
        }
    EXPECT_EQ(reference.back(), CKR_OK);

    recommence();
    carteDuBanc();
    objetDuBanc(banc_.carte);
    scriptCodes();
    mt_limiteSessions(4);
    std::vector<CK_RV> resultats;
    CK_ULONG plusDeSessions = 0;
    for (const Pas& p : suite)
        for (int i = 0; i < p.fois; ++i) {
            Issue issue = lance(p.op);
            resultats.push_back(issue.rv);
            if (p.op == OP_LECTURE_OBJET) {
                EXPECT_EQ(issue.rv, CKR_OK);
                EXPECT_EQ(std::string(issue.valeur.begin(), issue.valeur.end()), SECRET_VALEUR_OBJET);
            }
            plusDeSessions = std::max(plusDeSessions, mt_sessionsOuvertes(banc_.slot));
            if (i % 1000 == 0) effaceJournal();
        }
    EXPECT_TRUE(resultats == reference) << "results differ from those without a cap";
    EXPECT_EQ(plusDeSessions, 1u) << "more than one library session left between operations";
    EXPECT_EQ(mt_carte_etatConnexion(banc_.carte), 1);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);

    // What the registry prevents: the same queries with the sessions left open.
    recommence();
    carteDuBanc();
    mt_limiteSessions(4);
    CK_RV rv = CKR_OK;
    for (int i = 0; i < 5 && rv != CKR_SESSION_COUNT; ++i) rv = TS_etatConnexionCarte(&ctx);
    EXPECT_EQ(rv, CKR_SESSION_COUNT);
}

// Newest to oldest on each slot: the newest open one is kept, every older one
// closed; sessions already gone are forgotten without a closing.
TEST_F(RegistreSessions, LaPlusRecenteOuverteGardeeParSlot) {
    const CK_SLOT_ID a = carteDuBanc().slot;
    OptionsCarte autre("SERIE-AUTRE");
    const CK_SLOT_ID b = lecteurAvecCarte(autre).slot;
    const CK_SESSION_HANDLE a1 = ouvre(a), b1 = ouvre(b), a2 = ouvre(a), a3 = ouvre(a), b2 = ouvre(b);
    // a3 is closed behind the controller's back: a2 is the newest still open on a.
    ASSERT_EQ(p11->C_CloseSession(a3), CKR_OK);
    effaceJournal();

    fermeSessionsAbandonnees(ctx.pFonctionsP11);

    EXPECT_FALSE(ouverte(a1));
    EXPECT_TRUE(ouverte(a2));
    EXPECT_FALSE(ouverte(b1));
    EXPECT_TRUE(ouverte(b2));
    std::vector<CK_SESSION_HANDLE> fermees;
    for (const MtAppel& m : journal(MT_C_CloseSession)) fermees.push_back(m.session);
    EXPECT_EQ(fermees, (std::vector<CK_SESSION_HANDLE>{b1, a1}));  // a3 forgotten without a closing

    // Nothing more to close on a second pass.
    effaceJournal();
    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    EXPECT_EQ(fermetures(), 0u);
    EXPECT_EQ(compte(MT_C_GetSessionInfo), 2u);
}

// The procedures' own closings are taken into account: a slot's sessions
// after C_CloseAllSessions, and the session the data-object procedures close.
TEST_F(RegistreSessions, FermeturesDesProceduresOubliees) {
    carteDuBanc();
    objetDuBanc(banc_.carte);
    scriptChoix(1);
    scriptCodes();
    scriptModification();
    for (int i = 0; i < 3; ++i) lance(OP_ETAT_CONNEXION);

    effaceJournal();
    ASSERT_EQ(lance(OP_SAISIE_CODE).rv, CKR_OK);
    // The earlier sessions died with C_CloseAllSessions: the closing asks
    // about the one session opened since, and closes nothing.
    EXPECT_EQ(compte(MT_C_GetSessionInfo), 1u);
    EXPECT_EQ(fermetures(), 0u);

    effaceJournal();
    ASSERT_EQ(lance(OP_MODIFICATION_OBJET).rv, CKR_OK);
    std::vector<MtAppel> fermees = journal(MT_C_CloseSession);
    ASSERT_EQ(fermees.size(), 1u) << "the procedure's own closing only";
    EXPECT_EQ(mt_sessionsOuvertes(banc_.slot), 1u);
    EXPECT_EQ(mt_carte_etatConnexion(banc_.carte), 1);
}

// A session whose state cannot be read is neither kept nor closed; only
// sessions older than one known to be open are closed, so the login stays.
TEST_F(RegistreSessions, EtatIllisibleNiGardeNiFerme) {
    const CK_SLOT_ID a = carteDuBanc().slot;
    const CK_SESSION_HANDLE s1 = ouvre(a), s2 = ouvre(a), s3 = ouvre(a);
    mt_injecte(MT_C_GetSessionInfo, 1, CKR_DEVICE_ERROR, 0);  // s3's, asked first

    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    EXPECT_TRUE(ouverte(s3));
    EXPECT_TRUE(ouverte(s2));
    EXPECT_FALSE(ouverte(s1));

    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    EXPECT_TRUE(ouverte(s3));
    EXPECT_FALSE(ouverte(s2));
}

// A handle that names a session on another slot is not the controller's: it
// is forgotten, never closed.
TEST_F(RegistreSessions, PoigneeDUnAutreSlotOubliee) {
    const CK_SLOT_ID a = carteDuBanc().slot;
    OptionsCarte autre("SERIE-AUTRE");
    const CK_SLOT_ID b = lecteurAvecCarte(autre).slot;
    CK_SESSION_HANDLE etrangere = AUCUNE_SESSION;
    ASSERT_EQ(p11->C_OpenSession(b, CKF_SERIAL_SESSION, nullptr, nullptr, &etrangere), CKR_OK);
    noteSessionOuverte(ctx.pFonctionsP11, a, etrangere);  // as if a's session had that handle
    ouvre(a);

    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    EXPECT_TRUE(ouverte(etrangere));
    EXPECT_EQ(fermetures(), 0u);
}

// A proxy in front of a module that hands a dead session's handle out again,
// as p11-kit's proxy in front of OpenSC: each opening gets a handle of the
// proxy's own, mapped to the module's; a mapping whose module session died
// with its card stays, and the module's next session on that slot (reusing
// the handle) is named by it too.
struct ProxyReutilisant {
    CK_FUNCTION_LIST liste;
    CK_FUNCTION_LIST_PTR module = nullptr;
    struct Poignee {
        CK_SLOT_ID slot;
        CK_SESSION_HANDLE reelle;
    };
    std::map<CK_SESSION_HANDLE, Poignee> poignees;
    CK_SESSION_HANDLE derniere = 0x7000;

    bool vivante(CK_SESSION_HANDLE reelle) const {
        CK_SESSION_INFO info;
        return module->C_GetSessionInfo(reelle, &info) == CKR_OK;
    }
    CK_RV reelle(CK_SESSION_HANDLE h, CK_SESSION_HANDLE* r) const {
        const auto i = poignees.find(h);
        if (i == poignees.end()) return CKR_SESSION_HANDLE_INVALID;
        *r = i->second.reelle;
        return CKR_OK;
    }
};
ProxyReutilisant g_proxy;

CK_RV proxy_C_OpenSession(CK_SLOT_ID slot, CK_FLAGS drapeaux, CK_VOID_PTR app, CK_NOTIFY notif, CK_SESSION_HANDLE_PTR ph) {
    CK_SESSION_HANDLE reelle = 0;
    const CK_RV rv = g_proxy.module->C_OpenSession(slot, drapeaux, app, notif, &reelle);
    if (rv != CKR_OK) return rv;
    for (auto& p : g_proxy.poignees)
        if (p.second.slot == slot && !g_proxy.vivante(p.second.reelle)) p.second.reelle = reelle;
    *ph = ++g_proxy.derniere;
    g_proxy.poignees[*ph] = {slot, reelle};
    return CKR_OK;
}
CK_RV proxy_C_CloseSession(CK_SESSION_HANDLE h) {
    CK_SESSION_HANDLE r = 0;
    CK_RV rv = g_proxy.reelle(h, &r);
    if (rv == CKR_OK) rv = g_proxy.module->C_CloseSession(r);
    g_proxy.poignees.erase(h);
    return rv;
}
CK_RV proxy_C_CloseAllSessions(CK_SLOT_ID slot) {
    for (auto i = g_proxy.poignees.begin(); i != g_proxy.poignees.end();)
        i = i->second.slot == slot ? g_proxy.poignees.erase(i) : std::next(i);
    return g_proxy.module->C_CloseAllSessions(slot);
}
CK_RV proxy_C_GetSessionInfo(CK_SESSION_HANDLE h, CK_SESSION_INFO_PTR info) {
    CK_SESSION_HANDLE r = 0;
    const CK_RV rv = g_proxy.reelle(h, &r);
    return rv == CKR_OK ? g_proxy.module->C_GetSessionInfo(r, info) : rv;
}
CK_RV proxy_C_Login(CK_SESSION_HANDLE h, CK_USER_TYPE qui, CK_UTF8CHAR_PTR code, CK_ULONG longueur) {
    CK_SESSION_HANDLE r = 0;
    const CK_RV rv = g_proxy.reelle(h, &r);
    return rv == CKR_OK ? g_proxy.module->C_Login(r, qui, code, longueur) : rv;
}

// A card pulled and put back in its reader, its old session's handle then
// naming the new one (through the proxy above): the stale handle must not be
// kept for the closing pass, which would close the new session as an older
// one and log the holder out. Both ways the controller learns of the pull:
// the removal procedure seeing the slot empty, and a listing showing the
// slot without its token (the card pulled between two operations, the next
// one asking it back).
TEST_F(RegistreSessions, PoigneeMorteNommantLaSessionSuivanteOubliee) {
    for (bool entreOperations : {false, true}) {
        SCOPED_TRACE(entreOperations ? "pull between operations, seen by a listing"
                                     : "pull seen by the removal procedure");
        recommence();
        const LecteurEtCarte lc = carteDuBanc();
        g_proxy = ProxyReutilisant{};
        g_proxy.liste = *ctx.pFonctionsP11;
        g_proxy.module = ctx.pFonctionsP11;
        g_proxy.liste.C_OpenSession = proxy_C_OpenSession;
        g_proxy.liste.C_CloseSession = proxy_C_CloseSession;
        g_proxy.liste.C_CloseAllSessions = proxy_C_CloseAllSessions;
        g_proxy.liste.C_GetSessionInfo = proxy_C_GetSessionInfo;
        g_proxy.liste.C_Login = proxy_C_Login;
        ctx.pFonctionsP11 = &g_proxy.liste;
        scriptCodes();

        // An earlier operation's login, its session kept by the closing pass.
        ASSERT_EQ(lance(OP_ASSISTANT).rv, CKR_OK);
        ASSERT_EQ(mt_carte_etatConnexion(lc.carte), 1);
        if (entreOperations) {
            // The assistant finds no card, asks for it, and the holder puts
            // it back in its reader.
            mt_retireCarte(lc.carte);
            scriptLecteurEtCarte();
            ASSERT_EQ(lance(OP_ASSISTANT).rv, CKR_OK);
            ASSERT_EQ(appelsDe(RAPPEL_INTRO_CARTE).size(), 1u);
        } else {
            scriptActions();
            ASSERT_EQ(lance(OP_RETRAIT_CARTE).rv, CKR_OK);
        }
        EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1) << "the holder's login ended by the closing pass";
        EXPECT_EQ(mt_sessionsOuvertes(lc.slot), 1u);
        EXPECT_EQ(lance(OP_ETAT_CONNEXION).rv, CKR_OK);
        ctx.pFonctionsP11 = g_proxy.module;
    }
}

// A second connecte binds another list: the sessions remembered for the first
// are forgotten, not closed through the wrong list.
TEST_F(RegistreSessions, AutreListeOublieSansFermer) {
    const CK_SLOT_ID a = carteDuBanc().slot;
    const CK_SESSION_HANDLE s1 = ouvre(a), s2 = ouvre(a);
    // The module's own list stands for the second module's.
    CK_FUNCTION_LIST_PTR autre = p11;
    ASSERT_NE(autre, ctx.pFonctionsP11);
    effaceJournal();

    fermeSessionsAbandonnees(autre);
    EXPECT_EQ(mt_journal_taille(), 0u) << "no call through the other list";
    // Back to the first list: nothing of it is remembered any more.
    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    EXPECT_EQ(mt_journal_taille(), 0u);
    EXPECT_TRUE(ouverte(s1));
    EXPECT_TRUE(ouverte(s2));
}

// The registry grows past its own room on the native heap; a session that
// finds no room is not remembered, and nothing else changes.
TEST_F(RegistreSessions, SansPlacePourGrandirLaSessionNEstPasRetenue) {
    const CK_SLOT_ID a = carteDuBanc().slot;
    struct Cas {
        bool memoire;
        CK_ULONG restantes;  // sessions left open after the closing
    };
    // 40 sessions; without memory past the 32 the registry holds itself, the
    // 8 last are not remembered and stay open beside the newest remembered.
    // (Without memory first: once grown, the registry keeps its room.)
    for (const Cas& c : {Cas{false, 9}, Cas{true, 1}}) {
        SCOPED_TRACE(c.memoire ? "memory" : "no memory");
        recommence();
        carteDuBanc();
        if (!c.memoire) echoueAllocation(1, true);
        for (int i = 0; i < 40; ++i) ouvre(a);
        echoueAllocation(0);
        fermeSessionsAbandonnees(ctx.pFonctionsP11);
        EXPECT_EQ(mt_sessionsOuvertes(a), c.restantes);
    }
}

// Sessions on hundreds of slots, as after the holder's card has been in every
// reader of a large module: an older and a newer session on each slot, the
// older ones opened first. The pass keeps every newer one and closes every
// older one, with few slots as with more than its table of kept slots holds
// (512; beyond, it walks the sessions it keeps). Last of the file: the
// registry grows to hold them and keeps that room, which the test above must
// not find.
TEST_F(RegistreSessions, CentsDeSlotsLaPlusRecenteGardeeSurChacun) {
    fermeSessionsAbandonnees(ctx.pFonctionsP11);
    std::vector<std::string> series;
    series.reserve(700);
    for (size_t nombre : {size_t{100}, size_t{600}}) {
        SCOPED_TRACE(nombre);
        std::vector<CK_SLOT_ID> slots;
        for (size_t i = 0; i < nombre; ++i) {
            series.push_back("SERIE-" + std::to_string(series.size()));
            OptionsCarte carte(series.back().c_str());
            slots.push_back(lecteurAvecCarte(carte).slot);
        }
        std::vector<CK_SESSION_HANDLE> anciennes;
        std::vector<CK_SESSION_HANDLE> recentes;
        for (CK_SLOT_ID slot : slots) anciennes.push_back(ouvre(slot));
        for (CK_SLOT_ID slot : slots) recentes.push_back(ouvre(slot));
        effaceJournal();

        fermeSessionsAbandonnees(ctx.pFonctionsP11);

        EXPECT_EQ(fermetures(), nombre);
        size_t anciennesOuvertes = 0;
        size_t recentesFermees = 0;
        for (size_t i = 0; i < nombre; ++i) {
            anciennesOuvertes += ouverte(anciennes[i]) ? 1 : 0;
            recentesFermees += ouverte(recentes[i]) ? 0 : 1;
        }
        EXPECT_EQ(anciennesOuvertes, 0u);
        EXPECT_EQ(recentesFermees, 0u);
        // Nothing more to close on a second pass.
        effaceJournal();
        fermeSessionsAbandonnees(ctx.pFonctionsP11);
        EXPECT_EQ(fermetures(), 0u);
    }
}

}  // namespace
