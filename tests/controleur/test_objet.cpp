// The application data object "KOR_DATA": search, read, rewrite with a
// read-back check, session closed on every end.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fixture_controleur.h"

namespace {

using Octets = std::vector<CK_BYTE>;

Octets octets(const std::string& s) { return Octets(s.begin(), s.end()); }

// ---- Misbehaving variants of the module's functions, swapped into a copy
// of its function list ----
CK_FUNCTION_LIST g_listeVariante;
CK_FUNCTION_LIST_PTR g_listeOrigine = nullptr;
bool g_ecritureFaite = false;

CK_RV C_SetAttributeValue__note(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t, CK_ULONG n) {
    CK_RV rv = g_listeOrigine->C_SetAttributeValue(h, o, t, n);
    if (rv == CKR_OK) g_ecritureFaite = true;
    return rv;
}

// After a write, the value reads back one byte short: a write that lost data.
CK_RV C_GetAttributeValue__tronqueApresEcriture(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o, CK_ATTRIBUTE_PTR t,
                                                 CK_ULONG n) {
    if (!g_ecritureFaite || n != 1 || t[0].type != CKA_VALUE) return g_listeOrigine->C_GetAttributeValue(h, o, t, n);
    CK_ATTRIBUTE reel = {CKA_VALUE, nullptr, 0};
    CK_RV rv = g_listeOrigine->C_GetAttributeValue(h, o, &reel, 1);
    if (rv != CKR_OK) return rv;
    Octets valeur(reel.ulValueLen + 1);
    reel.pValue = valeur.data();
    rv = g_listeOrigine->C_GetAttributeValue(h, o, &reel, 1);
    if (rv != CKR_OK) return rv;
    CK_ULONG longueur = reel.ulValueLen > 0 ? reel.ulValueLen - 1 : 0;
    if (t[0].pValue != nullptr) {
        if (t[0].ulValueLen < longueur) {
            t[0].ulValueLen = CK_UNAVAILABLE_INFORMATION;
            return CKR_BUFFER_TOO_SMALL;
        }
        std::memcpy(t[0].pValue, valeur.data(), longueur);
    }
    t[0].ulValueLen = longueur;
    return CKR_OK;
}

// Finds what the module finds, but hands back handle 0 for each.
CK_RV C_FindObjects__poigneeNulle(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR objets, CK_ULONG max, CK_ULONG_PTR pNb) {
    CK_RV rv = g_listeOrigine->C_FindObjects(h, objets, max, pNb);
    if (rv == CKR_OK)
        for (CK_ULONG i = 0; i < *pNb; ++i) objets[i] = 0;
    return rv;
}

// The first search pulls the card out of its reader and reports it gone.
int g_carteARetirer = 0;
CK_RV C_FindObjects__retireLaCarte(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE_PTR objets, CK_ULONG max, CK_ULONG_PTR pNb) {
    if (g_carteARetirer == 0) return g_listeOrigine->C_FindObjects(h, objets, max, pNb);
    mt_retireCarte(g_carteARetirer);
    g_carteARetirer = 0;
    return CKR_DEVICE_REMOVED;
}

enum Procedure { LECTURE, MODIFICATION };

class ObjetTest : public ControleurTest {
protected:
    void SetUp() override {
        ControleurTest::SetUp();
        prepare(OP_LECTURE_OBJET);
        modele = {CKA_VALUE, nullptr, 0};
        nbAttributs = 1;
        g_ecritureFaite = false;
    }
    void TearDown() override {
        // The value buffer belongs to the caller, as it does to the native layer.
        libereNatif(modele.pValue);
        modele.pValue = nullptr;
        ControleurTest::TearDown();
    }

    // The procedure prepared as its native operation, then run.
    CK_RV lance(Procedure p) {
        prepare(p == LECTURE ? OP_LECTURE_OBJET : OP_MODIFICATION_OBJET);
        return execute(p);
    }
    // Run as the context stands (a test's own prompt in a slot).
    CK_RV execute(Procedure p) {
        return p == LECTURE ? TS_lectureObjetDonneesApplicatives(&ctx, &modele, &nbAttributs)
                            : TS_modificationObjetDonneesApplicatives(&ctx, &modele, &nbAttributs);
    }

