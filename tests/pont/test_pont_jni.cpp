// The Java bridge through the JVM stand-in that sees every JNI call: what the
// JVM cannot show a Java test (calls made with an exception pending, local
// references left alive, the order elements are read, the native heap, the
// wiping of the JVM's copies of a PIN).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "banc_pont.h"
#include "javautil/javautil.h"
#include "module_test.h"
#include "tas_observe.h"

using namespace banc_pont;

namespace {

// Two of these bytes are above 0x7F, so the conversion to Java chars has to treat them as
// unsigned. The array carries no terminator: the bridge receives the pointer alone and has to take
// exactly TAILLE_NUMERO_SERIE bytes.
const CK_BYTE SERIE[TAILLE_NUMERO_SERIE] = {'S', 0xE9, 0xFF, 'R', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Narrows each UTF-16 unit to one byte, so U+00E9 reads as 0xE9 in the expected strings. Only the
// low eight bits survive, so this view suits text up to U+00FF; Conversions_casLimites compares
// whole units. A null object gives a marker that no serial number used here equals.
std::string unites(const ObjetJava* o) {
    return o == nullptr ? std::string("<null>") : std::string(o->caracteres.begin(), o->caracteres.end());
}

// Null gives an empty string, which lets the tables write "" for "no exception expected".
std::string classe(const ObjetJava* e) { return e == nullptr ? std::string() : e->classe->nom; }

// A fresh machine for each test, with a host class of the test's own whose
// methods each test defines.
class BancPont : public ::testing::Test {
public:
    // A reference to the one process-wide observer, the same object the allocation hooks write to.
    // Assigning a new TasObserve to it therefore resets the counters, the refusal settings and the
    // kept blocks in place.
    TasObserve& tas = tasObserve();
    JNIEnv* env = jvm_env();
    ClasseJava* classeHote = nullptr;
    ObjetJava* instanceHote = nullptr;

    // The counters are cleared before the hooks go in, so the first request counted is number 1.
    // The host class is defined after the JVM has been reset, and its instance after the class.
    void SetUp() override {
        tas = TasObserve{};
        installeCrochetsAllocationNative(crochetsTasObserve());
        jvm_reinitialise();
        classeHote = jvm_definitClasse("Hote", "java/lang/Object");
        instanceHote = jvm_nouvelleInstance(classeHote);
    }
    void TearDown() override { installeCrochetsAllocationNative(nullptr); }

    // Defining the same name and signature again replaces the earlier body; several tests count on
    // this to change the answer between two calls. The body often captures locals of the test by
    // reference, so it must not be called once those locals are gone.
    void methode(const char* nom, const char* signature, CorpsMethode corps) {
        jvm_definitMethode(classeHote, nom, signature, std::move(corps));
    }
    // A method answering always the same object.
    void repond(const char* nom, const char* signature, ObjetJava* reponse) {
        // The pointer is captured by value and the very same object is returned at each call. A
        // test that repeats a request thus depends on the bridge leaving the Java arrays as they
        // were: a wiped copy written back would spoil the next answer.
        methode(nom, signature, [reponse](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurObjet(reponse); });
    }
    // Looks the method up by name and signature together. One that was not defined counts as zero
    // calls, so "not called" can be checked without defining it.
    int appelsHote(const char* nom, const char* signature) {
        MethodeJava* m = jvm_methode(classeHote, nom, signature);
        return m == nullptr ? 0 : m->appels;
    }

    // What every request must leave: no native block, no secret in a freed
    // block, every JVM copy of a text wiped.
    void verifieTas(const std::vector<std::string>& secrets) {
        // Refused requests are not in accordees, so the balance also holds after a simulated
        // failure. It holds only if no block was alive when the counters were last reset, or if
        // such a block is still alive now: releasing an older block would add a release without
        // its grant.
        EXPECT_EQ(tas.accordees, tas.liberations) << "blocs natifs laisses";
        // The JVM's copies are checked one by one, whereas the secrets below are searched in all
        // the native blocks released since the last reset of tas.
        for (const auto& copie : jvm_liberationsCaracteres()) EXPECT_TRUE(copie.effacee) << "copie de la JVM non effacee";
        for (const std::string& s : secrets) EXPECT_FALSE(tas.secretLibere(s)) << "un secret reste dans un bloc libere";
    }
};

// The bridge's functions called one by one inside one native call.
class PontJni : public BancPont {
public:
    // A local reference of the simulated native call, made in SetUp and usable only until TearDown
    // leaves that call.
    jobject hote = nullptr;

    // The base class comes first because it creates instanceHote. The native call is entered
    // before the reference is made, so that hote belongs to that call.
    void SetUp() override {
        BancPont::SetUp();
        jvm_entreAppelNatif();
        hote = jvm_refLocale(instanceHote);
    }
    // Leaving the call returns the JNI violations recorded, which also catches misuse that happens
    // after a test's last verifieSain. The base TearDown comes last because it changes the
    // allocation hooks.
    void TearDown() override {
        BilanAppelNatif b = jvm_sortAppelNatif(nullptr);
        EXPECT_EQ(std::vector<std::string>{}, b.violations);
        BancPont::TearDown();
    }

    // An argument of the call, as the JVM hands it.
    template <typename T = jobject>
    T ref(ObjetJava* o) {
        // References made here stand for the arguments the JVM passes in, and are counted apart
        // from those the bridge creates: verifieSain expects zero native references while hote and
        // these are still alive.
        return static_cast<T>(jvm_refLocale(o));
    }
    // This and the two readers below look at the pending exception without clearing it. A test
    // that goes on to another request must call jvm_effaceException itself, or that request will
    // do nothing.
    std::string classeException() { return classe(jvm_exceptionEnAttente()); }
    std::string messageException() {
        ObjetJava* e = jvm_exceptionEnAttente();
        return e == nullptr ? std::string() : e->texte;
    }
    // -1 means either no exception or an exception without a code. It cannot be taken for an
    // expected code, since a CK_RV is unsigned and widened to a positive jlong.
    jlong codeException() {
        ObjetJava* e = jvm_exceptionEnAttente();
        return e == nullptr || !e->aCode ? -1 : e->code;
    }
    // Raises the exception as Java code would. It serves both inside a host method's body and
    // before a request, to have an exception already pending.
    void leve(const char* classeException, const char* message) {
        jvm_leveDepuisJava(jvm_nouvelleException(classeException, message));
    }

    // What every request must leave: no JNI misuse, no local reference, no
    // JVM copy held, nothing on the native heap, no secret in a freed block.
    void verifieSain(const std::vector<std::string>& secrets = {}) {
        // Does not look at the pending exception, so it can be called while one is still expected.
        // Texts and buffers handed to the test must be released first, otherwise the grants
        // outnumber the releases.
        EXPECT_EQ(std::vector<std::string>{}, jvm_violations());
        EXPECT_EQ(0u, jvm_refsLocalesNatives()) << "references locales laissees";
        EXPECT_EQ(0u, jvm_empruntsEnCours());
        verifieTas(secrets);
    }
};

// ---------------------------------------------------------------------------
// PIN request
// ---------------------------------------------------------------------------

TEST_F(PontJni, SaisieCode_argumentsEtConversionDeLaReponse) {
    // The arguments are copied out of the host method and examined after the call, except the
    // serial number, which is read inside the body while the call is still running.
    std::vector<ValeurJava> recus;
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        recus = a;
        // Sixteen units are expected: the four significant ones and twelve spaces. The padding is
        // passed to Java as it is, not trimmed.
        EXPECT_EQ(std::string("S\xE9\xFFR            "), unites(a[2].objet));
        return jvm_valeurObjet(tableau({entier(5), chars(u"1\u00e9\u00ffZ")}));
    });
    char* code = nullptr;
    EXPECT_EQ(5, demandeSaisieCodePorteur(env, hote, MSG_TS_AUCUNE_ERREUR, MSG_TS_SAISIE_CODE_B, &code, SERIE));
    ASSERT_EQ(3u, recus.size());
    // The message codes have their top bit set. 2147483666 is 0x80000012: passed through a signed
    // 32-bit type it would reach Java as -2147483630.
    EXPECT_EQ(2147483666LL, recus[0].v.j);
    EXPECT_EQ(2147483653LL, recus[1].v.j);
    ASSERT_NE(nullptr, code);
    EXPECT_EQ(std::string("1\xE9\xFFZ"), code);  // U+00E9 -> 0xE9, U+00FF -> 0xFF
    ASSERT_EQ(1u, jvm_liberationsCaracteres().size());
    EXPECT_EQ(JNI_ABORT, jvm_liberationsCaracteres()[0].mode)
        << "la copie effacee ne doit pas revenir dans le tableau Java";
    EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
    // The text handed over belongs to the caller, who gives it back through libereTexteSecret. The
    // search for the PIN in the freed blocks is only meaningful after this release.
    libereTexteSecret(code);
    verifieSain({"1\xE9\xFFZ"});
}

