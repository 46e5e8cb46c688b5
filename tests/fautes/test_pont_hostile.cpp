// The native methods fed hostile answers by the Java host, through the JVM
// stand-in that sees every JNI call, and with every native allocation failing
// in turn: what a Java test cannot count. Each run must leave no native block
// behind, no secret in a released block, no local reference alive and no JNI
// call made with an exception pending, and give Java one clear result.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "javautil/javautil.h"
#include "jvm_factice.h"
#include "module_test.h"
#include "secrets_fautes.h"

using factice::rien;
using factice::valeurInt;
using factice::valeurObjet;

extern "C" {
#define METHODE_NATIVE(nom) Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_##nom
void JNICALL METHODE_NATIVE(connecte)(JNIEnv*, jobject, jstring);
void JNICALL METHODE_NATIVE(initialiseLibrairie)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(assistantAuthentification)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(recyclageCodePorteur)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(authentificationApresRetraitCarte)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(lectureObjetDonneesApplicatives)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(modificationObjetDonneesApplicatives)(JNIEnv*, jobject);
}

namespace {

constexpr char SIG_SAISIE[] = "(JJ[C)[Ljava/lang/Object;";
constexpr char SIG_RECYCLAGE[] = "(JJJ[C)[Ljava/lang/Object;";
constexpr char SIG_MODIFICATION[] = "([B)[Ljava/lang/Object;";
constexpr size_t MEGA = 1U << 20;

// ---- The native heap, watched: requests, grants, releases, the nth failing,
// and whether a released block still holds a secret. ----
struct Tas {
    int demandes = 0;
    int accordees = 0;
    int liberations = 0;
    int echecAuNieme = 0;  // 0: none
    int secretsLiberes = 0;
};
Tas g_tas;

bool contientSecret(const char* bloc, size_t n) {
    for (const char* s : {SECRET_CODE_PORTEUR, SECRET_CODE_DEBLOCAGE, SECRET_NOUVEAU_CODE}) {
        const size_t l = std::strlen(s);
        for (size_t i = 0; i + l <= n; ++i)
            if (std::memcmp(bloc + i, s, l) == 0) return true;
    }
    return false;
}

bool echoueAllocation(size_t) {
    if (++g_tas.demandes == g_tas.echecAuNieme) return true;
    ++g_tas.accordees;
    return false;
}

void avantLiberation(void* bloc) {
    ++g_tas.liberations;
    if (contientSecret(static_cast<const char*>(bloc), malloc_usable_size(bloc))) ++g_tas.secretsLiberes;
}

const CrochetsAllocationNative CROCHETS = {echoueAllocation, avantLiberation};

std::u16string u16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

class PontHostile : public ::testing::Test {
protected:
    factice::Jvm jvm;
    JNIEnv* env = jvm.env();
    jobject hote = nullptr;
    CK_SLOT_ID lecteur = 0;
    int carte = 0;
    CK_OBJECT_HANDLE objet = 0;
    std::string autre_;  // class of the last exception other than PKCS11Exception

    void SetUp() override {
        hote = jvm.nouvelObjet("Hote");
        mt_reinitialise();
        lecteur = mt_brancheLecteur();
        carte = mt_creeCarte("SERIE-HOSTILE");
        mt_carte_codes(carte, SECRET_CODE_PORTEUR, SECRET_CODE_DEBLOCAGE);
        mt_insereCarte(carte, lecteur);
        objet = mt_carte_ajouteObjet(carte, "KOR_DATA", reinterpret_cast<const CK_BYTE*>(SECRET_VALEUR_OBJET),
                                     std::strlen(SECRET_VALEUR_OBJET), 1, 1, 1);
        methode("log", "(ILjava/lang/String;)V", [](jobject, const std::vector<jvalue>&) { return rien(); });
        methode("alerteCarteRetrouvee", "()V", [](jobject, const std::vector<jvalue>&) { return rien(); });
        METHODE_NATIVE(connecte)(env, hote, static_cast<jstring>(jvm.chaine(TSNATIVE_CHEMIN_MODULE)));
        METHODE_NATIVE(initialiseLibrairie)(env, hote);
        ASSERT_FALSE(jvm.exceptionEnAttente()) << jvm.classeException();
        installeCrochetsAllocationNative(&CROCHETS);
        g_tas = Tas{};
    }
    void TearDown() override { installeCrochetsAllocationNative(nullptr); }