    // A card whose holder logged in from an earlier operation's session, so
    // that the assistant prompts nothing.
    LecteurEtCarte carteConnectee() {
        LecteurEtCarte lc = lecteurAvecCarte();
        sessionConnectee(lc.slot);
        effaceJournal();
        return lc;
    }

    CK_OBJECT_HANDLE ajouteObjet(int carte, const std::string& valeur, bool modifiable = true, bool prive = true,
                                 const char* label = "KOR_DATA", bool surJeton = true) {
        CK_OBJECT_HANDLE h = mt_carte_ajouteObjet(carte, label, reinterpret_cast<const CK_BYTE*>(valeur.data()),
                                                  static_cast<CK_ULONG>(valeur.size()), modifiable, surJeton, prive);
        EXPECT_NE(h, 0u);
        return h;
    }

    Octets valeurModele() const {
        if (modele.pValue == nullptr) return {};
        const CK_BYTE* p = static_cast<const CK_BYTE*>(modele.pValue);
        return Octets(p, p + modele.ulValueLen);
    }

    Octets valeurObjet(CK_OBJECT_HANDLE h) const {
        CK_BYTE buf[256];
        CK_ULONG longueur = sizeof buf;
        EXPECT_EQ(mt_objet_valeur(h, buf, &longueur), 0);
        return Octets(buf, buf + longueur);
    }

    // The procedure ended by closing the session it worked on.
    void verifieSessionFermee(CK_SESSION_HANDLE attendue) const {
        std::vector<MtAppel> fermetures = journal(MT_C_CloseSession);
        ASSERT_FALSE(fermetures.empty());
        EXPECT_EQ(fermetures.back().session, attendue);
        std::vector<MtAppel> j = journal();
        EXPECT_EQ(j.back().fonction, MT_C_CloseSession);
    }

    void utiliseVariante() {
        g_listeOrigine = p11;
        g_listeVariante = *p11;
        ctx.pFonctionsP11 = &g_listeVariante;
    }

    CK_ATTRIBUTE modele{};
    CK_ULONG nbAttributs = 1;
};

TEST_F(ObjetTest, LectureApresSaisieDuCode) {
    LecteurEtCarte lc = lecteurAvecCarte();
    ajouteObjet(lc.carte, "valeur applicative");
    repondCode(0, "1234");

    EXPECT_EQ(lance(LECTURE), CKR_OK);

    EXPECT_EQ(valeurModele(), octets("valeur applicative"));
    EXPECT_EQ(compte(MT_C_Login), 1u);
    MtAppel init = journal(MT_C_FindObjectsInit).at(0);
    EXPECT_EQ(init.session, journal(MT_C_Login).at(0).session);
    ASSERT_EQ(init.nbAttributs, 3u);
    EXPECT_EQ(init.attributs[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_CLASS));
    EXPECT_EQ(init.attributs[0].longueur, sizeof(CK_OBJECT_CLASS));
    CK_OBJECT_CLASS classe;
    std::memcpy(&classe, init.attributs[0].valeur, sizeof classe);
    EXPECT_EQ(classe, static_cast<CK_OBJECT_CLASS>(CKO_DATA));
    EXPECT_EQ(init.attributs[1].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_TOKEN));
    EXPECT_EQ(init.attributs[1].longueur, 1u);
    EXPECT_EQ(init.attributs[1].valeur[0], CK_TRUE);
    EXPECT_EQ(init.attributs[2].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_LABEL));
    EXPECT_EQ(init.attributs[2].longueur, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(init.attributs[2].valeur), 8), "KOR_DATA");

    // Length first, then the value into a buffer of that length.
    std::vector<MtAppel> lectures = journal(MT_C_GetAttributeValue);
    ASSERT_EQ(lectures.size(), 2u);
    EXPECT_EQ(lectures[0].attributs[0].valeurNulle, 1);
    EXPECT_EQ(lectures[1].attributs[0].valeurNulle, 0);
    EXPECT_EQ(lectures[1].attributs[0].longueur, 18u);
    verifieSessionFermee(init.session);
}