// A code with a character above U+00FF cannot be sent as the bytes it
// stands for: it is refused as no code at all (the procedure then asks again
// without calling the module), the answer itself kept, no exception, the
// JVM's copy wiped and given back.
TEST_F(PontJni, SaisieCode_caractereAuDelaDeU00FFRefuse) {
    // Plain narrowing would turn each of these into a plausible but wrong code: U+0141 would
    // become 0x41, U+0100 a terminator at the very start, and U+FFFF the byte 0xFF. U+1F511 is
    // stored as two units, 0xD83D and 0xDD11, both above the limit. The offending character comes
    // first, in the middle or last.
    const std::u16string codes[] = {u"12\u0141Z", u"\u0100" "234", u"12\U0001F511", u"1234\uFFFF"};
    for (const std::u16string& texte : codes) {
        SCOPED_TRACE(testing::Message() << "longueur " << texte.size());
        repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({entier(0), chars(texte)}));
        // A non-null starting value, not dereferenced, so that the null found afterwards proves
        // the bridge wrote it.
        char* code = reinterpret_cast<char*>(1);
        EXPECT_EQ(0, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
        EXPECT_EQ(nullptr, code);
        EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
        // These are the valid parts around the refused character. Any of them converted before the
        // refusal must have been wiped before its block was released.
        verifieSain({"12", "234", "1234"});
    }
    // Only the second and third texts are unusable; U+0178 would narrow to 'x'. The first must
    // still be delivered, since one refused text does not cancel the answer.
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           tableau({entier(0), chars(u"4321"), chars(u"56\u0178"), chars(u"56\u0178")}));
    char* t[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(0, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE));
    ASSERT_NE(nullptr, t[0]);
    EXPECT_STREQ("4321", t[0]);
    EXPECT_EQ(nullptr, t[1]);
    EXPECT_EQ(nullptr, t[2]);
    libereTexteSecret(t[0]);
    verifieSain({"4321", "56"});
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, Clang through __has_feature. The test of the feature
// is nested because a compiler without __has_feature could not parse it in the same condition as
// its defined() check.
constexpr bool SOUS_ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SOUS_ASAN = true;
#else
constexpr bool SOUS_ASAN = false;
#endif
#else
constexpr bool SOUS_ASAN = false;
#endif

// The memory mapping that holds an address, as the kernel shows it in
// /proc/self/smaps (reached from a Windows program under Wine through its Z:
// drive, which is the Unix root): locked kilobytes, and whether it is left
// out of core dumps (VmFlags "dd").
struct ProtectionPages {
    // The defaults describe an address that was not found, with no protection. A file that cannot
    // be opened therefore fails the check on trouvee instead of passing for a protected page.
    bool trouvee = false;
    long verrouilleKo = 0;
    bool horsVidage = false;
};

// Reads the file line by line. Each header line says whether the address falls in that mapping,
// and the attribute lines after it are kept only if it does. Reading stops at the header that
// follows the right mapping.
ProtectionPages protectionDe(const void* adresse) {
    ProtectionPages p;
#ifdef _WIN32
    // Under Wine the server opens files, and its /proc/self is its own: the
    // launcher gives this process's Unix number. Z: is the Unix root.
    const char* pid = std::getenv("TSNATIVE_PID_UNIX");
    // Without the process number there is no file to read; the answer stays "not found", which the
    // calling test reports as a failure.
    if (pid == nullptr) return p;
    const std::string chemin = std::string("Z:\\proc\\") + pid + "\\smaps";
#else
    const std::string chemin = "/proc/self/smaps";
#endif
    std::FILE* f = std::fopen(chemin.c_str(), "r");
    if (f == nullptr) return p;
    // Held in 64 bits like the results of strtoull, because unsigned long has only 32 bits on
    // Windows and would cut the address.
    const unsigned long long a = reinterpret_cast<std::uintptr_t>(adresse);
    char ligne[512];
    bool dedans = false;
    while (std::fgets(ligne, sizeof ligne, f) != nullptr) {
        // A mapping's first line: "debut-fin perms ...", in hexadecimal.
        char* apres = nullptr;
        const unsigned long long debut = std::strtoull(ligne, &apres, 16);
        // Having parsed some hexadecimal digits is not enough to recognise a header:
        // "AnonHugePages:" begins with 'A', which strtoull reads as 10 before stopping at 'n'. The
        // dash right after the number is what tells the two apart.
        if (apres != ligne && *apres == '-') {
            const unsigned long long fin = std::strtoull(apres + 1, nullptr, 16);
            // This must come before the next two assignments, which would otherwise set trouvee
            // back to false at the mapping after the right one.
            if (p.trouvee) break;
            // The end address is exclusive. For a mapping 1000-2000, address 0x1fff is inside and
            // 0x2000 belongs to whatever follows.
            dedans = debut <= a && a < fin;
            p.trouvee = dedans;
            continue;
        }
        if (!dedans) continue;
        // The offset 7 skips the label; strtol then passes over the blanks and stops before the
        // unit.
        if (std::strncmp(ligne, "Locked:", 7) == 0) p.verrouilleKo = std::strtol(ligne + 7, nullptr, 10);
        // The flags are two-letter words separated by spaces, so the leading space makes the
        // search match the start of a flag rather than the middle of other text.
        if (std::strncmp(ligne, "VmFlags:", 8) == 0) p.horsVidage = std::strstr(ligne, " dd") != nullptr;
    }
    std::fclose(f);
    return p;
}