    void methode(const char* nom, const char* signature, factice::Corps corps) {
        jvm.ajouteMethode("Hote", nom, signature, std::move(corps));
    }
    // A prompt answering each object of `reponses` in turn, then giving up.
    void repond(const char* nom, const char* signature, std::vector<std::function<jobject()>> reponses) {
        auto suite = std::make_shared<std::vector<std::function<jobject()>>>(std::move(reponses));
        auto n = std::make_shared<size_t>(0);
        methode(nom, signature, [this, suite, n](jobject, const std::vector<jvalue>&) {
            if (*n < suite->size()) return valeurObjet((*suite)[(*n)++]());
            return valeurObjet(jvm.tableauObjets({jvm.entier(-1), nullptr}));
        });
    }
    jobject code(const std::u16string& texte) { return jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(texte)}); }

    // What Java sees: a PKCS11Exception's code, 0 for none, -1 for another exception.
    jlong issue(std::string* autre = nullptr) {
        if (!jvm.exceptionEnAttente()) return 0;
        jlong code = -1;
        if (jvm.classeException() == "iaik/pkcs/pkcs11/wrapper/PKCS11Exception")
            code = jvm.codeException();
        else if (autre != nullptr)
            *autre = jvm.classeException();
        jvm.effaceException();
        return code;
    }

    void verifieSain() {
        EXPECT_EQ(std::vector<std::string>{}, jvm.violations);
        EXPECT_EQ(0, jvm.refsLocalesVivantes()) << "local references left";
        EXPECT_EQ(0, jvm.copiesEnCours());
        EXPECT_EQ(g_tas.accordees, g_tas.liberations) << "native blocks left";
        EXPECT_EQ(0, g_tas.secretsLiberes) << "a block released holding a secret";
        for (const auto& copie : jvm.copiesLiberees) EXPECT_TRUE(copie.effacee) << "JVM copy of a text not wiped";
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
    METHODE_NATIVE(assistantAuthentification)(env, hote);
    EXPECT_EQ(0, issue());
    EXPECT_EQ(1, mt_carte_etatConnexion(carte));
    EXPECT_EQ(1u, mt_journal_compte(MT_C_Login));
    verifieSain();

    struct Cas {
        const char* nom;
        std::function<jobject()> reponse;
    };
    const Cas mauvais[] = {
        {"texte en String", [&] { return jvm.tableauObjets({jvm.entier(0), jvm.chaine(SECRET_CODE_PORTEUR)}); }},
        {"texte en byte[]", [&] { return jvm.tableauObjets({jvm.entier(0), jvm.tableauOctets({'1', '2', '3', '4'})}); }},
        {"element 0 en char[]", [&] { return jvm.tableauObjets({jvm.tableauChars(u"0"), jvm.tableauChars(u"1234")}); }},
        {"reponse en char[]", [&] { return jvm.tableauChars(u16(SECRET_CODE_PORTEUR)); }},
    };
    for (const Cas& c : mauvais) {
        SCOPED_TRACE(c.nom);
        mt_retireCarte(carte);  // ends the login
        mt_insereCarte(carte, lecteur);
        mt_retireCarte(carte);
        mt_insereCarte(carte, lecteur);
        repond("demandeSaisieCodePorteur", SIG_SAISIE, {c.reponse});
        mt_journal_efface();
        g_tas = Tas{};
        METHODE_NATIVE(assistantAuthentification)(env, hote);
        std::string autre;
        jlong code = issue(&autre);
        EXPECT_TRUE(code == static_cast<jlong>(CKR_TS_ANNULATION_PORTEUR) || !autre.empty()) << code;
        EXPECT_EQ(0u, mt_journal_compte(MT_C_Login));
        verifieSain();
    }
}