// Batches of two: the handle used is the last one the module returns, and
// the search is finalised once something was found.
TEST_F(ObjetTest, LotsDeRecherche) {
    struct Cas {
        int nbObjets;
        std::vector<CK_ULONG> lots;
    };
    const Cas cas[] = {{1, {1}}, {2, {2, 0}}, {3, {2, 1}}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(testing::Message() << c.nbObjets << " objects");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        // Objects the template must not match.
        ajouteObjet(lc.carte, "autre", true, true, "AUTRE");
        ajouteObjet(lc.carte, "de session", true, true, "KOR_DATA", false);
        CK_OBJECT_HANDLE dernier = 0;
        for (int i = 0; i < c.nbObjets; ++i) dernier = ajouteObjet(lc.carte, "objet " + std::to_string(i));

        EXPECT_EQ(lance(LECTURE), CKR_OK);

        std::vector<CK_ULONG> lots;
        for (const MtAppel& a : journal(MT_C_FindObjects)) {
            EXPECT_EQ(a.compte, 2u);
            lots.push_back(a.compteRendu);
        }
        EXPECT_EQ(lots, c.lots);
        EXPECT_EQ(compte(MT_C_FindObjectsFinal), 1u);
        EXPECT_EQ(ctx.hObjetDonnees, dernier);
        EXPECT_EQ(valeurModele(), octets("objet " + std::to_string(c.nbObjets - 1)));
    }
}

// A module whose search never runs dry: the search stops after a bounded
// number of batches, on the last handle given, and is ended with
// C_FindObjectsFinal; both procedures then go on as usual.
TEST_F(ObjetTest, RechercheSansFinBornee) {
    for (Procedure p : {LECTURE, MODIFICATION}) {
        SCOPED_TRACE(p == LECTURE ? "read" : "modification");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "valeur");
        mt_rechercheSansFin(1);
        if (p == MODIFICATION) repondModification(0, octets("nouvelle"));

        EXPECT_EQ(lance(p), CKR_OK);

        std::vector<MtAppel> lots = journal(MT_C_FindObjects);
        EXPECT_EQ(lots.size(), static_cast<size_t>(NB_MAX_LOTS_RECHERCHE));
        for (const MtAppel& a : lots) EXPECT_EQ(a.compteRendu, 2u);
        std::vector<MtAppel> fins = journal(MT_C_FindObjectsFinal);
        ASSERT_EQ(fins.size(), 1u);
        EXPECT_EQ(fins[0].session, lots.back().session);
        EXPECT_EQ(ctx.hObjetDonnees, h);
        EXPECT_EQ(valeurModele(), octets(p == LECTURE ? "valeur" : "nouvelle"));
        verifieSessionFermee(fins[0].session);
    }
}

TEST_F(ObjetTest, AucunObjet) {
    for (Procedure p : {LECTURE, MODIFICATION}) {
        SCOPED_TRACE(p == LECTURE ? "read" : "modification");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        ajouteObjet(lc.carte, "autre", true, true, "AUTRE");

        EXPECT_EQ(lance(p), CKR_TS_OBJET_INTROUVABLE);
        EXPECT_EQ(compte(MT_C_FindObjectsFinal), 0u);
        EXPECT_EQ(compte(MT_C_GetAttributeValue), 0u);
        verifieSessionFermee(journal(MT_C_FindObjectsInit).at(0).session);
    }
}

TEST_F(ObjetTest, ObjetTrouveAvecPoigneeNulle) {
    struct Cas {
        Procedure p;
        CK_RV attendu;
    };
    for (const Cas& c : {Cas{LECTURE, CKR_TS_OBJET_INTROUVABLE}, Cas{MODIFICATION, CKR_TS_OBJET_INVALIDE}}) {
        SCOPED_TRACE(c.p == LECTURE ? "read" : "modification");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        ajouteObjet(lc.carte, "valeur");
        utiliseVariante();
        g_listeVariante.C_FindObjects = C_FindObjects__poigneeNulle;

        EXPECT_EQ(lance(c.p), c.attendu);
        EXPECT_EQ(compte(MT_C_FindObjectsFinal), 1u);
        EXPECT_EQ(compte(MT_C_GetAttributeValue), 0u);
        verifieSessionFermee(journal(MT_C_FindObjectsInit).at(0).session);
    }
}