#ifndef _WIN32
// Whether this process can show a page left out of core dumps at all: a page
// of its own, given MADV_DONTDUMP, read back from smaps. qemu-user (the arm64
// tree) takes madvise and does nothing with it, so no page of an emulated
// process is ever marked; on a real kernel the page is.
bool vidageExclusVisible() {
    // The probe uses a page of its own, so the advice given to the kernel affects no other data.
    // If the page cannot be obtained the answer is false, and the caller prints a note instead of
    // failing.
    const long page = sysconf(_SC_PAGESIZE);
    void* sonde = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (sonde == MAP_FAILED) return false;
    // The flags have to be read while the page is still mapped, hence before munmap. If madvise
    // itself fails, smaps is not read at all.
    const bool visible = madvise(sonde, static_cast<size_t>(page), MADV_DONTDUMP) == 0 && protectionDe(sonde).horsVidage;
    munmap(sonde, static_cast<size_t>(page));
    return visible;
}
#endif

// While the library holds a code, its pages are locked in RAM (never written
// to swap) and, on Linux, left out of core dumps; they go back as they came.
TEST_F(PontJni, SaisieCode_leCodeTenuEnMemoireVerrouilleeHorsVidage) {
    repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({entier(0), chars(u"4321")}));
    char* code = nullptr;
    EXPECT_EQ(0, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    ASSERT_NE(nullptr, code);
    // The protection is observed between the request and libereTexteSecret, the only time during
    // which the code is held.
    const ProtectionPages p = protectionDe(code);
    ASSERT_TRUE(p.trouvee) << "no mapping holds the code";
    // AddressSanitizer's runtime makes mlock do nothing (it cannot lock its
    // shadow memory): there, only the dump exclusion can be seen.
    if (!SOUS_ASAN) {
        EXPECT_GT(p.verrouilleKo, 0) << "the code's pages are not locked";
    }
#ifndef _WIN32
    // The dump exclusion is required only where the probe shows that it can be seen. Elsewhere a
    // missing flag would say nothing about the bridge, so the test leaves a note in its output and
    // goes on.
    if (vidageExclusVisible()) {
        EXPECT_TRUE(p.horsVidage) << "the code's pages would be in a core dump";
    } else {
        std::printf("NOTE: madvise(MADV_DONTDUMP) is not honoured here (qemu-user): dump exclusion not seen\n");
    }
#endif
    libereTexteSecret(code);
    verifieSain({"4321"});
}

TEST_F(PontJni, SaisieCode_sansNumeroSeriePasseNullEtSansCodeRendNull) {
    // Starts as true so that the test also fails if the host method is not called at all.
    bool serieRecue = true;
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        serieRecue = a[2].objet != nullptr;
        // A null element 1 is a valid answer without a code: the host's 3 comes back and the text
        // is null. An element of the wrong type, by contrast, makes the request answer -1.
        return jvm_valeurObjet(tableau({entier(3), nullptr}));
    });
    char* code = nullptr;
    EXPECT_EQ(3, demandeSaisieCodePorteur(env, hote, 0, 0, &code, nullptr));
    EXPECT_FALSE(serieRecue);
    EXPECT_EQ(nullptr, code);
    verifieSain();
}

TEST_F(PontJni, SaisieCode_unCaractereNulTermineLeTexteEtRienNeLeSuit) {
    const char16_t avecNul[] = {u'1', u'2', 0, u'3', u'4', u'5', 0};
    // The length is given explicitly because a string built from the pointer alone would stop at
    // the first null unit and lose the 3, 4 and 5 this test is about.
    repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({entier(0), chars(std::u16string(avecNul, 6))}));
    char* code = nullptr;
    demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE);
    ASSERT_NE(nullptr, code);
    EXPECT_STREQ("12", code);
    // What followed U+0000 is not kept, so wiping up to the terminator
    // wipes every byte of the PIN.
    for (int i = 2; i < 7; ++i) EXPECT_EQ(0, code[i]) << i;
    libereTexteSecret(code);
    verifieSain({"345"});
}

// Every way a host can answer the PIN request wrongly: the request answers -1,
// leaves no text, releases what it converted and keeps the first exception.
struct CasReponseFautive {
    // Also becomes the suffix of the test's name, so it has to be unique and made of letters,
    // digits or underscores only, as GoogleTest demands.
    const char* nom;
    // Receives the running test and defines the host's faulty behaviour on it, once SetUp has
    // created the host class.
    std::function<void(PontJni&)> prepare;
    const char* exceptionAttendue;  // class, or "" for none
    const char* messageAttendu;
};

// GoogleTest finds this function through the type of its argument and uses it to print the
// parameter; otherwise it would dump the bytes of the structure.
void PrintTo(const CasReponseFautive& cas, std::ostream* os) {
    *os << cas.nom;
}

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would bring in a
// second ::testing::Test base beside the one PontJni already has.
class ReponsesFautives : public PontJni, public ::testing::WithParamInterface<CasReponseFautive> {};

// Must stay the same text as the u"4321" in the answers below: it is what the test searches for in
// the freed blocks.
const char CODE_TAPE[] = "4321";

