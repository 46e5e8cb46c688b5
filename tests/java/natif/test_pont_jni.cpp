// The Java bridge through a JVM stand-in that sees every JNI call: what the
// JVM cannot show a Java test (calls made with an exception pending, local
// references left alive, the order elements are read, the native heap, the
// wiping of the JVM's copies of a PIN).
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "javautil/javautil.h"
#include "jvm_factice.h"
#include "module_test.h"

using factice::rien;
using factice::valeurInt;
using factice::valeurObjet;

namespace {

// ---- Native heap watch: counts, fails the nth allocation, keeps what every
// released block held so that a test can look for a secret left behind. ----
struct Tas {
    // These counters are written by the two hooks below and put back to zero by assigning a fresh
    // Tas. That is meaningful when no block is alive: a block granted before the reset and
    // released after it would count as a release without its allocation.
    int allocations = 0;  // granted
    int liberations = 0;
    // Counts refused requests as well as granted ones, so it gives the rank of the current
    // request. With the 3rd of 3 requests refused, demandes is 3 and allocations is 2.
    int demandes = 0;
    // The rank starts at 1 and is compared with the running count, so it strikes a single request
    // between two resets; later requests are granted.
    int echecAuNieme = 0;  // 0: none
    // Unlike the rank, this strikes every request of exactly this size until it is set back to 0.
    // It singles out one allocation by a size the test can compute, wherever it falls in the
    // sequence.
    size_t echecTaille = 0;  // 0: none
    std::vector<std::string> contenusLiberes;
};
// The hooks are plain functions that receive no context, so their state has to be global. It
// outlives each fixture, which is why SetUp resets it.
Tas g_tas;

// Answers true to refuse the allocation. The request is counted before the test on its rank, and a
// refused one does not reach allocations, so allocations and liberations still balance after a
// simulated failure.
bool echoueAllocation(size_t taille) {
    ++g_tas.demandes;
    if ((g_tas.echecAuNieme != 0 && g_tas.demandes == g_tas.echecAuNieme) ||
        (g_tas.echecTaille != 0 && taille == g_tas.echecTaille))
        return true;
    ++g_tas.allocations;
    return false;
}

// Reads the block while it is still allocated. The whole usable size is copied, which can exceed
// the size asked for, and the explicit length keeps zero bytes, so a secret lying after a
// terminator is found too.
void avantLiberation(void* bloc) {
    ++g_tas.liberations;
    g_tas.contenusLiberes.emplace_back(static_cast<const char*>(bloc), malloc_usable_size(bloc));
}

const CrochetsAllocationNative CROCHETS = {echoueAllocation, avantLiberation};

// Padded with spaces to 16 bytes and without a terminator, so the bridge has to work from the
// length. 0xE9 and 0xFF are above 0x7F, where a signed char would turn negative.
const CK_BYTE SERIE[TAILLE_NUMERO_SERIE] = {'S', 0xE9, 0xFF, 'R', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

constexpr char SIG_SAISIE[] = "(JJ[C)[Ljava/lang/Object;";
constexpr char SIG_RECYCLAGE[] = "(JJJ[C)[Ljava/lang/Object;";
constexpr char SIG_MODIFICATION[] = "([B)[Ljava/lang/Object;";

class PontJni : public ::testing::Test {
public:
    factice::Jvm jvm;
    JNIEnv* env = jvm.env();
    jobject hote = nullptr;

    // The watch is cleared before the hooks are installed, so the counts begin with the test's own
    // requests. The host is created by the test and is not counted as a local reference, which
    // lets verifieSain expect exactly zero.
    void SetUp() override {
        g_tas = Tas{};
        installeCrochetsAllocationNative(&CROCHETS);
        hote = jvm.nouvelObjet("Hote");
    }
    void TearDown() override { installeCrochetsAllocationNative(nullptr); }

    // Registering the same name and signature again replaces the answer; tests that loop over
    // several answers depend on it.
    void methode(const char* nom, const char* signature, factice::Corps corps) {
        jvm.ajouteMethode("Hote", nom, signature, std::move(corps));
    }
    // A method answering always the same object.
    void repond(const char* nom, const char* signature, jobject reponse) {
        // The reference is captured by value and the same object is handed out at each call, so
        // one registration serves a test that repeats its request.
        methode(nom, signature, [reponse](jobject, const std::vector<jvalue>&) { return valeurObjet(reponse); });
    }
    // An unregistered method counts as called 0 times, so a test can ask without registering it
    // first.
    int appelsHote(const char* nom, const char* signature) {
        factice::Methode* m = jvm.methode("Hote", nom, signature);
        return m == nullptr ? 0 : m->appels;
    }
    // Each 16-bit unit is narrowed to its low byte, so U+00E9 reads as 0xE9. The full units are
    // compared in Conversions_casLimites. A null reference gives "<null>", which differs from the
    // empty text of an empty array.
    std::string chars(jobject tableau) {
        factice::Objet* o = jvm.objet(tableau);
        return o == nullptr ? std::string("<null>") : std::string(o->chars.begin(), o->chars.end());
    }

    // What every request must leave: no JNI misuse, no local reference, no
    // JVM copy held, nothing on the native heap, no secret in a freed block.
    void verifieSain(const std::vector<std::string>& secrets = {}) {
        // Texts and buffers handed to the test must be released before this check, or the
        // allocation balance fails. A pending exception is deliberately not looked at here, since
        // several callers expect one; they check it themselves.
        EXPECT_EQ(std::vector<std::string>{}, jvm.violations);
        EXPECT_EQ(0, jvm.refsLocalesVivantes()) << "references locales laissees";
        EXPECT_EQ(0, jvm.copiesEnCours());
        EXPECT_EQ(g_tas.allocations, g_tas.liberations) << "blocs natifs laisses";
        for (const auto& copie : jvm.copiesLiberees) EXPECT_TRUE(copie.effacee) << "copie de la JVM non effacee";
        // The blocks are searched as raw bytes, so each secret must be given in its converted
        // form, one byte per character. The JVM's own 16-bit copies are covered by the effacee
        // check above.
        for (const std::string& s : secrets)
            for (const std::string& bloc : g_tas.contenusLiberes)
                EXPECT_EQ(std::string::npos, bloc.find(s)) << "un secret reste dans un bloc libere";
    }
};

// ---------------------------------------------------------------------------
// PIN request
// ---------------------------------------------------------------------------

TEST_F(PontJni, SaisieCode_argumentsEtConversionDeLaReponse) {
    std::vector<jvalue> recus;
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](jobject, const std::vector<jvalue>& a) {
        recus = a;
        // The array is read inside the body because the request deletes its local reference before
        // returning. Afterwards recus[2].l no longer names a live object, while the two long
        // values stay usable.
        EXPECT_EQ(std::string("S\xE9\xFFR            "), chars(a[2].l));
        return valeurObjet(jvm.tableauObjets({jvm.entier(5), jvm.tableauChars(u"1\u00e9\u0141Z")}));
    });
    char* code = nullptr;
    EXPECT_EQ(5, demandeSaisieCodePorteur(env, hote, MSG_TS_AUCUNE_ERREUR, MSG_TS_SAISIE_CODE_B, &code, SERIE));
    ASSERT_EQ(3u, recus.size());
    // The message code is 0x80000012. Widened without sign it gives 2147483666; passing through a
    // signed 32-bit integer would give -2147483630.
    EXPECT_EQ(2147483666LL, recus[0].j);
    EXPECT_EQ(2147483653LL, recus[1].j);
    ASSERT_NE(nullptr, code);
    // Each unit keeps its low 8 bits: 0x0031, 0x00E9, 0x0141, 0x005A become 31 E9 41 5A. The
    // literal is split because \xE9 followed directly by A would be read as one longer hexadecimal
    // escape.
    EXPECT_EQ(std::string("1\xE9" "AZ"), code);  // U+00E9 -> 0xE9, U+0141 -> 0x41
    ASSERT_EQ(1u, jvm.copiesLiberees.size());
    EXPECT_EQ(JNI_ABORT, jvm.copiesLiberees[0].mode) << "la copie effacee ne doit pas revenir dans le tableau Java";
    EXPECT_FALSE(jvm.exceptionEnAttente());
    // Must come before verifieSain: this release lets the heap watch capture the block, and the
    // captured bytes are then searched for the PIN.
    libereTexteSecret(code);
    verifieSain({"1\xE9" "AZ"});
}

