// The native methods fed hostile answers by the Java host, through the JVM
// stand-in that sees every JNI call, and with every native allocation failing
// in turn: what a Java test cannot count. Each run must leave no native block
// behind, no secret in a released block, no local reference alive and no JNI
// call made with an exception pending, and give Java one clear result.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "banc_pont.h"
#include "javautil/javautil.h"
#include "module_test.h"
#include "secrets_fautes.h"
#include "tas_observe.h"

using namespace banc_pont;

namespace {

constexpr size_t MEGA = 1U << 20;

std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

// What Java saw of one native call.
struct Vu {
    jlong code = 0;     // a PKCS11Exception's code, 0 for none, -1 for another exception
    std::string autre;  // class of that other exception
    ObjetJava* retour = nullptr;
};

class PontHostile : public ::testing::Test {
protected:
    TasObserve& tas = tasObserve();
    ClasseJava* classeHote = nullptr;
    ObjetJava* hote = nullptr;
    CK_SLOT_ID lecteur = 0;
    int carte = 0;
    CK_OBJECT_HANDLE objet = 0;

    void SetUp() override {
        jvm_reinitialise();
        classeHote = jvm_definitClasse("Hote", "java/lang/Object");
        hote = jvm_nouvelleInstance(classeHote);
        mt_reinitialise();
        lecteur = mt_brancheLecteur();
        carte = mt_creeCarte("SERIE-HOSTILE");
        mt_carte_codes(carte, SECRET_CODE_PORTEUR, SECRET_CODE_DEBLOCAGE);
        mt_insereCarte(carte, lecteur);
        objet = mt_carte_ajouteObjet(carte, "KOR_DATA", reinterpret_cast<const CK_BYTE*>(SECRET_VALEUR_OBJET),
                                     std::strlen(SECRET_VALEUR_OBJET), 1, 1, 1);
        methode("log", "(ILjava/lang/String;)V", [](ObjetJava*, const std::vector<ValeurJava>&) { return ValeurJava{}; });
        methode("alerteCarteRetrouvee", "()V", [](ObjetJava*, const std::vector<ValeurJava>&) { return ValeurJava{}; });
        Vu vu = vuDe(connecteNatif(hote, TSNATIVE_CHEMIN_MODULE));
        ASSERT_EQ(0, vu.code) << vu.autre;
        ASSERT_EQ(0, lance(METHODE_NATIVE(initialiseLibrairie)).code);
        installeCrochetsAllocationNative(crochetsTasObserve());
        tas = TasObserve{};
    }
    void TearDown() override { installeCrochetsAllocationNative(nullptr); }

    void methode(const char* nom, const char* signature, CorpsMethode corps) {
        jvm_definitMethode(classeHote, nom, signature, std::move(corps));
    }
    // A prompt answering each object of `reponses` in turn, then giving up.
    void repond(const char* nom, const char* signature, std::vector<std::function<ObjetJava*()>> reponses) {
        auto suite = std::make_shared<std::vector<std::function<ObjetJava*()>>>(std::move(reponses));
        auto n = std::make_shared<size_t>(0);
        methode(nom, signature, [suite, n](ObjetJava*, const std::vector<ValeurJava>&) {
            if (*n < suite->size()) return jvm_valeurObjet((*suite)[(*n)++]());
            return jvm_valeurObjet(tableau({entier(-1), nullptr}));
        });
    }
    static ObjetJava* code(const std::u16string& texte) { return tableau({entier(0), chars(texte)}); }

    static Vu vuDe(const BilanAppelNatif& b) {
        Vu vu;
        vu.retour = b.retour;
        if (b.exception == nullptr) return vu;
        if (b.exception->classe->nom == "iaik/pkcs/pkcs11/wrapper/PKCS11Exception" && b.exception->aCode) {
            vu.code = b.exception->code;
        } else {
            vu.code = -1;
            vu.autre = b.exception->classe->nom;
        }
        return vu;
    }
    Vu lance(SansResultat m) { return vuDe(appelNatif(hote, m)); }
    Vu lance(AvecResultat m) {
        Vu vu = vuDe(appelNatif(hote, m));
        EXPECT_EQ(vu.code == 0, vu.retour != nullptr) << "a value exactly when there is no exception";
        return vu;
    }