std::vector<CasReponseFautive> casFautifs() {
    // The cases are listed before any test's SetUp has run, so no Java object may be created here.
    // Each case keeps a factory instead, and the object is built when the bridge calls the host
    // method, in the JVM that SetUp has reset.
    auto reponse = [](std::function<ObjetJava*()> fabrique) {
        return [fabrique](PontJni& t) {
            t.methode("demandeSaisieCodePorteur", SIG_SAISIE,
                      [fabrique](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurObjet(fabrique()); });
        };
    };
    return {
        {"methodeAbsente", [](PontJni&) {}, "java/lang/Exception", "Methode demandeSaisieCodePorteur inexistante"},
        {"autreSignature",
         [](PontJni& t) {
             // JNI finds a method by its name and signature together, so the right name with
             // another signature must be reported exactly like a missing method.
             t.methode("demandeSaisieCodePorteur", "(JJ[C)Ljava/lang/Object;",
                       [](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurObjet(entier(0)); });
         },
         "java/lang/Exception", "Methode demandeSaisieCodePorteur inexistante"},
        {"methodeQuiLeve",
         [](PontJni& t) {
             // This body runs after prepare has returned. The captured reference still names the
             // running test, which lives until its TearDown is over.
             t.methode("demandeSaisieCodePorteur", SIG_SAISIE, [&t](ObjetJava*, const std::vector<ValeurJava>&) {
                 t.leve("java/lang/IllegalStateException", "hote en panne");
                 // The null comes with a pending exception: the request has to leave that
                 // exception in place rather than treat the null as an ordinary bad answer.
                 return jvm_valeurObjet(nullptr);
             });
         },
         "java/lang/IllegalStateException", "hote en panne"},
        {"reponseNulle", reponse([] { return nullptr; }), "", ""},
        {"reponseCourte", reponse([] { return tableau({entier(0)}); }), "", ""},
        {"reponseVide", reponse([] { return tableau({}); }), "", ""},
        {"element0Nul", reponse([] { return tableau({nullptr, chars(u"4321")}); }), "", ""},
        {"element0SansIntValue", reponse([] { return tableau({jvm_nouvelleChaine("0"), chars(u"4321")}); }),
         "java/lang/Exception", "Methode intValue inexistante"},
        {"intValueQuiLeve",
         [](PontJni& t) {
             // Defined while the test is being prepared, so the class is created after the JVM's
             // reset. Its intValue exists but throws, unlike the string of the previous case,
             // which has no such method.
             ClasseJava* fautif = jvm_definitClasse("Fautif", "java/lang/Object");
             jvm_definitMethode(fautif, "intValue", "()I", [&t](ObjetJava*, const std::vector<ValeurJava>&) {
                 t.leve("java/lang/ArithmeticException", "intValue en panne");
                 return jvm_valeurInt(0);
             });
             t.methode("demandeSaisieCodePorteur", SIG_SAISIE, [fautif](ObjetJava*, const std::vector<ValeurJava>&) {
                 // Element 1 is a perfectly good code, so a bridge that converted it before
                 // intValue failed has a text to wipe and release.
                 return jvm_valeurObjet(tableau({jvm_nouvelleInstance(fautif), chars(u"4321")}));
             });
         },
         "java/lang/ArithmeticException", "intValue en panne"},
        {"element1Octets", reponse([] { return tableau({entier(0), octets({'4', '3'})}); }), "", ""},
        {"element1Chaine", reponse([] { return tableau({entier(0), jvm_nouvelleChaine("4321")}); }), "", ""},
    };
}

TEST_P(ReponsesFautives, LaRequeteRendMoinsUnSansRienLaisser) {
    const CasReponseFautive& cas = GetParam();
    cas.prepare(*this);
    char* code = reinterpret_cast<char*>(&hote);  // must come back null
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR, &code, SERIE));
    EXPECT_EQ(nullptr, code);
    // Answers that are merely malformed raise nothing and expect "", which is what classe returns
    // for null. Exceptions are expected only from a missing method or from the host itself.
    EXPECT_EQ(std::string(cas.exceptionAttendue), classeException());
    EXPECT_EQ(std::string(cas.messageAttendu), messageException());
    verifieSain({CODE_TAPE});
}

INSTANTIATE_TEST_SUITE_P(Pont, ReponsesFautives, ::testing::ValuesIn(casFautifs()),
                         [](const ::testing::TestParamInfo<CasReponseFautive>& i) { return std::string(i.param.nom); });

TEST_F(PontJni, ElementZeroDeToutObjetAyantIntValue) {
    // The status is read through an intValue method looked up on the object, not through a test
    // that it is a java.lang.Integer, so a Long serves as well.
    ClasseJava* longue = jvm_definitClasse("java/lang/Long", "java/lang/Number");
    jvm_definitMethode(longue, "intValue", "()I",
                       [](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurInt(-1); });
    repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({jvm_nouvelleInstance(longue), chars(u"99")}));
    char* code = nullptr;
    // -1 from the host with a text: the text is handed over all the same.
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    // -1 alone therefore does not prove that there is no text. A caller has to look at the
    // pointer, and release the text, whatever the status.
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
    // One answer serves the three requests that return an array: it has the four elements the
    // unblocking request needs. All the host methods are defined, so a request that answers -1
    // does so because of the pending exception and not for want of a method.
    ObjetJava* reponse = tableau({entier(0), chars(u"1"), chars(u"2"), chars(u"3")});
    for (const char* nom : {"demandeConnexionLecteur", "demandeInsertionCarte",
                            "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur"})
        methode(nom, "()I", [](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurInt(0); });
    repond("demandeSaisieCodePorteur", SIG_SAISIE, reponse);
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, reponse);
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION, reponse);
    methode("demandeActionLecteurCarte", "(I[C)I",
            [](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurInt(0); });
    methode("alerteCarteRetrouvee", "()V", [](ObjetJava*, const std::vector<ValeurJava>&) { return rien(); });
    methode("log", "(ILjava/lang/String;)V", [](ObjetJava*, const std::vector<ValeurJava>&) { return rien(); });
    // The Java arguments are made before the exception is raised and the records erased, so that
    // the calls recorded afterwards are the bridge's own.
    jobject quatre = ref(entier(4));
    jcharArray un = ref<jcharArray>(chars(u"1"));

    leve("java/lang/IllegalStateException", "premiere");
    // From here on the record holds only what the requests below do. Erasing it any later would
    // hide their calls.
    jvm_effaceEnregistrements();
    char* t1 = nullptr;
    char* t2 = nullptr;
    char* t3 = nullptr;
    CK_BYTE* valeur = nullptr;
    // Starts at a value other than 0 so that the zero found below shows the length was written
    // even though nothing was asked of Java.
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
    EXPECT_EQ(-1, extraitInt(env, quatre));
    // These three would each raise an exception of their own if none were pending. The first one
    // must survive them, as its class and message show below.
    throwException(env, "seconde");
    throwPKCS11Exception(env, CKR_TS_ANNULATION_PORTEUR);
    testCodeRetourOK(env, CKR_TS_ANNULATION_PORTEUR);
    log(env, hote, 2, nullptr);
    EXPECT_EQ(nullptr, jCharArrayToCharPtr(env, un));
    EXPECT_EQ(nullptr, cCharPtrTojstring(env, "x"));
    EXPECT_EQ(nullptr, cUnsignedCharToJCharArray(env, SERIE, 16));
    EXPECT_EQ(nullptr, ckByteArrayToJByteArray(env, courante, 2));

    EXPECT_TRUE(t1 == nullptr && t2 == nullptr && t3 == nullptr && valeur == nullptr);
    EXPECT_EQ(0u, longueur);
    // JNI allows only a few functions while an exception is pending, and ExceptionCheck is one of
    // them. A lookup, an allocation or a method call here would be misuse.
    for (const std::string& appel : jvm_appelsJni()) EXPECT_EQ("ExceptionCheck", appel);
    EXPECT_EQ("java/lang/IllegalStateException", classeException());
    EXPECT_EQ("premiere", messageException());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Unblocking request
// ---------------------------------------------------------------------------