TEST_F(PontJni, SaisieCode_sansNumeroSeriePasseNullEtSansCodeRendNull) {
    // Starts as a non-null reference, so finding null afterwards proves that the Java method ran
    // and received null for the serial number.
    jobject serieRecue = hote;
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](jobject, const std::vector<jvalue>& a) {
        serieRecue = a[2].l;
        return valeurObjet(jvm.tableauObjets({jvm.entier(3), nullptr}));
    });
    char* code = nullptr;
    EXPECT_EQ(3, demandeSaisieCodePorteur(env, hote, 0, 0, &code, nullptr));
    EXPECT_EQ(nullptr, serieRecue);
    EXPECT_EQ(nullptr, code);
    verifieSain();
}

TEST_F(PontJni, SaisieCode_unCaractereDeBitsBasNulsTermineLeTexteEtRienNeLeSuit) {
    // U+0100 has zero low bits, so the six units convert to 31 32 00 33 34 35 if copied to the
    // end. The third byte would then end the C string while 345 lay behind it.
    repond("demandeSaisieCodePorteur", SIG_SAISIE,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"12\u0100" "345")}));
    char* code = nullptr;
    demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE);
    ASSERT_NE(nullptr, code);
    EXPECT_STREQ("12", code);
    // The block is 7 bytes: what followed U+0100 is not kept, so wiping up
    // to the terminator wipes every byte of the PIN.
    for (int i = 2; i < 7; ++i) EXPECT_EQ(0, code[i]) << i;
    libereTexteSecret(code);
    verifieSain({"345"});
}

// Every way a host can answer the PIN request wrongly: the request answers -1,
// leaves no text, releases what it converted and keeps the first exception.
struct CasReponseFautive {
    const char* nom;
    // Runs inside the test, once the fixture and its JVM exist. The case list itself is built for
    // the suite's instantiation, when no JVM is available to create objects in.
    std::function<void(PontJni&, factice::Jvm&)> prepare;
    const char* exceptionAttendue;  // class, or "" for none
    const char* messageAttendu;
};

// GoogleTest finds this overload by the type of the argument and prints the case name in place of
// the raw bytes of the structure.
void PrintTo(const CasReponseFautive& cas, std::ostream* os) {
    *os << cas.nom;
}

class ReponsesFautives : public PontJni, public ::testing::WithParamInterface<CasReponseFautive> {};

// Must stay the same text as the char[] of the cases below, since it is what verifieSain looks for
// in released blocks.
const char CODE_TAPE[] = "4321";