// A token that needs no login is read without one, but never written.
TEST_F(ObjetTest, JetonSansConnexionExigee) {
    OptionsCarte options;
    options.connexionExigee = false;
    LecteurEtCarte lc = lecteurAvecCarte(options);
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "publique", true, false);

    EXPECT_EQ(lance(LECTURE), CKR_OK);
    EXPECT_EQ(valeurModele(), octets("publique"));
    EXPECT_EQ(compte(MT_C_Login), 0u);

    effaceJournal();
    EXPECT_EQ(lance(MODIFICATION), CKR_TS_AUTHENTIFICATION_NON_REQUISE);
    EXPECT_EQ(compte(MT_C_SetAttributeValue), 0u);
    EXPECT_EQ(compte(MT_C_FindObjectsInit), 0u);
    EXPECT_EQ(journal().back().fonction, MT_C_CloseSession);

    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(valeurObjet(h), octets("publique"));
}

TEST_F(ObjetTest, ObjetNonModifiable) {
    LecteurEtCarte lc = carteConnectee();
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "figee", false);

    EXPECT_EQ(lance(MODIFICATION), CKR_TS_OBJET_NON_MODIFIABLE);
    EXPECT_TRUE(appels.empty());
    EXPECT_EQ(compte(MT_C_SetAttributeValue), 0u);
    EXPECT_EQ(valeurObjet(h), octets("figee"));
    verifieSessionFermee(journal(MT_C_FindObjectsInit).at(0).session);
}

// The holder sees the current value and writes a new one; the value read
// back after the write is what the template holds at the end.
TEST_F(ObjetTest, NouvellesValeurs) {
    struct Cas {
        const char* nom;
        std::string ancienne;
        std::optional<Octets> nouvelle;
    };
    const Cas cas[] = {
        {"longer", "ABC", octets("ABCDEFGHIJKLMNOP")},
        {"shorter", "ABCDEFGHIJ", octets("XY")},
        {"empty", "ABC", Octets{}},
        {"none", "ABC", std::nullopt},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        recommence();
        LecteurEtCarte lc = lecteurAvecCarte();
        CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, c.ancienne);
        repondCode(0, "1234");
        repondModification(0, c.nouvelle);
        Octets attendue = c.nouvelle.value_or(Octets{});

        EXPECT_EQ(lance(MODIFICATION), CKR_OK);

        AppelRappel invite = appelsDe(RAPPEL_MODIFICATION_OBJET).at(0);
        EXPECT_EQ(invite.valeurCourante, octets(c.ancienne));
        EXPECT_EQ(valeurObjet(h), attendue);
        EXPECT_NE(modele.pValue, nullptr);
        EXPECT_EQ(modele.ulValueLen, attendue.size());
        EXPECT_EQ(valeurModele(), attendue);

        MtAppel ecriture = journal(MT_C_SetAttributeValue).at(0);
        EXPECT_EQ(ecriture.attributs[0].type, static_cast<CK_ATTRIBUTE_TYPE>(CKA_VALUE));
        EXPECT_EQ(ecriture.attributs[0].longueur, attendue.size());
        EXPECT_EQ(ecriture.attributs[0].valeurNulle, c.nouvelle ? 0 : 1);
        EXPECT_EQ(journal(MT_C_OpenSession).back().drapeaux, CKF_SERIAL_SESSION | CKF_RW_SESSION);
        // The read back asks for the length afresh.
        std::vector<MtAppel> lectures = journal(MT_C_GetAttributeValue);
        ASSERT_GE(lectures.size(), 2u);
        EXPECT_EQ(lectures[lectures.size() - 2].attributs[0].valeurNulle, 1);
        for (const BlocRemis& b : blocs) EXPECT_TRUE(b.libere);
        verifieSessionFermee(ecriture.session);
    }
}