TEST_F(PontJni, Recyclage_elementsUnDeuxTroisPuisZero) {
    std::vector<ValeurJava> recus;
    methode("demandeRecyclageCodePorteur", SIG_RECYCLAGE, [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        recus = a;
        return jvm_valeurObjet(tableau({entier(0), chars(u"DEBLOC"), chars(u"NOUVEAU"), chars(u"CONFIRM")}));
    });
    char* deblocage = nullptr;
    char* nouveau = nullptr;
    char* confirmation = nullptr;
    EXPECT_EQ(0, demandeRecyclageCodePorteur(env, hote, MSG_TS_SAISIE_DEBLOCAGE, MSG_TS_NOUVEAU_CODE,
                                             MSG_TS_AUCUNE_ERREUR, &deblocage, &nouveau, &confirmation, SERIE));
    // The three texts are read before the status in element 0, so a text of the wrong type is
    // found before the host's status is looked at.
    EXPECT_EQ((std::vector<jsize>{1, 2, 3, 0}), jvm_elementsLus());
    ASSERT_EQ(4u, recus.size());
    // The three messages differ so that a swap would show. The LL suffix keeps the expected values
    // positive in 64 bits, as Java must receive them.
    EXPECT_EQ(0x80000008LL, recus[0].v.j);
    EXPECT_EQ(0x80000016LL, recus[1].v.j);
    EXPECT_EQ(0x80000012LL, recus[2].v.j);
    EXPECT_STREQ("DEBLOC", deblocage);
    EXPECT_STREQ("NOUVEAU", nouveau);
    EXPECT_STREQ("CONFIRM", confirmation);
    libereTexteSecret(deblocage);
    libereTexteSecret(nouveau);
    libereTexteSecret(confirmation);
    verifieSain({"DEBLOC", "NOUVEAU", "CONFIRM"});
}

TEST_F(PontJni, Recyclage_unElementDeMauvaisTypeArreteEtEffaceLesTextesDejaConvertis) {
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           tableau({entier(0), chars(u"DEBLOC"), chars(u"NOUVEAU"), octets({1})}));
    char* t[3] = {nullptr, nullptr, nullptr};
    // Elements 1 and 2 are good and already converted when element 3 turns out to be a byte[].
    // Both texts must be wiped and released and all three outputs left null, with no exception
    // added.
    EXPECT_EQ(-1, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE));
    EXPECT_EQ((std::vector<jsize>{1, 2, 3}), jvm_elementsLus()) << "l'element 0 n'est pas lu";
    EXPECT_TRUE(t[0] == nullptr && t[1] == nullptr && t[2] == nullptr);
    EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
    verifieSain({"DEBLOC", "NOUVEAU"});
}

TEST_F(PontJni, Recyclage_reponseDeTroisElements) {
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE, tableau({entier(0), chars(u"A"), chars(u"B")}));
    // Four elements are needed here. The length is checked before any element is read, which is
    // why the list of elements read must be empty.
    char* t[3] = {nullptr, nullptr, nullptr};
    EXPECT_EQ(-1, demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE));
    EXPECT_TRUE(jvm_elementsLus().empty());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Data object request
// ---------------------------------------------------------------------------

TEST_F(PontJni, Modification_valeurs) {
    struct Cas {
        const char* nom;
        ObjetJava* element1;
        int attendu;
        // Separates an empty value from no value: an empty byte[] gives a non-null pointer with
        // length 0, a null element gives a null pointer, and both succeed.
        bool valeurNulle;
        std::vector<CK_BYTE> octets;
    };
    const std::vector<Cas> cas = {
        {"octets", octets({1, 2, -1}), 0, false, {1, 2, 0xFF}},
        {"vide", octets({}), 0, false, {}},
        {"nulle", nullptr, 0, true, {}},
        {"chars", chars(u"12"), -1, true, {}},
    };
    for (const Cas& c : cas) {
        SCOPED_TRACE(c.nom);
        std::vector<jbyte> recue;
        // The method is redefined at each turn because its body refers to recue and c, which last
        // for one turn only.
        methode("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION,
                [&](ObjetJava*, const std::vector<ValeurJava>& a) {
                    recue = a[0].objet->octets;
                    return jvm_valeurObjet(tableau({entier(0), c.element1}));
                });
        const CK_BYTE courante[] = {0xFF, 0x00, 0x7F};
        CK_BYTE* valeur = nullptr;
        // Starts at a wrong value, so the length of 0 expected in three of the four cases has to
        // be written by the request.
        CK_ULONG longueur = 99;
        EXPECT_EQ(c.attendu, demandeSaisieModificationObjet(env, hote, courante, 3, &valeur, &longueur));
        // 0xFF reaches Java as -1, the same eight bits in a signed byte. The zero in the middle
        // shows that the value travels by its length and does not end at a null byte.
        EXPECT_EQ((std::vector<jbyte>{-1, 0, 0x7F}), recue);
        EXPECT_EQ(c.valeurNulle, valeur == nullptr);
        EXPECT_EQ(c.octets.size(), longueur);
        // An empty value has no bytes to compare, and the data pointer of an empty vector may be
        // null, which memcmp does not accept.
        if (valeur != nullptr && longueur > 0) {
            EXPECT_EQ(0, std::memcmp(c.octets.data(), valeur, longueur));
        }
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
        // The first call is made before the method is defined and must report it as missing. Its
        // -1 is told apart from a host's own -1 by the exception.
        EXPECT_EQ(-1, r.appel(env, hote));
        EXPECT_EQ("java/lang/Exception", classeException());
        EXPECT_EQ(r.texteAbsente, messageException());
        // Without this the exception would stay pending, and the calls below would answer -1
        // without reaching Java.
        jvm_effaceException();
        // The host's -1 is passed through like any other value and raises nothing, which the check
        // for a clean call after the loop does not test by itself: the value returned is what
        // counts here.
        for (int reponse : {-1, 0, 5}) {
            methode(r.methodeJava, "()I",
                    [reponse](ObjetJava*, const std::vector<ValeurJava>&) { return jvm_valeurInt(reponse); });
            EXPECT_EQ(reponse, r.appel(env, hote));
        }
        verifieSain();
    }
}

TEST_F(PontJni, ActionLecteurCarte_serieOuNull) {
    std::vector<std::pair<jint, std::string>> recus;
    methode("demandeActionLecteurCarte", "(I[C)I", [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        // The serial is turned into text inside the body, so each entry keeps a copy of what that
        // call received, with a null array recorded as the marker from unites.
        recus.emplace_back(a[0].v.i, unites(a[1].objet));
        return jvm_valeurInt(7);
    });
    EXPECT_EQ(7, demandeActionSurLecteurCarte(env, hote, 1, nullptr));
    EXPECT_EQ(7, demandeActionSurLecteurCarte(env, hote, 2, SERIE));
    ASSERT_EQ(2u, recus.size());
    EXPECT_EQ(std::make_pair(1, std::string("<null>")), recus[0]);
    EXPECT_EQ(std::make_pair(2, std::string("S\xE9\xFFR            ")), recus[1]);
    verifieSain();
}