std::vector<CasReponseFautive> casFautifs() {
    // Wraps a factory in two steps: prepare registers the method, and the answer is built when the
    // bridge calls it. The JVM is captured by reference, which holds because the fixture outlives
    // the request.
    auto reponse = [](std::function<jobject(factice::Jvm&)> fabrique) {
        return [fabrique](PontJni& t, factice::Jvm& jvm) {
            t.jvm.ajouteMethode("Hote", "demandeSaisieCodePorteur", SIG_SAISIE,
                                [&jvm, fabrique](jobject, const std::vector<jvalue>&) { return valeurObjet(fabrique(jvm)); });
        };
    };
    // Two groups of faults: a missing method or one that throws leaves an exception pending, while
    // an answer of the wrong shape (null, too short, null element 0, element 1 not a char[]) gives
    // -1 without one.
    return {
        {"methodeAbsente", [](PontJni&, factice::Jvm&) {}, "java/lang/Exception",
         "Methode demandeSaisieCodePorteur inexistante"},
        {"autreSignature",
         [](PontJni& t, factice::Jvm& jvm) {
             // The name is right but the return type is Object where the bridge asks for Object[].
             // The lookup covers the signature, so the result is the same as for an absent method.
             t.jvm.ajouteMethode("Hote", "demandeSaisieCodePorteur", "(JJ[C)Ljava/lang/Object;",
                                 [&jvm](jobject, const std::vector<jvalue>&) { return valeurObjet(jvm.entier(0)); });
         },
         "java/lang/Exception", "Methode demandeSaisieCodePorteur inexistante"},
        {"methodeQuiLeve",
         [](PontJni& t, factice::Jvm& jvm) {
             t.jvm.ajouteMethode("Hote", "demandeSaisieCodePorteur", SIG_SAISIE,
                                 [&jvm](jobject, const std::vector<jvalue>&) {
                                     // The null returned next is what a caller sees from a method
                                     // that threw. The bridge has to stop on the pending exception
                                     // and leave it unchanged, without replacing it with one of
                                     // its own.
                                     jvm.leve("java/lang/IllegalStateException", "hote en panne");
                                     return valeurObjet(nullptr);
                                 });
         },
         "java/lang/IllegalStateException", "hote en panne"},
        {"reponseNulle", reponse([](factice::Jvm&) { return nullptr; }), "", ""},
        {"reponseCourte", reponse([](factice::Jvm& j) { return j.tableauObjets({j.entier(0)}); }), "", ""},
        {"reponseVide", reponse([](factice::Jvm& j) { return j.tableauObjets({}); }), "", ""},
        {"element0Nul",
         reponse([](factice::Jvm& j) { return j.tableauObjets({nullptr, j.tableauChars(u"4321")}); }), "", ""},
        {"element0SansIntValue",
         reponse([](factice::Jvm& j) { return j.tableauObjets({j.chaine("0"), j.tableauChars(u"4321")}); }),
         "java/lang/Exception", "Methode intValue inexistante"},
        {"intValueQuiLeve",
         [](PontJni& t, factice::Jvm& jvm) {
             // Here intValue exists, so the lookup succeeds and the call itself fails. The answer
             // also carries a valid PIN, so the request must end with neither a text handed over
             // nor a trace of 4321 in a released block.
             jvm.ajouteMethode("Fautif", "intValue", "()I", [&jvm](jobject, const std::vector<jvalue>&) {
                 jvm.leve("java/lang/ArithmeticException", "intValue en panne");
                 return valeurInt(0);
             });
             t.jvm.ajouteMethode("Hote", "demandeSaisieCodePorteur", SIG_SAISIE,
                                 [&jvm](jobject, const std::vector<jvalue>&) {
                                     return valeurObjet(
                                         jvm.tableauObjets({jvm.nouvelObjet("Fautif"), jvm.tableauChars(u"4321")}));
                                 });
         },
         "java/lang/ArithmeticException", "intValue en panne"},
        {"element1Octets",
         reponse([](factice::Jvm& j) { return j.tableauObjets({j.entier(0), j.tableauOctets({'4', '3'})}); }), "",
         ""},
        {"element1Chaine", reponse([](factice::Jvm& j) { return j.tableauObjets({j.entier(0), j.chaine("4321")}); }),
         "", ""},
    };
}

TEST_P(ReponsesFautives, LaRequeteRendMoinsUnSansRienLaisser) {
    const CasReponseFautive& cas = GetParam();
    cas.prepare(*this, jvm);
    // Any non-null address serves here; it is not dereferenced. Finding null afterwards proves
    // that the bridge resets the output even when it fails early, so a caller cannot release a
    // stale pointer.
    char* code = reinterpret_cast<char*>(&hote);  // must come back null
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR, &code, SERIE));
    EXPECT_EQ(nullptr, code);
    EXPECT_EQ(std::string(cas.exceptionAttendue), jvm.classeException());
    EXPECT_EQ(std::string(cas.messageAttendu), jvm.messageException());
    verifieSain({CODE_TAPE});
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so the names of the cases must keep to that.
INSTANTIATE_TEST_SUITE_P(Pont, ReponsesFautives, ::testing::ValuesIn(casFautifs()),
                         [](const ::testing::TestParamInfo<CasReponseFautive>& i) { return std::string(i.param.nom); });

TEST_F(PontJni, ElementZeroDeToutObjetAyantIntValue) {
    // The bridge looks intValue up on the object it received, so any class that has the method
    // will do, not just Integer.
    jvm.ajouteMethode("java/lang/Long", "intValue", "()I",
                      [](jobject, const std::vector<jvalue>&) { return valeurInt(-1); });
    repond("demandeSaisieCodePorteur", SIG_SAISIE,
           jvm.tableauObjets({jvm.nouvelObjet("java/lang/Long"), jvm.tableauChars(u"99")}));
    // The return value alone does not tell whether a text was handed over: the host's own -1 comes
    // with one, the -1 of a failed request does not. A caller must look at the pointer to know
    // whether it has something to release.
    char* code = nullptr;
    // -1 from the host with a text: the text is handed over all the same.
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    ASSERT_NE(nullptr, code);
    EXPECT_STREQ("99", code);
    libereTexteSecret(code);
    verifieSain();
}

// ---------------------------------------------------------------------------
// A request made while an exception is pending calls nothing but
// ExceptionCheck, and the pending exception stays the one Java will see.
// ---------------------------------------------------------------------------