// A new PIN of a megabyte reaches C_InitPIN (no length check there), which
// refuses it; a new value of a megabyte is written and read back whole.
TEST_F(PontHostile, MegaoctetsAuRecyclageEtALaModification) {
    const std::u16string enorme(MEGA, u'5');
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, {[&] {
               return jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u16(SECRET_CODE_DEBLOCAGE)),
                                         jvm.tableauChars(enorme), jvm.tableauChars(enorme)});
           }});
    METHODE_NATIVE(recyclageCodePorteur)(env, hote);
    EXPECT_EQ(static_cast<jlong>(CKR_PIN_LEN_RANGE), issue());
    verifieSain();

    // The unblocking code stays logged in after a refused C_InitPIN: pull the
    // card to end that login.
    mt_retireCarte(carte);
    mt_insereCarte(carte, lecteur);
    std::vector<jbyte> valeur(MEGA);
    for (size_t i = 0; i < valeur.size(); ++i) valeur[i] = static_cast<jbyte>(i * 31 + 7);
    repond("demandeSaisieCodePorteur", SIG_SAISIE, {[&] { return code(u16(SECRET_CODE_PORTEUR)); }});
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
           {[&] { return jvm.tableauObjets({jvm.entier(0), jvm.tableauOctets(valeur)}); }});
    g_tas = Tas{};
    {
        RefLocale<jbyteArray> lue(env, METHODE_NATIVE(modificationObjetDonneesApplicatives)(env, hote));
        EXPECT_EQ(0, issue());
        ASSERT_NE(nullptr, lue.get());
        EXPECT_TRUE(jvm.objet(lue.get())->octets == valeur);
    }
    verifieSain();
}

// Every native allocation of an operation fails in turn, the Java bridge's
// conversions included: Java gets CKR_HOST_MEMORY, the operation's own
// result, or the bridge's OutOfMemoryError; nothing is left behind.
TEST_F(PontHostile, ChaqueAllocationEchoueATourDeRole) {
    struct Cas {
        const char* nom;
        std::function<jlong()> lance;
    };
    int actions = 0;
    methode("demandeActionLecteurCarte", "(I[C)I", [&](jobject, const std::vector<jvalue>& a) {
        ++actions;
        if (a[0].i == 1 && mt_carte_slot(carte) != static_cast<CK_SLOT_ID>(-1)) mt_retireCarte(carte);
        if (a[0].i == 2 && mt_carte_slot(carte) == static_cast<CK_SLOT_ID>(-1)) mt_insereCarte(carte, lecteur);
        return valeurInt(actions > 20 ? -1 : 0);
    });
    auto sansResultat = [&](void(JNICALL * m)(JNIEnv*, jobject)) {
        return [&, m] {
            m(env, hote);
            return issue(&autre_);
        };
    };
    auto avecResultat = [&](jbyteArray(JNICALL * m)(JNIEnv*, jobject)) {
        return [&, m] {
            RefLocale<jbyteArray> valeur(env, m(env, hote));
            jlong code = issue(&autre_);
            EXPECT_EQ(code == 0, valeur.get() != nullptr) << "a value exactly when there is no exception";
            return code;
        };
    };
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
                       return jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u16(SECRET_CODE_DEBLOCAGE)),
                                                 jvm.tableauChars(u16(SECRET_NOUVEAU_CODE)),
                                                 jvm.tableauChars(u16(SECRET_NOUVEAU_CODE))});
                   }});
            repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION, {[&] {
                       return jvm.tableauObjets({jvm.entier(0), jvm.tableauOctets({'n', 'v'})});
                   }});
            g_tas = Tas{};
            g_tas.echecAuNieme = n;
            autre_.clear();
            jlong code = c.lance();
            if (code == -1) {
                EXPECT_EQ(autre_, "java/lang/OutOfMemoryError");
            }
            verifieSain();
            if (g_tas.demandes < n) {
                EXPECT_EQ(0, code) << "the run with no failure succeeds";
                break;
            }
            ++echecs;
            EXPECT_TRUE(code == static_cast<jlong>(CKR_HOST_MEMORY) || code == -1 ||
                        code == static_cast<jlong>(CKR_TS_ANNULATION_PORTEUR) ||
                        code == static_cast<jlong>(CKR_TS_CARTE_NON_RETROUVEE))
                << "code " << code;
        }
        EXPECT_GT(echecs, 0) << c.nom;
        std::printf("[ sweep    ] %s through the bridge: %d allocations, each failed once\n", c.nom, echecs);
    }
}

}  // namespace