TEST_F(PontJni, Alerte_appeleeOuAbsente) {
    // The request returns nothing, so the exception is the only sign that the method is missing.
    // It is cleared before the method is defined and called again.
    alerteCarteRetrouvee(env, hote);
    EXPECT_EQ("Methode alerteCarteRetrouvee inexistante", messageException());
    jvm_effaceException();
    methode("alerteCarteRetrouvee", "()V", [](ObjetJava*, const std::vector<ValeurJava>&) { return rien(); });
    alerteCarteRetrouvee(env, hote);
    EXPECT_EQ(1, appelsHote("alerteCarteRetrouvee", "()V"));
    EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
    verifieSain();
}

// ---------------------------------------------------------------------------
// Exhausted heaps: each allocation failing in turn, and the JVM refusing.
// ---------------------------------------------------------------------------

TEST_F(PontJni, TasNatifEpuise_chaqueAllocationEchoueATourDeRole) {
    repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({entier(0), chars(u"4321")}));
    repond("demandeRecyclageCodePorteur", SIG_RECYCLAGE,
           tableau({entier(0), chars(u"4321"), chars(u"5678"), chars(u"5678")}));
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION, tableau({entier(0), octets({9, 9})}));
    const CK_BYTE courante[] = {1};
    // Each entry makes one request, checks that -1 and null outputs go together, releases what it
    // received and returns the status. The loop below can then treat the three requests alike.
    const std::vector<std::pair<const char*, std::function<int()>>> requetes = {
        {"saisie",
         [&] {
             char* code = nullptr;
             int r = demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE);
             EXPECT_EQ(r == -1, code == nullptr);
             libereTexteSecret(code);
             return r;
         }},
        {"recyclage",
         [&] {
             char* t[3] = {nullptr, nullptr, nullptr};
             int r = demandeRecyclageCodePorteur(env, hote, 0, 0, 0, &t[0], &t[1], &t[2], SERIE);
             // All three texts are delivered or none: a failure on the third allocation must not
             // leave the first two in the caller's hands.
             for (char*& texte : t) {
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
        // Refuses the first allocation, then the second, and so on until the request makes fewer
        // than n. With three allocations, n = 1, 2 and 3 fail in turn; at n = 4 only three
        // requests are counted, nothing is refused, and the loop ends on a success.
        for (int n = 1;; ++n) {
            SCOPED_TRACE(std::string(requete.first) + ", allocation " + std::to_string(n));
            // Starts the count at zero again so that n is relative to this one request. The
            // previous turn ended with its grants and releases balanced, so no earlier block can
            // disturb the new count.
            tas = TasObserve{};
            tas.echecAuNieme = n;
            int r = requete.second();
            if (tas.demandes < n) {  // no nth allocation: the request went through
                EXPECT_EQ(0, r);
                EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
                break;
            }
            ++echecs;
            EXPECT_EQ(-1, r);
            // The library's failure, as the host sees every other one.
            EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", classeException());
            EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), codeException());
            // The next turn needs a JVM without a pending exception, otherwise its request would
            // stop before allocating and the loop would take that for the final turn.
            jvm_effaceException();
            verifieSain({"4321", "5678"});
        }
        // If the hooks saw no allocation, the loop would end at n = 1 having tested nothing; this
        // makes that a failure.
        EXPECT_GT(echecs, 0) << requete.first;
    }
}

TEST_F(PontJni, TasJavaEpuise) {
    repond("demandeSaisieCodePorteur", SIG_SAISIE, tableau({entier(0), chars(u"4321")}));
    repond("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION, tableau({entier(0), octets({9})}));
    const CK_BYTE courante[] = {1};
    char* code = nullptr;
    CK_BYTE* valeur = nullptr;
    CK_ULONG longueur = 0;

    // One refusal only: the host has already answered when the bridge fails to get the characters
    // of the code. That is why one call is counted at the end.
    jvm_refuse("GetCharArrayElements", 1);
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    EXPECT_EQ(nullptr, code);
    EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", classeException());
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), codeException());
    jvm_effaceException();

    // No char[] for the serial number, no byte[] for the current value: Java is not called.
    jvm_refuse("NewCharArray", 1000);
    jvm_refuse("NewByteArray", 1000);
    EXPECT_EQ(-1, demandeSaisieCodePorteur(env, hote, 0, 0, &code, SERIE));
    jvm_effaceException();
    EXPECT_EQ(-1, demandeActionSurLecteurCarte(env, hote, 2, SERIE));
    jvm_effaceException();
    // The current value the library cannot hand over is its own failure: CKR_HOST_MEMORY.
    EXPECT_EQ(-1, demandeSaisieModificationObjet(env, hote, courante, 1, &valeur, &longueur));
    EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", classeException());
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), codeException());
    jvm_effaceException();
    jvm_refuse("NewCharArray", 0);
    jvm_refuse("NewByteArray", 0);
    // The single call is that of the first request, whose answer could not be read. The later ones
    // stopped while building their arguments, before any call to the host.
    EXPECT_EQ(1, appelsHote("demandeSaisieCodePorteur", SIG_SAISIE));
    EXPECT_EQ(0, appelsHote("demandeModificationObjetDonneesApplicatives", SIG_MODIFICATION));
    verifieSain({"4321"});
}

// ---------------------------------------------------------------------------
// Exceptions, log, conversions
// ---------------------------------------------------------------------------

TEST_F(PontJni, PKCS11Exception_codeElargiSansSigne) {
    // A code is widened as an unsigned number. 2147483652 is 0x80000004, which sign extension
    // would turn into -2147483644; 164 has no top bit and would look right either way.
    const std::vector<std::pair<CK_RV, jlong>> cas = {
        {CKR_TS_FONCTIONS_P11_ABSENTES, 2147483652LL},
        {CKR_PIN_LOCKED, 164},
        {CKR_TS_AUTHENTIFICATION_NON_REQUISE, 2147483681LL},
    };
    for (const auto& c : cas) {
        testCodeRetourOK(env, c.first);
        EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", classeException());
        EXPECT_EQ(c.second, codeException());
        jvm_effaceException();
    }
    // Erased so that the next check covers CKR_OK alone: a successful code must not cost a single
    // JNI call, not even ExceptionCheck.
    jvm_effaceEnregistrements();
    testCodeRetourOK(env, CKR_OK);
    EXPECT_TRUE(jvm_appelsJni().empty());
    EXPECT_EQ(nullptr, jvm_exceptionEnAttente());
    verifieSain();
}

