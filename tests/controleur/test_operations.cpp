// The runner of the card operations: its guard across threads, its checks,
// and the check of a function list at binding.
#include <cstring>
#include <thread>

#include "fixture_controleur.h"

namespace {

class Operations : public ControleurTest {
protected:
    CK_FUNCTION_LIST_PTR liste_ = nullptr;
    ContexteTS* contexte_ = nullptr;
    int avant_ = 0;

    static void compte(void* compteur) { ++*static_cast<int*>(compteur); }

    // The frame of the native layer, with this fixture's module and prompts;
    // both hooks count their calls.
    CadreOperation cadre() {
        liste_ = ctx.pFonctionsP11;
        contexte_ = &ctx;
        return CadreOperation{&liste_, &contexte_, &RAPPELS_SCRIPTES, compte, compte, &avant_};
    }
};

// The runner's refusals call nothing: no hook, no module, no prompt, and the
// context stays as it was.
TEST_F(Operations, RefusSansRienAppeler) {
    struct Cas {
        const char* nom;
        bool sansListe;
        bool sansContexte;
        bool gardePrise;
        CK_RV attendu;
    };
    const Cas cas[] = {
        {"no function list", true, false, false, CKR_TS_FONCTIONS_P11_ABSENTES},
        {"no context", false, true, false, CKR_HOST_MEMORY},
        {"another native method running", false, false, true, CKR_TS_OPERATION_EN_COURS},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        CadreOperation cadreOperation = cadre();
        if (c.sansListe) liste_ = nullptr;
        if (c.sansContexte) contexte_ = nullptr;
        ContexteTS avant;
        std::memcpy(&avant, &ctx, sizeof avant);
        for (unsigned i = 0; i < NB_OPERATIONS; ++i) {
            const OperationCarte op = static_cast<OperationCarte>(i);
            ValeurOperation valeur = {reinterpret_cast<CK_BYTE*>(&avant), 1};
            CK_RV rv = CKR_OK;
            if (c.gardePrise) {
                GardeOperation autreMethode;
                ASSERT_TRUE(autreMethode.prise());
                rv = executeOperation(op, cadreOperation, &valeur);
            } else {
                rv = executeOperation(op, cadreOperation, &valeur);
            }
            EXPECT_EQ(rv, c.attendu) << descriptionOperation(op).nom;
            EXPECT_EQ(valeur.octets, nullptr);
            EXPECT_EQ(valeur.longueur, 0u);
        }
        EXPECT_EQ(avant_, 0) << "a hook ran";
        EXPECT_EQ(mt_journal_taille(), 0u);
        EXPECT_TRUE(appels.empty());
        EXPECT_EQ(std::memcmp(&avant, &ctx, sizeof avant), 0) << "the context changed";
    }
}

// One flag for the whole process: held on one thread, it refuses every other
// thread at once, and is free again once released.
TEST_F(Operations, GardeEntreFils) {
    auto prendAilleurs = [] {
        bool prise = true;
        std::thread fil([&prise] { prise = GardeOperation().prise(); });
        fil.join();
        return prise;
    };
    {
        GardeOperation garde;
        ASSERT_TRUE(garde.prise());
        EXPECT_FALSE(prendAilleurs());
        EXPECT_FALSE(GardeOperation().prise()) << "nor on the same thread";
    }
    EXPECT_TRUE(prendAilleurs());
}

// A flow sitting in a prompt while another thread runs an operation: that one
// is refused at once and calls nothing; the flow ends as it would have.
TEST_F(Operations, UneOperationPendantUneInviteSurUnAutreFil) {
    const LecteurEtCarte lc = lecteurAvecCarte();
    const CadreOperation cadreOperation = cadre();
    CK_RV refusee = CKR_OK;
    unsigned long appelsModule = 0;
    repondCode(0, "1234", [&] {
        appelsModule = mt_journal_taille();
        std::thread fil([&] { refusee = executeOperation(OP_ETAT_CONNEXION, cadreOperation, nullptr); });
        fil.join();
        EXPECT_EQ(mt_journal_taille(), appelsModule) << "the refused operation called the module";
    });
    EXPECT_EQ(executeOperation(OP_ASSISTANT, cadreOperation, nullptr), CKR_OK);
    EXPECT_EQ(refusee, CKR_TS_OPERATION_EN_COURS);
    EXPECT_EQ(mt_carte_etatConnexion(lc.carte), 1);
    EXPECT_EQ(avant_, 2) << "the flow runs between its two hooks";
    // Released on the way out: the next operation runs.
    EXPECT_EQ(executeOperation(OP_ETAT_CONNEXION, cadreOperation, nullptr), CKR_OK);
}

// A list is usable only with every entry the library calls; the others may be missing.
TEST_F(Operations, ListeUtilisableAvecChaqueEntreeAppelee) {
    EXPECT_TRUE(listeFonctionsUtilisable(p11));
    EXPECT_FALSE(listeFonctionsUtilisable(nullptr));
    struct Cas {
        const char* nom;
        void (*retire)(CK_FUNCTION_LIST&);
        bool utilisable;
    };
#define CAS(entree, utilisable) {#entree, [](CK_FUNCTION_LIST& l) { l.entree = nullptr; }, utilisable}
    const Cas cas[] = {
        CAS(C_Initialize, false),       CAS(C_GetSlotList, false),     CAS(C_GetSlotInfo, false),
        CAS(C_GetTokenInfo, false),     CAS(C_OpenSession, false),     CAS(C_CloseSession, false),
        CAS(C_CloseAllSessions, false), CAS(C_GetSessionInfo, false),  CAS(C_Login, false),
        CAS(C_Logout, false),           CAS(C_InitPIN, false),         CAS(C_FindObjectsInit, false),
        CAS(C_FindObjects, false),      CAS(C_FindObjectsFinal, false), CAS(C_GetAttributeValue, false),
        CAS(C_SetAttributeValue, false), CAS(C_Finalize, true),        CAS(C_SetPIN, true),
        CAS(C_Encrypt, true),
    };
#undef CAS
    for (const Cas& c : cas) {
        CK_FUNCTION_LIST liste = *p11;
        c.retire(liste);
        EXPECT_EQ(listeFonctionsUtilisable(&liste), c.utilisable) << c.nom;
    }
}

}  // namespace