// A value that does not read back as written, longer, shorter or different,
// is a failed write.
TEST_F(ObjetTest, RelectureDifferente) {
    struct Cas {
        const char* nom;
        int alteration;  // mt_objet_alterationEcriture, or -1: reads back one byte short
    };
    const Cas cas[] = {{"first byte flipped", 1}, {"one byte more", 2}, {"one byte less", -1}};
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        recommence();
        LecteurEtCarte lc = carteConnectee();
        CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "ancienne");
        if (c.alteration >= 0) {
            ASSERT_EQ(mt_objet_alterationEcriture(h, c.alteration), 0);
        } else {
            utiliseVariante();
            g_listeVariante.C_SetAttributeValue = C_SetAttributeValue__note;
            g_listeVariante.C_GetAttributeValue = C_GetAttributeValue__tronqueApresEcriture;
        }
        repondModification(0, octets("nouvelle"));

        EXPECT_EQ(lance(MODIFICATION), CKR_DATA_INVALID);
        EXPECT_EQ(compte(MT_C_SetAttributeValue), 1u);
        EXPECT_EQ(appelsDe(RAPPEL_MODIFICATION_OBJET).size(), 1u);
        verifieSessionFermee(journal(MT_C_SetAttributeValue).at(0).session);
    }
}

// A device lost while the value is read: the whole read again, assistant
// included, on a fresh session; the buffer of the failed read is released
// before the new one is allocated.
TEST_F(ObjetTest, PeripheriqueRetirePendantLaLecture) {
    LecteurEtCarte lc = carteConnectee();
    ajouteObjet(lc.carte, "valeur");
    mt_injecte(MT_C_GetAttributeValue, 2, CKR_DEVICE_REMOVED, 0);
    unsigned long allocationsAvant = allocations();
    unsigned long liberationsAvant = liberations();

    EXPECT_EQ(lance(LECTURE), CKR_OK);

    // Only the buffer now in the template is still held.
    EXPECT_EQ(allocations() - allocationsAvant, liberations() - liberationsAvant + 1);

    EXPECT_EQ(valeurModele(), octets("valeur"));
    EXPECT_EQ(compte(MT_C_GetSessionInfo), 2u);
    EXPECT_EQ(compte(MT_C_FindObjectsInit), 2u);
    EXPECT_EQ(compte(MT_C_GetAttributeValue), 4u);
    std::vector<MtAppel> ouvertures = journal(MT_C_OpenSession);
    ASSERT_EQ(ouvertures.size(), 2u);
    EXPECT_NE(ouvertures[0].session, ouvertures[1].session);
    // Only the last session is closed; the first is left to the module.
    ASSERT_EQ(compte(MT_C_CloseSession), 1u);
    verifieSessionFermee(ouvertures[1].session);
    EXPECT_TRUE(appels.empty());
}

// The card pulled out during the search: the assistant asks for it again,
// then for the PIN, since pulling the card ended the login.
TEST_F(ObjetTest, CarteRetireePendantLaRecherche) {
    LecteurEtCarte lc = carteConnectee();
    ajouteObjet(lc.carte, "valeur");
    utiliseVariante();
    g_carteARetirer = lc.carte;
    g_listeVariante.C_FindObjects = C_FindObjects__retireLaCarte;
    repondCarte(0, [&] { mt_insereCarte(lc.carte, lc.slot); });
    repondCode(0, "1234");

    EXPECT_EQ(lance(LECTURE), CKR_OK);

    EXPECT_EQ(valeurModele(), octets("valeur"));
    EXPECT_EQ(appelsDe(RAPPEL_INTRO_CARTE).size(), 1u);
    EXPECT_EQ(appelsDe(RAPPEL_CODE_PORTEUR).size(), 1u);
    EXPECT_EQ(compte(MT_C_FindObjectsInit), 2u);
}