TEST_F(PontJni, ExceptionEnAttente_aucuneRequeteNiAucunLancerNAppelleJava) {
    jobject reponse = jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"1"), jvm.tableauChars(u"2"),
                                         jvm.tableauChars(u"3")});
    // Every Java method is registered with a valid answer, so a request that skipped its exception
    // check would succeed, return 0 and show its calls in jvm.appels.
    for (const char* nom : {"demandeConnexionLecteur", "demandeInsertionCarte",
                            "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur"})
        methode(nom, "()I", [](jobject, const std::vector<jvalue>&) { return valeurInt(0); });
    repond("demandeSaisieCodePorteur", SIG_SAISIE, reponse);
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, reponse);
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION, reponse);
    methode("demandeActionLecteurCarte", "(I[C)I", [](jobject, const std::vector<jvalue>&) { return valeurInt(0); });
    methode("alerteCarteRetrouvee", "()V", [](jobject, const std::vector<jvalue>&) { return rien(); });
    methode("log", "(ILjava/lang/String;)V", [](jobject, const std::vector<jvalue>&) { return rien(); });

    jvm.leve("java/lang/IllegalStateException", "premiere");
    // From here on the list holds the calls of the requests under test and nothing of the
    // preparation.
    jvm.appels.clear();
    char* t1 = nullptr;
    char* t2 = nullptr;
    char* t3 = nullptr;
    CK_BYTE* valeur = nullptr;
    // Starts at a non-zero value to show that the length is reset even though the request stops at
    // the pending exception.
    CK_ULONG longueur = 7;
    const CK_BYTE courante[] = {1, 2};
    EXPECT_EQ(-1, demandeConnexionLecteur(env, hote));
    EXPECT_EQ(-1, demandeInsertionCarte(env, hote));
    EXPECT_EQ(-1, demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(env, hote));
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &t1, SERIE));
    EXPECT_EQ(-1, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t1, &t2, &t3, SERIE));
    EXPECT_EQ(-1, demandeActionSurLecteurCarte(env, hote, 2, SERIE));
    alerteCarteRetrouvee(env, hote);
    EXPECT_EQ(-1, demandeSaisieModificationObjet(env, hote, courante, 2, &valeur, &longueur));
    EXPECT_EQ(-1, extraitInt(env, jvm.entier(4)));
    // The functions that throw must stop too: a second exception would hide the first, which is
    // the one that explains the failure to the Java caller.
    throwException(env, "seconde");
    throwPKCS11Exception(env, CKR_TS_ANNULATION_PORTEUR);
    testCodeRetourOK(env, CKR_TS_ANNULATION_PORTEUR);
    log(env, hote, 2, nullptr);
    EXPECT_EQ(nullptr, jCharArrayToCharPtr(env, jvm.tableauChars(u"1")));
    EXPECT_EQ(nullptr, cCharPtrTojstring(env, "x"));
    EXPECT_EQ(nullptr, cUnsignedCharToJCharArray(env, SERIE, 16));
    EXPECT_EQ(nullptr, ckByteArrayToJByteArray(env, courante, 2));

    EXPECT_TRUE(t1 == nullptr && t2 == nullptr && t3 == nullptr && valeur == nullptr);
    EXPECT_EQ(0u, longueur);
    // Stricter than jvm.violations, which tolerates the other exception functions and
    // DeleteLocalRef while an exception is pending.
    for (const std::string& appel : jvm.appels) EXPECT_EQ("ExceptionCheck", appel);
    EXPECT_EQ("java/lang/IllegalStateException", jvm.classeException());
    EXPECT_EQ("premiere", jvm.messageException());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Unblocking request
// ---------------------------------------------------------------------------

TEST_F(PontJni, Recyclage_elementsUnDeuxTroisPuisZero) {
    std::vector<jvalue> recus;
    methode("demandeRecyclageCodePorteur", SIG_RECYCLAGE, [&](jobject, const std::vector<jvalue>& a) {
        recus = a;
        return valeurObjet(jvm.tableauObjets(
            {jvm.entier(0), jvm.tableauChars(u"DEBLOC"), jvm.tableauChars(u"NOUVEAU"), jvm.tableauChars(u"CONFIRM")}));
    });
    char* deblocage = nullptr;
    char* nouveau = nullptr;
    char* confirmation = nullptr;
    EXPECT_EQ(0, demandeRecyclageCodePorteur(env, hote, MSG_TS_SAISIE_DEBLOCAGE, MSG_TS_NOUVEAU_CODE,
                                             MSG_TS_AUCUNE_ERREUR, &deblocage, &nouveau, &confirmation, SERIE));
    // The three texts are read first and the result code last. The order matters on failure: a
    // wrong text stops the request before element 0 is touched, as the next test shows.
    EXPECT_EQ((std::vector<jsize>{1, 2, 3, 0}), jvm.elementsLus);
    ASSERT_EQ(4u, recus.size());
    // The three codes differ from one another, so swapped arguments would be noticed. All have the
    // top bit set and must arrive as positive longs.
    EXPECT_EQ(0x80000008LL, recus[0].j);
    EXPECT_EQ(0x80000016LL, recus[1].j);
    EXPECT_EQ(0x80000012LL, recus[2].j);
    EXPECT_STREQ("DEBLOC", deblocage);
    EXPECT_STREQ("NOUVEAU", nouveau);
    EXPECT_STREQ("CONFIRM", confirmation);
    libereTexteSecret(deblocage);
    libereTexteSecret(nouveau);
    libereTexteSecret(confirmation);
    verifieSain({"DEBLOC", "NOUVEAU", "CONFIRM"});
}

TEST_F(PontJni, Recyclage_unElementDeMauvaisTypeArreteEtEffaceLesTextesDejaConvertis) {
    // The fault sits in the last text, so elements 1 and 2 are already converted when it is met.
    // They must be wiped and released, and all three outputs left null: the caller never gets a
    // partial set.
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"DEBLOC"), jvm.tableauChars(u"NOUVEAU"),
                              jvm.tableauOctets({1})}));
    char* t[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(-1, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE));
    EXPECT_EQ((std::vector<jsize>{1, 2, 3}), jvm.elementsLus) << "l'element 0 n'est pas lu";
    EXPECT_TRUE(t[0] == nullptr && t[1] == nullptr && t[2] == nullptr);
    EXPECT_FALSE(jvm.exceptionEnAttente());
    verifieSain({"DEBLOC", "NOUVEAU"});
}

TEST_F(PontJni, Recyclage_reponseDeTroisElements) {
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"A"), jvm.tableauChars(u"B")}));
    char* t[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(-1, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE));
    // The length is checked before any element is read: 3 elements where 4 are needed stops the
    // request at once, although the three present are valid.
    EXPECT_TRUE(jvm.elementsLus.empty());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Data object request
// ---------------------------------------------------------------------------