TEST_F(PontJni, PKCS11Exception_classeAbsente_laJvmGardeSonErreur) {
    // With the class gone, the bridge cannot build its own exception. The error the JVM raised
    // during the lookup must stay pending, with the missing class as its message, and nothing may
    // replace it.
    jvm_retireDuClassPath("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    throwPKCS11Exception(env, CKR_TS_ANNULATION_PORTEUR);
    EXPECT_EQ("java/lang/NoClassDefFoundError", classeException());
    EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", messageException());
    verifieSain();
}

TEST_F(PontJni, Log_appeleOuAbsent) {
    std::vector<std::pair<jint, std::string>> lignes;
    jstring message = ref<jstring>(jvm_nouvelleChaine("bonjour"));
    log(env, hote, 2, message);
    EXPECT_EQ("Methode log inexistante", messageException());
    EXPECT_EQ("java/lang/Exception", classeException());
    // A prefix test, so that the variants of CallVoidMethod taking their arguments in other forms
    // are counted too. With no log method, none of them may be called.
    EXPECT_EQ(0, std::count_if(jvm_appelsJni().begin(), jvm_appelsJni().end(),
                               [](const std::string& a) { return a.rfind("CallVoidMethod", 0) == 0; }));
    jvm_effaceException();
    methode("log", "(ILjava/lang/String;)V", [&](ObjetJava*, const std::vector<ValeurJava>& a) {
        // The text is copied during the call, so the comparison below does not depend on the Java
        // string.
        lignes.emplace_back(a[0].v.i, a[1].objet->texte);
        return rien();
    });
    log(env, hote, 4, message);
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "bonjour"}}), lignes);
    verifieSain();
}

TEST_F(PontJni, Conversions_casLimites) {
    EXPECT_EQ(nullptr, jCharArrayToCharPtr(env, nullptr));
    // An empty array gives an empty text, whereas a null array gives null. The caller can thus
    // tell an empty code from no code, and still has a block to release.
    char* vide = jCharArrayToCharPtr(env, ref<jcharArray>(chars(u"")));
    ASSERT_NE(nullptr, vide);
    EXPECT_STREQ("", vide);
    libereTexteSecret(vide);

    const CK_BYTE source[] = {0xFF, 0x00, 0xE9};
    {
        // The inner block ends these RefLocale objects before verifieSain counts the references
        // left by native code.
        RefLocale<jcharArray> trois(env, cUnsignedCharToJCharArray(env, source, 3));
        // Compared as whole 16-bit units: 0xFF must become 0x00FF and not 0xFFFF, and the zero in
        // the middle must not cut the array short.
        EXPECT_EQ((std::vector<jchar>{0xFF, 0x00, 0xE9}), jvm_objet(trois.get())->caracteres);
        RefLocale<jcharArray> aucune(env, cUnsignedCharToJCharArray(env, source, 0));
        EXPECT_TRUE(jvm_objet(aucune.get())->caracteres.empty());
    }

    // Any non-null address will do: a null array must reset both the pointer and the length, so
    // the test starts from values that are neither null nor zero.
    CK_BYTE* tampon = reinterpret_cast<CK_BYTE*>(&vide);
    CK_ULONG longueur = 5;
    jByteArrayToCKByteArray(env, nullptr, &tampon, &longueur);
    EXPECT_EQ(nullptr, tampon);
    EXPECT_EQ(0u, longueur);

    // byte[] -> native buffer -> byte[]
    ObjetJava* depart = octets({-1, 0, 1, 127, -128});
    // The values take in both ends of the signed byte range and the zero between, so a sign error
    // or a stop at zero would show on the way back.
    jByteArrayToCKByteArray(env, ref<jbyteArray>(depart), &tampon, &longueur);
    {
        RefLocale<jbyteArray> retour(env, ckByteArrayToJByteArray(env, tampon, longueur));
        EXPECT_EQ(depart->octets, jvm_objet(retour.get())->octets);
        // A length of 0 gives an empty Java array, not null, even when the source pointer is null.
        RefLocale<jbyteArray> videOctets(env, ckByteArrayToJByteArray(env, nullptr, 0));
        ASSERT_NE(nullptr, videOctets.get());
        EXPECT_TRUE(jvm_objet(videOctets.get())->octets.empty());
    }
    libereNatif(tampon);
    verifieSain();
}

// ---------------------------------------------------------------------------
// The native methods, with the library's globals as one process sees them:
// one ordered story, since the globals outlive every step. Each is one
// native call of its own, as the JVM makes it.
// ---------------------------------------------------------------------------
class MethodesNatives : public BancPont {
public:
    // The level and text of each line the library logs through the host, in order. Tests clear it
    // between steps so that each comparison covers one step.
    std::vector<std::pair<jint, std::string>> lignes;

    void SetUp() override {
        BancPont::SetUp();
        methode("log", "(ILjava/lang/String;)V", [this](ObjetJava*, const std::vector<ValeurJava>& a) {
            lignes.emplace_back(a[0].v.i, a[1].objet->texte);
            return rien();
        });
    }

    // Runs one method as a native call of its own and returns what Java would see of it, the
    // result and the exception. It is a template because the methods with and without a result
    // have different types.
    template <typename M>
    BilanAppelNatif appel(M methodeNative) {
        return appelNatif(instanceHote, methodeNative);
    }
    BilanAppelNatif connecte(const std::string& chemin) { return connecteNatif(instanceHote, chemin); }

    // The PKCS11Exception's code Java sees, -1 for none or another exception.
    static jlong code(const BilanAppelNatif& b) {
        // A missing or foreign exception already fails the test here, with its class in the
        // message; the -1 then makes the comparison of the code fail as well.
        EXPECT_EQ("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", classe(b.exception));
        return b.exception == nullptr || !b.exception->aCode ? -1 : b.exception->code;
    }
};

// initialiseLibrairie is left out because with nothing bound it answers another code, 2147483650
// instead of 2147483652. The operations that return an object have their own table, since their
// null result is checked too.
const SansResultat OPERATIONS[] = {
    METHODE_NATIVE(etatConnexionCarte),        METHODE_NATIVE(assistantAuthentification),
    METHODE_NATIVE(etatSaisieCodePorteur),     METHODE_NATIVE(recyclageCodePorteur),
    METHODE_NATIVE(authentificationApresRetraitCarte), METHODE_NATIVE(authentificationApresRetraitLecteur),
};
const AvecResultat OPERATIONS_OBJET[] = {METHODE_NATIVE(lectureObjetDonneesApplicatives),
                                           METHODE_NATIVE(modificationObjetDonneesApplicatives)};

// The first steps need a process in which nothing has been bound yet, so this test has to run
// before the next one, which connects the library. GoogleTest keeps the order of definition unless
// told to shuffle.
TEST_F(MethodesNatives, ParcoursDesEtatsDeLaLiaison) {
    mt_reinitialise();

    // Nothing bound: every operation throws once, prompts nothing, returns no value.
    for (SansResultat operation : OPERATIONS) EXPECT_EQ(2147483652LL, code(appel(operation)));
    for (AvecResultat operation : OPERATIONS_OBJET) {
        BilanAppelNatif b = appel(operation);
        EXPECT_EQ(nullptr, b.retour);
        EXPECT_EQ(2147483652LL, code(b));
    }
    EXPECT_EQ(2147483650LL, code(appel(METHODE_NATIVE(initialiseLibrairie))));
    EXPECT_TRUE(lignes.empty());
    verifieTas({});

    // The JVM gives no characters for the path.
    jvm_refuse("GetStringChars", 1);
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), code(connecte(TSNATIVE_CHEMIN_MODULE)));
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "Librairie non chargee pour cause de memoire insuffisante"}}),
              lignes);
    EXPECT_EQ(2147483652LL, code(appel(METHODE_NATIVE(etatConnexionCarte))));
    lignes.clear();

    // No native memory for the file name made of them: the same row (and the
    // characters released: a Get without its Release is a violation of the call).
    tas = TasObserve{};