TEST_F(ObjetTest, SessionFermeeMemeSansSessionOuverte) {
    for (Procedure p : {LECTURE, MODIFICATION}) {
        SCOPED_TRACE(p == LECTURE ? "read" : "modification");
        recommence();
        brancheLecteur();
        repondCarte(-1);

        EXPECT_EQ(lance(p), CKR_TS_ANNULATION_PORTEUR);
        ASSERT_EQ(compte(MT_C_CloseSession), 1u);
        EXPECT_EQ(journal(MT_C_CloseSession).at(0).session, AUCUNE_SESSION);
    }
}

TEST_F(ObjetTest, PasDeMemoirePourLaValeur) {
    LecteurEtCarte lc = carteConnectee();
    ajouteObjet(lc.carte, "valeur");
    // The value buffer is the read's last allocation: count them once.
    unsigned long avant = allocations();
    ASSERT_EQ(lance(LECTURE), CKR_OK);
    unsigned long parLecture = allocations() - avant;
    ASSERT_GE(parLecture, 1u);
    libereNatif(modele.pValue);
    modele = {CKA_VALUE, nullptr, 0};
    effaceJournal();

    echoueAllocation(parLecture);
    EXPECT_EQ(lance(LECTURE), CKR_HOST_MEMORY);

    EXPECT_EQ(modele.pValue, nullptr);
    EXPECT_EQ(compte(MT_C_GetAttributeValue), 1u);  // no second call
    EXPECT_EQ(journal().back().fonction, MT_C_CloseSession);
}

TEST_F(ObjetTest, ValeurVide) {
    LecteurEtCarte lc = carteConnectee();
    ajouteObjet(lc.carte, "");

    EXPECT_EQ(lance(LECTURE), CKR_OK);
    // An empty value, not a missing one.
    EXPECT_NE(modele.pValue, nullptr);
    EXPECT_EQ(modele.ulValueLen, 0u);
}

// A prompt that hands over no buffer but a length: no bytes exist, so an
// empty value is written.
int modificationSansTampon(const CK_BYTE*, CK_ULONG, CK_BYTE** ppNouvelleValeur, CK_ULONG* pLongueur) {
    *ppNouvelleValeur = nullptr;
    *pLongueur = 5;
    return 0;
}

TEST_F(ObjetTest, ValeurNulleAvecLongueur) {
    LecteurEtCarte lc = carteConnectee();
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "ancienne");
    prepare(OP_MODIFICATION_OBJET);
    ctx.pfDemandeModificationObjet = modificationSansTampon;

    EXPECT_EQ(execute(MODIFICATION), CKR_OK);

    MtAppel ecriture = journal(MT_C_SetAttributeValue).at(0);
    EXPECT_EQ(ecriture.attributs[0].valeurNulle, 1);
    EXPECT_EQ(ecriture.attributs[0].longueur, 0u);
    EXPECT_EQ(valeurObjet(h), Octets{});
    EXPECT_EQ(modele.ulValueLen, 0u);
}

TEST_F(ObjetTest, ModificationAbandonnee) {
    LecteurEtCarte lc = carteConnectee();
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "ancienne");
    repondModification(-1, octets("nouvelle"));

    EXPECT_EQ(lance(MODIFICATION), CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ(compte(MT_C_SetAttributeValue), 0u);
    EXPECT_EQ(valeurObjet(h), octets("ancienne"));
    ASSERT_EQ(blocs.size(), 1u);
    EXPECT_TRUE(blocs[0].libere);
    verifieSessionFermee(journal(MT_C_FindObjectsInit).at(0).session);
}