TEST_F(PontJni, Modification_valeurs) {
    struct Cas {
        const char* nom;
        jobject element1;
        int attendu;
        // Separates two successful answers of length 0: an empty byte[] gives a non-null pointer,
        // a null element gives a null one. A caller has to test the pointer, not the length, to
        // tell them apart.
        bool valeurNulle;
        std::vector<CK_BYTE> octets;
    };
    const std::vector<Cas> cas = {
        {"octets", jvm.tableauOctets({1, 2, -1}), 0, false, {1, 2, 0xFF}},
        {"vide", jvm.tableauOctets({}), 0, false, {}},
        {"nulle", nullptr, 0, true, {}},
        {"chars", jvm.tableauChars(u"12"), -1, true, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::vector<jbyte> recue;
        methode("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
                [&](jobject, const std::vector<jvalue>& a) {
                    // Copied while the method runs, because the request deletes its reference to
                    // the byte[] before returning.
                    recue = jvm.objet(a[0].l)->octets;
                    return valeurObjet(jvm.tableauObjets({jvm.entier(0), c.element1}));
                });
        const CK_BYTE courante[] = {0xFF, 0x00, 0x7F};
        CK_BYTE* valeur = nullptr;
        // 99 matches none of the expected lengths, so the check below proves that the request
        // writes the length in each case, failure included.
        CK_ULONG longueur = 99;
        EXPECT_EQ(c.attendu, demandeSaisieModificationObjet(env, hote, courante, 3, &valeur, &longueur));
        // The bits are kept and read as signed: 0xFF becomes -1. The zero in the middle shows that
        // the length given bounds the copy, not a terminator.
        EXPECT_EQ((std::vector<jbyte>{-1, 0, 0x7F}), recue);
        EXPECT_EQ(c.valeurNulle, valeur == nullptr);
        EXPECT_EQ(c.octets.size(), longueur);
        // With an empty expectation the vector may have no storage, and there is nothing to
        // compare anyway.
        if (valeur != nullptr && longueur > 0) {
            EXPECT_EQ(0, std::memcmp(c.octets.data(), valeur, longueur));
        }
        // Also called with null, in the "nulle" and "chars" cases. The heap watch is not reset
        // between cases, so the balance checked next covers all the cases run so far.
        libereNatif(valeur);
        verifieSain();
    }
}

// ---------------------------------------------------------------------------
// The int and void requests
// ---------------------------------------------------------------------------

TEST_F(PontJni, RequetesEntieres_reponseTelleQuelleOuMethodeAbsente) {
    struct Requete {
        const char* methodeJava;
        const char* texteAbsente;
        std::function<int(JNIEnv*, jobject)> appel;
    };
    const std::vector<Requete> requetes = {
        {"demandeConnexionLecteur", "Methode demandeConnexionLecteur inexistante", demandeConnexionLecteur},
        {"demandeInsertionCarte", "Methode demandeInsertionCarte inexistante", demandeInsertionCarte},
        {"demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur",
         "Methode demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur inexistante",
         demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur},
    };
    for (const Requete& r : requetes) {
        SCOPED_TRACE(r.methodeJava);
        // No method is registered yet in this pass, so the first call exercises the absent method
        // and its message.
        EXPECT_EQ(-1, r.appel(env, hote));
        EXPECT_EQ("java/lang/Exception", jvm.classeException());
        EXPECT_EQ(r.texteAbsente, jvm.messageException());
        // Needed before the next call: with an exception still pending, the request would answer
        // -1 without reaching Java.
        jvm.effaceException();
        // -1 is included because it is also the failure value. When it comes from the host it must
        // pass through unchanged, and the allocation and reference checks must still hold.
        for (int reponse : {-1, 0, 5}) {
            methode(r.methodeJava, "()I", [reponse](jobject, const std::vector<jvalue>&) { return valeurInt(reponse); });
            EXPECT_EQ(reponse, r.appel(env, hote));
        }
        verifieSain();
    }
}

TEST_F(PontJni, ActionLecteurCarte_serieOuNull) {
    std::vector<std::pair<jint, std::string>> recus;
    methode("demandeActionLecteurCarte", "(I[C)I", [&](jobject, const std::vector<jvalue>& a) {
        // The serial number is converted to text during the call, while its array is alive; null
        // becomes "<null>".
        recus.emplace_back(a[0].i, chars(a[1].l));
        return valeurInt(7);
    });
    EXPECT_EQ(7, demandeActionSurLecteurCarte(env, hote, 1, nullptr));
    EXPECT_EQ(7, demandeActionSurLecteurCarte(env, hote, 2, SERIE));
    ASSERT_EQ(2u, recus.size());
    EXPECT_EQ(std::make_pair(1, std::string("<null>")), recus[0]);
    EXPECT_EQ(std::make_pair(2, std::string("S\xE9\xFFR            ")), recus[1]);
    verifieSain();
}

TEST_F(PontJni, Alerte_appeleeOuAbsente) {
    alerteCarteRetrouvee(env, hote);
    EXPECT_EQ("Methode alerteCarteRetrouvee inexistante", jvm.messageException());
    jvm.effaceException();
    methode("alerteCarteRetrouvee", "()V", [](jobject, const std::vector<jvalue>&) { return rien(); });
    alerteCarteRetrouvee(env, hote);
    // The count is 1 and not 2: the first call found no method, so it could not run one.
    EXPECT_EQ(1, appelsHote("alerteCarteRetrouvee", "()V"));
    EXPECT_FALSE(jvm.exceptionEnAttente());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Exhausted heaps: each allocation failing in turn, and the JVM refusing.
// ---------------------------------------------------------------------------

TEST_F(PontJni, TasNatifEpuise_chaqueAllocationEchoueATourDeRole) {
    repond("demandeSaisieCodePorteur", SIG_SAISIE, jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"4321")}));
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"4321"), jvm.tableauChars(u"5678"),
                              jvm.tableauChars(u"5678")}));
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauOctets({9, 9})}));
    const CK_BYTE courante[] = {1};
    const std::vector<std::pair<const char*, std::function<int()>>> requetes = {
        {"saisie",
         [&] {
             char* code = nullptr;
             int r = demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE);
             // Ties the two signals together: here the host answers 0, so -1 can only mean
             // failure, and a text must be present exactly when the request succeeded.
             EXPECT_EQ(r == -1, code == nullptr);
             libereTexteSecret(code);
             return r;
         }},
        {"recyclage",
         [&] {
             char* t[3] = {nullptr, nullptr, nullptr};
             int r = demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE);
             for (char*& texte : t) {
                 // On failure every output must be null, including those whose text was converted
                 // before the allocation that failed.
                 EXPECT_EQ(r == -1, texte == nullptr);
                 libereTexteSecret(texte);
             }
             return r;
         }},
        {"modification",
         [&] {
             CK_BYTE* valeur = nullptr;
             CK_ULONG longueur = 0;
             int r = demandeSaisieModificationObjet(env, hote, courante, 1, &valeur, &longueur);
             EXPECT_EQ(r == -1, valeur == nullptr);
             libereNatif(valeur);
             return r;
         }},
    };
    for (const auto& requete : requetes) {
        int echecs = 0;
        // Has no bound of its own and ends at the first pass where the request asks for fewer than
        // n allocations. A request making 4 allocations fails at n = 1 to 4; at n = 5 demandes
        // stops at 4 and the normal result is checked.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(requete.first) + ", allocation " + std::to_string(n));
            g_tas = Tas{};
            g_tas.echecAuNieme = n;
            int r = requete.second();
            if (g_tas.demandes < n) {  // no nth allocation: the request went through
                EXPECT_EQ(0, r);
                EXPECT_FALSE(jvm.exceptionEnAttente());
                break;
            }
            ++echecs;
            EXPECT_EQ(-1, r);
            EXPECT_EQ("java/lang/OutOfMemoryError", jvm.classeException());
            // Cleared so that the next pass starts clean; otherwise it would stop at the pending
            // exception without allocating, and would be taken for the final, successful pass.
            jvm.effaceException();
            verifieSain({"4321", "5678"});
        }
        // Guards the loop itself: if the hooks were not reached, it would end at n = 1 with a
        // success and prove nothing about failures.
        EXPECT_GT(echecs, 0) << requete.first;
    }
}