    // Nothing left on the native heap, no secret in a released block.
    void verifieSain() {
        EXPECT_EQ(tas.accordees, tas.liberations) << "native blocks left";
        for (const char* s : {SECRET_CODE_PORTEUR, SECRET_CODE_DEBLOCAGE, SECRET_NOUVEAU_CODE})
            EXPECT_FALSE(tas.secretLibere(s)) << "a block released holding a secret";
    }
};

// A megabyte of PIN, one with U+0000 inside, texts of the wrong type: the
// request gives up or the PIN is refused; then the right PIN logs in.
TEST_F(PontHostile, CodesHostilesPuisLeBon) {
    const std::u16string enorme(MEGA, u'7');
    std::u16string avecNul = u"12";
    avecNul += u'\0';
    avecNul += u"34";
    repond("demandeSaisieCodePorteur", SIG_SAISIE,
           {[&] { return code(enorme); }, [&] { return code(avecNul); }, [&] { return code(u16(SECRET_CODE_PORTEUR)); }});
    EXPECT_EQ(0, lance(METHODE_NATIVE(assistantAuthentification)).code);
    EXPECT_EQ(1, mt_carte_etatConnexion(carte));
    EXPECT_EQ(1u, mt_journal_compte(MT_C_Login));
    verifieSain();

    struct Cas {
        const char* nom;
        std::function<ObjetJava*()> reponse;
    };
    const Cas mauvais[] = {
        {"texte en String", [] { return tableau({entier(0), jvm_nouvelleChaine(SECRET_CODE_PORTEUR)}); }},
        {"texte en byte[]", [] { return tableau({entier(0), octets({'1', '2', '3', '4'})}); }},
        {"element 0 en char[]", [] { return tableau({chars(u"0"), chars(u"1234")}); }},
        // An Object[] of the narrowest kind Java allows in its place.
        {"reponse en String[]",
         [] {
             return jvm_nouveauTableauObjets({jvm_nouvelleChaine("0"), jvm_nouvelleChaine(SECRET_CODE_PORTEUR)},
                                             "[Ljava/lang/String;");
         }},
    };
    for (const Cas& c : mauvais) {
        SCOPED_TRACE(c.nom);
        mt_retireCarte(carte);  // ends the login
        mt_insereCarte(carte, lecteur);
        mt_retireCarte(carte);
        mt_insereCarte(carte, lecteur);
        repond("demandeSaisieCodePorteur", SIG_SAISIE, {c.reponse});
        mt_journal_efface();
        tas = TasObserve{};
        const Vu vu = lance(METHODE_NATIVE(assistantAuthentification));
        EXPECT_TRUE(vu.code == static_cast<jlong>(CKR_TS_ANNULATION_PORTEUR) || !vu.autre.empty()) << vu.code;
        EXPECT_EQ(0u, mt_journal_compte(MT_C_Login));
        verifieSain();
    }
}

// A new PIN of a megabyte reaches C_InitPIN (no length check there), which
// refuses it; a new value of a megabyte is written and read back whole.
TEST_F(PontHostile, MegaoctetsAuRecyclageEtALaModification) {
    const std::u16string enorme(MEGA, u'5');
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, {[&] {
               return tableau({entier(0), chars(u16(SECRET_CODE_DEBLOCAGE)), chars(enorme), chars(enorme)});
           }});
    EXPECT_EQ(static_cast<jlong>(CKR_PIN_LEN_RANGE), lance(METHODE_NATIVE(recyclageCodePorteur)).code);
    verifieSain();