#ifdef _WIN32
    // The refusal is chosen by size, so it strikes only the buffer for the path. With a path of 20
    // ASCII characters, 21 two-byte units make 42 bytes. The expression must match the size the
    // library asks for, or nothing is refused.
    tas.echecTaille = (std::strlen(TSNATIVE_CHEMIN_MODULE) + 1) * sizeof(wchar_t);  // UTF-16, for LoadLibraryW
#else
    // One UTF-16 unit takes at most three bytes in UTF-8, plus one for the terminator: 61 bytes
    // for a path of 20 ASCII characters. If the library sized its buffer otherwise, the refusal
    // would not happen and the step would fail.
    tas.echecTaille = 3 * std::strlen(TSNATIVE_CHEMIN_MODULE) + 1;  // UTF-8 at most, for dlopen
#endif
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), code(connecte(TSNATIVE_CHEMIN_MODULE)));
    // Lifted at once, because a refusal by size applies to each request of that size and not just
    // to the first.
    tas.echecTaille = 0;
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{4, "Librairie non chargee pour cause de memoire insuffisante"}}),
              lignes);
    lignes.clear();

    // No memory for the context: a failed connecte, which binds nothing; the
    // module is loaded, so initialiseLibrairie finds no function list.
    tas = TasObserve{};
    // Picks out the context by its size. The success line expected below shows that the module had
    // been loaded by the time this allocation failed.
    tas.echecTaille = sizeof(ContexteTS);
    EXPECT_EQ(static_cast<jlong>(CKR_HOST_MEMORY), code(connecte(TSNATIVE_CHEMIN_MODULE)));
    tas.echecTaille = 0;
    EXPECT_EQ((std::vector<std::pair<jint, std::string>>{{2, "Librairie chargee avec succes!"}}), lignes);
    // Clears the module's journal so that the zero expected at the end of this step covers only
    // the three calls that follow.
    mt_journal_efface();
    EXPECT_EQ(2147483652LL, code(appel(METHODE_NATIVE(initialiseLibrairie))));
    EXPECT_EQ(2147483652LL, code(appel(METHODE_NATIVE(etatConnexionCarte))));
    BilanAppelNatif lecture = appel(METHODE_NATIVE(lectureObjetDonneesApplicatives));
    EXPECT_EQ(nullptr, lecture.retour);
    EXPECT_EQ(2147483652LL, code(lecture));
    EXPECT_EQ(0u, mt_journal_taille()) << "aucun appel au module";

    // Each connecte replaces the context: the one replaced is released.
    tas = TasObserve{};
    EXPECT_EQ(nullptr, connecte(TSNATIVE_CHEMIN_MODULE).exception);
    EXPECT_EQ(nullptr, connecte(TSNATIVE_CHEMIN_MODULE).exception);
    // Two contexts are granted and the first is released by the second connecte, leaving one. The
    // count is exact because the failed connecte bound nothing: a context already alive at the
    // reset would add a release and bring the difference to 0.
    EXPECT_EQ(1, tas.accordees - tas.liberations) << "un seul contexte vivant";
}

TEST_F(MethodesNatives, RetraitPuisObjet_rienNeResteSurLeTasNatif) {
    mt_reinitialise();
    // Fatal checks, because the card and the removal procedure below need a connected and
    // initialised library.
    ASSERT_EQ(nullptr, connecte(TSNATIVE_CHEMIN_MODULE).exception);
    ASSERT_EQ(nullptr, appel(METHODE_NATIVE(initialiseLibrairie)).exception);
    CK_SLOT_ID lecteur = mt_brancheLecteur();
    int carte = mt_creeCarte("SERIE-PONT");
    mt_insereCarte(carte, lecteur);

    int actions = 0;
    // The host stands in for the holder: the first request for action takes the card out, the
    // second puts it back in the same reader. Both happen inside the native call, while the
    // procedure is waiting for the host's answer.
    methode("demandeActionLecteurCarte", "(I[C)I", [&](ObjetJava*, const std::vector<ValeurJava>&) {
        if (actions++ == 0)
            mt_retireCarte(carte);
        else
            mt_insereCarte(carte, lecteur);
        return jvm_valeurInt(0);
    });
    // Does nothing but has to exist, since a missing method would raise an exception and fail the
    // procedure.
    methode("alerteCarteRetrouvee", "()V", [](ObjetJava*, const std::vector<ValeurJava>&) { return rien(); });
    methode("demandeSaisieCodePorteur", SIG_SAISIE, [&](ObjetJava*, const std::vector<ValeurJava>&) {
        return jvm_valeurObjet(tableau({entier(0), chars(u"1234")}));
    });

    // The snapshot of the removal procedure does not outlive the call.
    tas = TasObserve{};
    EXPECT_EQ(nullptr, appel(METHODE_NATIVE(authentificationApresRetraitCarte)).exception);
    EXPECT_EQ(2, actions);
    EXPECT_EQ(1, mt_carte_etatConnexion(carte));
    // Makes sure the procedure did use the native heap; a balance of zero against zero would prove
    // nothing.
    EXPECT_GT(tas.accordees, 2);
    verifieTas({"1234"});

    // Data object: null with the exception, the value without; the value buffer released either way.
    tas = TasObserve{};
    // Read before the object is put on the card, so the first reading fails and the second, after
    // the addition, succeeds.
    BilanAppelNatif absent = appel(METHODE_NATIVE(lectureObjetDonneesApplicatives));
    EXPECT_EQ(nullptr, absent.retour);
    EXPECT_EQ(static_cast<jlong>(CKR_TS_OBJET_INTROUVABLE), code(absent));
    const CK_BYTE valeur[] = {0xFF, 0x00, 0x41};
    ASSERT_NE(0u, mt_carte_ajouteObjet(carte, "KOR_DATA", valeur, 3, 1, 1, 1));
    BilanAppelNatif lue = appel(METHODE_NATIVE(lectureObjetDonneesApplicatives));
    EXPECT_EQ(nullptr, lue.exception);
    ASSERT_NE(nullptr, lue.retour);
    EXPECT_EQ((std::vector<jbyte>{-1, 0, 0x41}), lue.retour->octets);
    // The counters were reset before the failed reading, so this balance covers both outcomes.
    EXPECT_EQ(tas.accordees, tas.liberations);
}

}  // namespace