TEST_F(PontJni, TasJavaEpuise) {
    repond("demandeSaisieCodePorteur", SIG_SAISIE, jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"4321")}));
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
           jvm.tableauObjets({jvm.entier(0), jvm.tableauOctets({9})}));
    const CK_BYTE courante[] = {1};
    char* code = nullptr;
    CK_BYTE* valeur = nullptr;
    CK_ULONG longueur = 0;

    // The Java method has already answered when this fault strikes, so this request accounts for
    // the single call counted at the end of the test.
    jvm.echecGetCharArrayElements = true;
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    EXPECT_EQ(nullptr, code);
    EXPECT_EQ("java/lang/OutOfMemoryError", jvm.classeException());
    jvm.effaceException();
    jvm.echecGetCharArrayElements = false;

    // No char[] for the serial number, no byte[] for the current value: Java is not called.
    jvm.echecNouveauTableau = true;
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    jvm.effaceException();
    EXPECT_EQ(-1, demandeActionSurLecteurCarte(env, hote, 2, SERIE));
    jvm.effaceException();
    // The current value the library cannot hand over is its own failure: CKR_HOST_MEMORY.
    EXPECT_EQ(-1, demandeSaisieModificationObjet(env, hote, courante, 1, &valeur, &longueur));
    EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", jvm.classeException());
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), jvm.codeException());
    jvm.effaceException();
    // Still 1: the second PIN request failed while building the serial number array, before
    // calling the host.
    EXPECT_EQ(1, appelsHote("demandeSaisieCodePorteur", SIG_SAISIE));
    EXPECT_EQ(0, appelsHote("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION));
    verifieSain({"4321"});
}

// ---------------------------------------------------------------------------
// Exceptions, log, conversions
// ---------------------------------------------------------------------------

TEST_F(PontJni, PKCS11Exception_codeElargiSansSigne) {
    // The codes are 0x80000004, 0xA4 and 0x80000021. The first and last have bit 31 set: read as
    // signed they would reach Java negative, for instance -2147483644 in place of 2147483652.
    const std::vector<std::pair<CK_RV, jlong>> cas = {
        {CKR_TS_FONCTIONS_P11_ABSENTES, 2147483652LL},
        {CKR_PIN_LOCKED, 164},
        {CKR_TS_AUTHENTIFICATION_NON_REQUISE, 2147483681LL},
    };
    for (const auto& c : cas) {
        testCodeRetourOK(env, c.first);
        EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", jvm.classeException());
        EXPECT_EQ(c.second, jvm.codeException());
        jvm.effaceException();
    }
    // Success must cost no JNI call at all, not even ExceptionCheck, so the list is emptied first
    // and expected to stay empty.
    jvm.appels.clear();
    testCodeRetourOK(env, CKR_OK);
    EXPECT_TRUE(jvm.appels.empty());
    EXPECT_FALSE(jvm.exceptionEnAttente());
    verifieSain();
}

TEST_F(PontJni, PKCS11Exception_classeAbsente_laJvmGardeSonErreur) {
    // Makes FindClass fail. The bridge must then leave the JVM's NoClassDefFoundError pending and
    // go no further, as there is no class to build the exception from.
    jvm.retireClasse("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    throwPKCS11Exception(env, CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ("java/lang/NoClassDefFoundError", jvm.classeException());
    EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", jvm.messageException());
    verifieSain();
}

TEST_F(PontJni, Log_appeleOuAbsent) {
    std::vector<std::pair<jint, std::string>> lignes;
    jstring message = static_cast<jstring>(jvm.chaine("bonjour"));
    log(env, hote, 2, message);
    EXPECT_EQ("Methode log inexistante", jvm.messageException());
    EXPECT_EQ("java/lang/Exception", jvm.classeException());
    // Checks that the failed lookup is not followed by a call with a null method ID, which JNI
    // does not allow.
    EXPECT_EQ(0, std::count(jvm.appels.begin(), jvm.appels.end(), "CallVoidMethod"));
    jvm.effaceException();
    methode("log", "(ILjava/lang/String;)V", [&](jobject, const std::vector<jvalue>& a) {
        lignes.emplace_back(a[0].i, jvm.objet(a[1].l)->texte);
        return rien();
    });
    log(env, hote, 4, message);
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "bonjour"}}), lignes);
    verifieSain();
}