    // The unblocking code stays logged in after a refused C_InitPIN: pull the
    // card to end that login.
    mt_retireCarte(carte);
    mt_insereCarte(carte, lecteur);
    std::vector<jbyte> valeur(MEGA);
    for (size_t i = 0; i < valeur.size(); ++i) valeur[i] = static_cast<jbyte>(i * 31 + 7);
    repond("demandeSaisieCodePorteur", SIG_SAISIE, {[&] { return code(u16(SECRET_CODE_PORTEUR)); }});
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
           {[&] { return tableau({entier(0), octets(valeur)}); }});
    tas = TasObserve{};
    const Vu lue = lance(METHODE_NATIVE(modificationObjetDonneesApplicatives));
    EXPECT_EQ(0, lue.code);
    ASSERT_NE(nullptr, lue.retour);
    EXPECT_TRUE(lue.retour->octets == valeur);
    verifieSain();
}

// Every native allocation of an operation fails in turn, the Java bridge's
// conversions included: Java gets CKR_HOST_MEMORY, the operation's own
// result, or the bridge's OutOfMemoryError; nothing is left behind.
TEST_F(PontHostile, ChaqueAllocationEchoueATourDeRole) {
    struct Cas {
        const char* nom;
        std::function<Vu()> lance;
    };
    int actions = 0;
    methode("demandeActionLecteurCarte", "(I[C)I", [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        ++actions;
        if (a[0].v.i == 1 && mt_carte_slot(carte) != static_cast<CK_SLOT_ID>(-1)) mt_retireCarte(carte);
        if (a[0].v.i == 2 && mt_carte_slot(carte) == static_cast<CK_SLOT_ID>(-1)) mt_insereCarte(carte, lecteur);
        return jvm_valeurInt(actions > 20 ? -1 : 0);
    });
    auto sansResultat = [&](SansResultat m) { return [this, m] { return lance(m); }; };
    auto avecResultat = [&](AvecResultat m) { return [this, m] { return lance(m); }; };
    const Cas cas[] = {
        {"assistant", sansResultat(METHODE_NATIVE(assistantAuthentification))},
        {"recyclage", sansResultat(METHODE_NATIVE(recyclageCodePorteur))},
        {"retrait", sansResultat(METHODE_NATIVE(authentificationApresRetraitCarte))},
        {"lecture", avecResultat(METHODE_NATIVE(lectureObjetDonneesApplicatives))},
        {"modification", avecResultat(METHODE_NATIVE(modificationObjetDonneesApplicatives))},
    };
    for (const Cas& c : cas) {
        int echecs = 0;
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.nom) + ", allocation " + std::to_string(n));
            // Logged out, card in its reader, fresh answers.
            mt_carte_codes(carte, SECRET_CODE_PORTEUR, SECRET_CODE_DEBLOCAGE);
            mt_retireCarte(carte);
            mt_insereCarte(carte, lecteur);
            actions = 0;
            repond("demandeSaisieCodePorteur", SIG_SAISIE, {[&] { return code(u16(SECRET_CODE_PORTEUR)); }});
            repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, {[&] {
                       return tableau({entier(0), chars(u16(SECRET_CODE_DEBLOCAGE)), chars(u16(SECRET_NOUVEAU_CODE)),
                                       chars(u16(SECRET_NOUVEAU_CODE))});
                   }});
            repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
                   {[&] { return tableau({entier(0), octets({'n', 'v'})}); }});
            tas = TasObserve{};
            tas.echecAuNieme = n;
            const Vu vu = c.lance();
            if (vu.code == -1) {
                EXPECT_EQ(vu.autre, "java/lang/OutOfMemoryError");
            }
            verifieSain();
            if (tas.demandes < n) {
                EXPECT_EQ(0, vu.code) << "the run with no failure succeeds";
                break;
            }
            ++echecs;
            EXPECT_TRUE(vu.code == static_cast<jlong>(CKR_HOST_MEMORY) || vu.code == -1 ||
                        vu.code == static_cast<jlong>(CKR_TS_ANNULATION_PORTEUR) ||
                        vu.code == static_cast<jlong>(CKR_TS_CARTE_NON_RETROUVEE))
                << "code " << vu.code;
        }
        EXPECT_GT(echecs, 0) << c.nom;
        std::printf("[ sweep    ] %s through the bridge: %d allocations, each failed once\n", c.nom, echecs);
    }
}

}  // namespace