TEST_F(ObjetTest, EcritureRefuseeParLeModule) {
    LecteurEtCarte lc = carteConnectee();
    ajouteObjet(lc.carte, "ancienne");
    repondModification(0, octets("nouvelle"));
    mt_injecte(MT_C_SetAttributeValue, 1, CKR_ATTRIBUTE_READ_ONLY, 0);

    EXPECT_EQ(lance(MODIFICATION), CKR_ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(appelsDe(RAPPEL_MODIFICATION_OBJET).size(), 1u);
}

// A lost session restarts the procedure; when nothing prompts on the way the
// restarts are bounded and the module's answer ends it.
TEST_F(ObjetTest, ReprisesSansSaisieBornees) {
    for (Procedure p : {LECTURE, MODIFICATION}) {
        SCOPED_TRACE(p == LECTURE ? "read" : "modification");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        ajouteObjet(lc.carte, "valeur");
        mt_injecte(MT_C_FindObjectsInit, 1, CKR_DEVICE_ERROR, 1);

        EXPECT_EQ(lance(p), CKR_DEVICE_ERROR);
        EXPECT_EQ(compte(MT_C_FindObjectsInit), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
        EXPECT_TRUE(appels.empty());
        EXPECT_EQ(journal().back().fonction, MT_C_CloseSession);
    }
}

// A session answer the assistant itself ends with is the procedure's end:
// only the card calls made after it restart the procedure.
TEST_F(ObjetTest, EchecDeLAssistantSansReprise) {
    for (Procedure p : {LECTURE, MODIFICATION}) {
        SCOPED_TRACE(p == LECTURE ? "read" : "modification");
        recommence();
        LecteurEtCarte lc = carteConnectee();
        ajouteObjet(lc.carte, "valeur");
        mt_injecte(MT_C_GetSessionInfo, 1, CKR_SESSION_CLOSED, 1);

        EXPECT_EQ(lance(p), CKR_SESSION_CLOSED);
        // One run of the assistant, with its own bound.
        EXPECT_EQ(compte(MT_C_GetSessionInfo), static_cast<unsigned long>(NB_MAX_REPRISES) + 1);
        EXPECT_EQ(compte(MT_C_FindObjectsInit), 0u);
        EXPECT_EQ(compte(MT_C_CloseSession), 1u);
    }
}

// Restarts that pass through the value prompt are the holder's to end; each
// new value is released before the next prompt.
TEST_F(ObjetTest, ReprisesApresSaisieJusquALAbandon) {
    LecteurEtCarte lc = carteConnectee();
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "ancienne");
    const int passages = NB_MAX_REPRISES + 2;
    for (int i = 0; i < passages; ++i) repondModification(0, octets("nouvelle " + std::to_string(i)));
    repondModification(-1, std::nullopt);
    mt_injecte(MT_C_SetAttributeValue, 1, CKR_SESSION_CLOSED, 1);

    EXPECT_EQ(lance(MODIFICATION), CKR_TS_ANNULATION_PORTEUR);

    EXPECT_EQ(compte(MT_C_SetAttributeValue), static_cast<unsigned long>(passages));
    ASSERT_EQ(blocs.size(), static_cast<size_t>(passages));
    for (size_t i = 0; i < blocs.size(); ++i) {
        EXPECT_TRUE(blocs[i].libere);
        EXPECT_LE(blocs[i].appelsALiberation, indexAppel(RAPPEL_MODIFICATION_OBJET, i + 1));
    }
    EXPECT_EQ(valeurObjet(h), octets("ancienne"));
}

// The bound counts restarts in a row with no prompt between them: a
// prompted pass starts the count afresh.
TEST_F(ObjetTest, BorneRepartApresChaqueSaisie) {
    LecteurEtCarte lc = carteConnectee();
    CK_OBJECT_HANDLE h = ajouteObjet(lc.carte, "ancienne");
    const unsigned long n = NB_MAX_REPRISES;
    // Searches 1..n fail, n+1 succeeds, n+2..2n+1 fail, 2n+2 succeeds.
    for (unsigned long i = 1; i <= n; ++i) {
        mt_injecte(MT_C_FindObjectsInit, i, CKR_DEVICE_ERROR, 0);
        mt_injecte(MT_C_FindObjectsInit, n + 1 + i, CKR_DEVICE_ERROR, 0);
    }
    mt_injecte(MT_C_SetAttributeValue, 1, CKR_SESSION_CLOSED, 0);
    repondModification(0, octets("premiere"));
    repondModification(0, octets("seconde"));

    EXPECT_EQ(lance(MODIFICATION), CKR_OK);
    EXPECT_EQ(compte(MT_C_FindObjectsInit), 2 * n + 2);
    EXPECT_EQ(valeurObjet(h), octets("seconde"));
}

}  // namespace