TEST_F(PontJni, Conversions_casLimites) {
    // A null array gives a null pointer, while an empty one gives an allocated empty text that has
    // to be released. Callers can thus tell "no text" from "empty text".
    EXPECT_EQ(nullptr, jCharArrayToCharPtr(env, nullptr));
    char* vide = jCharArrayToCharPtr(env, jvm.tableauChars(u""));
    ASSERT_NE(nullptr, vide);
    EXPECT_STREQ("", vide);
    libereTexteSecret(vide);

    const CK_BYTE octets[] = {0xFF, 0x00, 0xE9};
    RefLocale<jcharArray> unites(env, cUnsignedCharToJCharArray(env, octets, 3));
    // Compares whole 16-bit units: 0xFF must become 0x00FF, where a sign extension would give
    // 0xFFFF. The zero byte is converted like the others, since the length governs the loop.
    EXPECT_EQ((std::vector<jchar>{0xFF, 0x00, 0xE9}), jvm.objet(unites.get())->chars);
    RefLocale<jcharArray> aucuneUnite(env, cUnsignedCharToJCharArray(env, octets, 0));
    EXPECT_TRUE(jvm.objet(aucuneUnite.get())->chars.empty());

    // Non-null and not dereferenced; together with the length of 5 it shows that converting a null
    // array resets both outputs.
    CK_BYTE* tampon = reinterpret_cast<CK_BYTE*>(&vide);
    CK_ULONG longueur = 5;
    jByteArrayToCKByteArray(env, nullptr, &tampon, &longueur);
    EXPECT_EQ(nullptr, tampon);
    EXPECT_EQ(0u, longueur);

    // byte[] -> native buffer -> byte[]
    jbyteArray source = jvm.tableauOctets({-1, 0, 1, 127, -128});
    // The values cover both ends of the signed range, -128 and 127, and a zero in the middle, so a
    // sign error or a stop at zero would change the result of the round trip.
    jByteArrayToCKByteArray(env, source, &tampon, &longueur);
    RefLocale<jbyteArray> retour(env, ckByteArrayToJByteArray(env, tampon, longueur));
    EXPECT_EQ(jvm.objet(source)->octets, jvm.objet(retour.get())->octets);
    libereNatif(tampon);
    // A null pointer with length 0 gives an empty byte[], not null. The references held by the
    // RefLocale objects are still alive at this point, which is why the test does not end with
    // verifieSain.
    RefLocale<jbyteArray> videOctets(env, ckByteArrayToJByteArray(env, nullptr, 0));
    ASSERT_NE(nullptr, videOctets.get());
    EXPECT_TRUE(jvm.objet(videOctets.get())->octets.empty());
}

}  // namespace

// ---------------------------------------------------------------------------
// The native methods, with the library's globals as one process sees them:
// one ordered story, since the globals outlive every step.
// ---------------------------------------------------------------------------
extern "C" {
// Builds the symbol by which a JVM finds a native method: Java_, then package and class with
// underscores, then the method name. The declarations need C linkage and must match the library's
// definitions, or the test does not link.
#define METHODE_NATIVE(nom) Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_##nom
void JNICALL METHODE_NATIVE(connecte)(JNIEnv*, jobject, jstring);
void JNICALL METHODE_NATIVE(initialiseLibrairie)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(etatConnexionCarte)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(assistantAuthentification)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(etatSaisieCodePorteur)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(recyclageCodePorteur)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(authentificationApresRetraitCarte)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(authentificationApresRetraitLecteur)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(lectureObjetDonneesApplicatives)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(modificationObjetDonneesApplicatives)(JNIEnv*, jobject);
}

namespace {

class MethodesNatives : public PontJni {
public:
    std::vector<std::pair<jint, std::string>> lignes;

    void SetUp() override {
        PontJni::SetUp();
        methode("log", "(ILjava/lang/String;)V", [this](jobject, const std::vector<jvalue>& a) {
            // Copies the text during the call, so the record stays valid once the message
            // reference is gone.
            lignes.emplace_back(a[0].i, jvm.objet(a[1].l)->texte);
            return rien();
        });
    }

    // The exception pending after a native method: a PKCS11Exception's code, then cleared.
    jlong codeLeve() {
        // Must be called after each expected failure: an exception left pending would stop the
        // next native method at its first check and hide what that step is meant to show.
        EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", jvm.classeException());
        jlong code = jvm.codeException();
        jvm.effaceException();
        return code;
    }

    void connecte(const std::string& chemin) {
        METHODE_NATIVE(connecte)(env, hote, static_cast<jstring>(jvm.chaine(chemin)));
    }
};

using OperationSansResultat = void(JNICALL*)(JNIEnv*, jobject);
// These operations share one signature, so a table lets the unbound state be checked on each of
// them; a new operation without result belongs here too.
const OperationSansResultat OPERATIONS[] = {
    METHODE_NATIVE(etatConnexionCarte),        METHODE_NATIVE(assistantAuthentification),
    METHODE_NATIVE(etatSaisieCodePorteur),     METHODE_NATIVE(recyclageCodePorteur),
    METHODE_NATIVE(authentificationApresRetraitCarte), METHODE_NATIVE(authentificationApresRetraitLecteur),
};
using OperationObjet = jbyteArray(JNICALL*)(JNIEnv*, jobject);
const OperationObjet OPERATIONS_OBJET[] = {METHODE_NATIVE(lectureObjetDonneesApplicatives),
                                           METHODE_NATIVE(modificationObjetDonneesApplicatives)};

// The first steps need a process where no connecte has succeeded yet, so this test has to stay
// ahead of the others that bind the module. Each step starts from the state left by the one
// before, and they cannot be reordered.
TEST_F(MethodesNatives, ParcoursDesEtatsDeLaLiaison) {
    mt_reinitialise();

    // Nothing bound: every operation throws once, prompts nothing, returns no value.
    for (OperationSansResultat operation : OPERATIONS) {
        operation(env, hote);
        EXPECT_EQ(2147483652LL, codeLeve());
    }
    for (OperationObjet operation : OPERATIONS_OBJET) {
        EXPECT_EQ(nullptr, operation(env, hote));
        EXPECT_EQ(2147483652LL, codeLeve());
    }
    METHODE_NATIVE(initialiseLibrairie)(env, hote);
    // 0x80000002 here, with nothing loaded, as against 0x80000004 further down, when the module is
    // loaded but its function list is not bound.
    EXPECT_EQ(2147483650LL, codeLeve());
    EXPECT_TRUE(lignes.empty());
    verifieSain();

    // The JVM gives no characters for the path.
    jvm.echecGetStringChars = true;
    connecte(TSNATIVE_CHEMIN_MODULE);
    // Switched off at once so that the following connecte gets its characters and fails at the
    // point chosen for it.
    jvm.echecGetStringChars = false;
    EXPECT_EQ(CKR_HOST_MEMORY, static_cast<CK_RV>(codeLeve()));
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "Librairie non chargee pour cause de memoire insuffisante"}}),
              lignes);
    METHODE_NATIVE(etatConnexionCarte)(env, hote);
    EXPECT_EQ(2147483652LL, codeLeve());
    lignes.clear();

    // No native memory for the file name made of them: the same row.
    g_tas = Tas{};
    // The buffer is sized at three bytes per path character plus the terminator: a path of 20
    // characters asks for 61 bytes. This must follow the library's own computation, otherwise no
    // request matches, connecte succeeds and the step fails.
    g_tas.echecTaille = 3 * std::strlen(TSNATIVE_CHEMIN_MODULE) + 1;
    connecte(TSNATIVE_CHEMIN_MODULE);
    g_tas.echecTaille = 0;
    EXPECT_EQ(CKR_HOST_MEMORY, static_cast<CK_RV>(codeLeve()));
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "Librairie non chargee pour cause de memoire insuffisante"}}),
              lignes);
    // The characters were obtained before the allocation failed, so the failing path must still
    // give them back to the JVM.
    EXPECT_EQ(0, jvm.chainesEnCours());
    lignes.clear();

    // No memory for the context: a failed connecte, which binds nothing; the
    // module is loaded, so initialiseLibrairie finds no function list.
    g_tas = Tas{};
    // Chosen by size to let the earlier allocations through. The log therefore reports a
    // successful load even though connecte ends in CKR_HOST_MEMORY.
    g_tas.echecTaille = sizeof(ContexteTS);
    connecte(TSNATIVE_CHEMIN_MODULE);
    g_tas.echecTaille = 0;
    EXPECT_EQ(CKR_HOST_MEMORY, static_cast<CK_RV>(codeLeve()));
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{2, "Librairie chargee avec succes!"}}), lignes);
    // Drops what loading may have recorded, so the zero expected below concerns the three
    // operations that follow.
    mt_journal_efface();
    METHODE_NATIVE(initialiseLibrairie)(env, hote);
    EXPECT_EQ(2147483652LL, codeLeve());
    METHODE_NATIVE(etatConnexionCarte)(env, hote);
    EXPECT_EQ(2147483652LL, codeLeve());
    EXPECT_EQ(nullptr, METHODE_NATIVE(lectureObjetDonneesApplicatives)(env, hote));
    EXPECT_EQ(2147483652LL, codeLeve());
    EXPECT_EQ(0u, mt_journal_taille()) << "aucun appel au module";

    // Each connecte replaces the context: the one replaced is released.
    g_tas = Tas{};
    connecte(TSNATIVE_CHEMIN_MODULE);
    connecte(TSNATIVE_CHEMIN_MODULE);
    EXPECT_FALSE(jvm.exceptionEnAttente());
    // No context was bound when the watch was reset, so the first connecte adds one and the second
    // adds one and releases one: 2 - 1 = 1, temporary blocks cancelling out. verifieSain expects a
    // balance of zero, hence the separate checks here.
    EXPECT_EQ(1, g_tas.allocations - g_tas.liberations) << "un seul contexte vivant";
    EXPECT_EQ(std::vector<std::string>{}, jvm.violations);
    EXPECT_EQ(0, jvm.refsLocalesVivantes());
    EXPECT_EQ(0, jvm.chainesEnCours());
}

TEST_F(MethodesNatives, RetraitPuisObjet_rienNeResteSurLeTasNatif) {
    mt_reinitialise();
    connecte(TSNATIVE_CHEMIN_MODULE);
    METHODE_NATIVE(initialiseLibrairie)(env, hote);
    ASSERT_FALSE(jvm.exceptionEnAttente());
    CK_SLOT_ID lecteur = mt_brancheLecteur();
    int carte = mt_creeCarte("SERIE-PONT");
    mt_insereCarte(carte, lecteur);

    int actions = 0;
    methode("demandeActionLecteurCarte", "(I[C)I", [&](jobject, const std::vector<jvalue>&) {
        // Plays the card holder: the first request takes the card out and the second puts it back
        // in the same reader. The total of 2 checked below shows that the procedure asked for each
        // step once.
        if (actions++ == 0)
            mt_retireCarte(carte);
        else
            mt_insereCarte(carte, lecteur);
        return valeurInt(0);
    });
    methode("alerteCarteRetrouvee", "()V", [](jobject, const std::vector<jvalue>&) { return rien(); });
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](jobject, const std::vector<jvalue>&) {
        return valeurObjet(jvm.tableauObjets({jvm.entier(0), jvm.tableauChars(u"1234")}));
    });

    // The snapshot of the removal procedure does not outlive the call.
    g_tas = Tas{};
    // The context was allocated before the watch was reset, so it is not counted, and the balance
    // concerns the blocks of this call alone.
    METHODE_NATIVE(authentificationApresRetraitCarte)(env, hote);
    EXPECT_FALSE(jvm.exceptionEnAttente());
    EXPECT_EQ(2, actions);
    EXPECT_EQ(1, mt_carte_etatConnexion(carte));
    // Makes the balance meaningful: with no allocation seen, equal counts would prove nothing.
    EXPECT_GT(g_tas.allocations, 2);
    verifieSain({"1234"});

    // Data object: null with the exception, the value without; the value buffer released either way.
    g_tas = Tas{};
    // The card holds no such object yet, so null comes with an exception. codeLeve then clears it,
    // which the second read needs in order to run.
    EXPECT_EQ(nullptr, METHODE_NATIVE(lectureObjetDonneesApplicatives)(env, hote));
    EXPECT_EQ(static_cast<jlong>(CKR_TS_OBJET_INTROUVABLE), codeLeve());
    const CK_BYTE valeur[] = {0xFF, 0x00, 0x41};
    ASSERT_NE(0u, mt_carte_ajouteObjet(carte, "KOR_DATA", valeur, 3, 1, 1, 1));
    RefLocale<jbyteArray> lue(env, METHODE_NATIVE(lectureObjetDonneesApplicatives)(env, hote));
    EXPECT_FALSE(jvm.exceptionEnAttente());
    ASSERT_NE(nullptr, lue.get());
    EXPECT_EQ((std::vector<jbyte>{-1, 0, 0x41}), jvm.objet(lue.get())->octets);
    // Checked one by one because lue still holds its local reference, so the zero required by
    // verifieSain would not be met.
    EXPECT_EQ(g_tas.allocations, g_tas.liberations);
    EXPECT_EQ(std::vector<std::string>{}, jvm.violations);
}

}  // namespace
