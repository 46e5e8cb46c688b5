// The module's control API seen from Java: the static natives of
// fr.tarvel.kor3.test.ModuleP11Test. They live in the module library itself, so
// a test that loads it with System.load and the library under test that loads
// it by path share one state.
//
// Every native catches whatever C++ may throw (turned into a java.lang.Error),
// checks for a Java exception after each JNI call that can raise one, and makes
// no JNI call but the exception ones while one is pending: a held string or
// array is released with the exception set aside, then raised again.
#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "module_test.h"

namespace {

constexpr jsize TAILLE_SERIE = 16;

// Raises a new exception of that class unless one is pending already (as
// after a failed JNI call that returned null).
void lance(JNIEnv* env, const char* classe, const char* message) noexcept {
    if (env->ExceptionCheck()) return;
    jclass c = env->FindClass(classe);
    if (c == nullptr) return;  // FindClass left its own error pending
    env->ThrowNew(c, message);
    env->DeleteLocalRef(c);
}

// Runs f with the pending exception, if any, set aside.
template <typename F>
void horsException(JNIEnv* env, F f) noexcept {
    jthrowable en = env->ExceptionOccurred();
    if (en != nullptr) env->ExceptionClear();
    f();
    if (en != nullptr) {
        env->Throw(en);
        env->DeleteLocalRef(en);
    }
}

// Runs the body of a native: a C++ exception becomes a Java error.
template <typename F>
auto garde(JNIEnv* env, F f) noexcept -> decltype(f()) {
    using R = decltype(f());
    try {
        return f();
    } catch (...) {
        lance(env, "java/lang/Error", "Exception C++ dans le controle du module de test");
        if constexpr (!std::is_void_v<R>) return R{};
    }
}

// Modified UTF-8 of a Java string, released when it goes.
class TexteJava {
public:
    TexteJava(JNIEnv* env, jstring s) noexcept : env_(env), s_(s) {
        if (s_ != nullptr) {
            c_ = env_->GetStringUTFChars(s_, nullptr);
            if (c_ == nullptr) lance(env_, "java/lang/OutOfMemoryError", "GetStringUTFChars");
        }
    }
    ~TexteJava() {
        if (c_ != nullptr) horsException(env_, [this] { env_->ReleaseStringUTFChars(s_, c_); });
    }
    TexteJava(const TexteJava&) = delete;
    TexteJava& operator=(const TexteJava&) = delete;

    // A non-null string could not be read (an exception is pending).
    bool echec() const { return s_ != nullptr && c_ == nullptr; }
    const char* c() const { return c_; }

private:
    JNIEnv* env_;
    jstring s_;
    const char* c_ = nullptr;
};

// Elements of a Java byte array, read only, released when they go.
class OctetsJava {
public:
    OctetsJava(JNIEnv* env, jbyteArray a) noexcept : env_(env), a_(a) {
        if (a_ != nullptr) {
            longueur_ = env_->GetArrayLength(a_);
            p_ = env_->GetByteArrayElements(a_, nullptr);
            if (p_ == nullptr) lance(env_, "java/lang/OutOfMemoryError", "GetByteArrayElements");
        }
    }
    ~OctetsJava() {
        if (p_ != nullptr) horsException(env_, [this] { env_->ReleaseByteArrayElements(a_, p_, JNI_ABORT); });
    }
    OctetsJava(const OctetsJava&) = delete;
    OctetsJava& operator=(const OctetsJava&) = delete;

    bool echec() const { return a_ != nullptr && p_ == nullptr; }
    const CK_BYTE* octets() const { return reinterpret_cast<const CK_BYTE*>(p_); }
    jsize longueur() const { return longueur_; }

private:
    JNIEnv* env_;
    jbyteArray a_;
    jbyte* p_ = nullptr;
    jsize longueur_ = 0;
};

// A Java byte[] holding a copy of n bytes, or null with an exception pending.
jbyteArray tableauOctets(JNIEnv* env, const CK_BYTE* p, std::size_t n) noexcept {
    if (n > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        lance(env, "java/lang/OutOfMemoryError", "Valeur trop longue pour un tableau Java");
        return nullptr;
    }
    jbyteArray a = env->NewByteArray(static_cast<jsize>(n));
    if (env->ExceptionCheck()) return nullptr;
    if (n != 0) {
        env->SetByteArrayRegion(a, 0, static_cast<jsize>(n), reinterpret_cast<const jbyte*>(p));
        if (env->ExceptionCheck()) {
            env->DeleteLocalRef(a);
            return nullptr;
        }
    }
    return a;
}

// Whether n bytes are valid modified UTF-8, which NewStringUTF requires.
bool utf8Modifie(const char* t, std::size_t n) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(t);
    std::size_t i = 0;
    while (i < n) {
        unsigned char o = p[i];
        std::size_t suite;
        if (o >= 0x01 && o <= 0x7F) suite = 0;
        else if ((o & 0xE0) == 0xC0) suite = 1;
        else if ((o & 0xF0) == 0xE0) suite = 2;
        else return false;
        if (n - i - 1 < suite) return false;
        for (std::size_t k = 1; k <= suite; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        i += suite + 1;
    }
    return true;
}

// A Java string of a C text; bytes that are not modified UTF-8 are read as
// ISO-8859-1 rather than handed to NewStringUTF.
jstring texteJava(JNIEnv* env, const char* t) noexcept {
    if (t == nullptr) return nullptr;
    std::size_t n = std::strlen(t);
    if (utf8Modifie(t, n)) {
        jstring s = env->NewStringUTF(t);
        return env->ExceptionCheck() ? nullptr : s;
    }
    if (n > static_cast<std::size_t>(std::numeric_limits<jsize>::max())) {
        lance(env, "java/lang/OutOfMemoryError", "Texte trop long pour une chaine Java");
        return nullptr;
    }
    std::unique_ptr<jchar[]> u(new (std::nothrow) jchar[n]);
    if (!u) {
        lance(env, "java/lang/OutOfMemoryError", "Memoire epuisee");
        return nullptr;
    }
    for (std::size_t i = 0; i < n; ++i) u[i] = static_cast<unsigned char>(t[i]);
    jstring s = env->NewString(u.get(), static_cast<jsize>(n));
    return env->ExceptionCheck() ? nullptr : s;
}

// Java long <-> the module's unsigned words (CK_ULONG, 32 bits on i386 and
// 32-bit Windows, 64 on the other Linux builds). A word reaches Java as its
// value, zero-extended, but for all ones, the module's "none" ((CK_SLOT_ID)-1,
// a session of -1), which is -1L at every width, as ModuleP11Test.AUCUN says:
// a plain widening would make it 4294967295 on 32 bits, and a test would no
// longer see "no slot". Back, -1L is all ones; on 32 bits a value no word
// holds (above 0xFFFFFFFF, or negative but -1) is refused rather than cut to
// another slot or handle.
constexpr CK_ULONG MOT_AUCUN = ~CK_ULONG{0};
inline jlong motJava(CK_ULONG v) { return v == MOT_AUCUN ? jlong{-1} : static_cast<jlong>(v); }
bool motModule(JNIEnv* env, jlong v, CK_ULONG* mot) noexcept {
    if (v == -1) {
        *mot = MOT_AUCUN;
        return true;
    }
    if constexpr (sizeof(CK_ULONG) < sizeof(jlong)) {
        if (v < 0 || static_cast<unsigned long long>(v) > MOT_AUCUN) {
            lance(env, "java/lang/IllegalArgumentException", "Valeur hors des mots du module (32 bits)");
            return false;
        }
    }
    *mot = static_cast<CK_ULONG>(v);
    return true;
}
inline int drapeau(jboolean b) { return b != JNI_FALSE ? 1 : 0; }

// Number of fields of one journal entry as journalEntree lays it out: every
// MtAppel field in order, then type, longueur, valeurNulle per template entry.
constexpr jsize CHAMPS_APPEL = 17;
constexpr jsize CHAMPS_ATTRIBUT = 3;
constexpr jsize TAILLE_ENTREE = CHAMPS_APPEL + MT_NB_ATTRIBUTS_JOURNAL * CHAMPS_ATTRIBUT;

// Journal index from Java; false (nothing pending) for a negative one.
bool indexJournal(jlong i, unsigned long* index) {
    if (i < 0) return false;
    *index = static_cast<unsigned long>(i);
    return static_cast<jlong>(*index) == i;
}

}  // namespace

#define NATIF(type, nom) extern "C" JNIEXPORT type JNICALL Java_fr_tarvel_kor3_test_ModuleP11Test_##nom

/* ---- Cards ---- */

NATIF(jint, carteNumeroSerieBrut)(JNIEnv* env, jclass, jint carte, jbyteArray serie) {
    return garde(env, [&]() -> jint {
        if (serie == nullptr) {
            lance(env, "java/lang/NullPointerException", "serie");
            return -1;
        }
        if (env->GetArrayLength(serie) != TAILLE_SERIE) {
            lance(env, "java/lang/IllegalArgumentException", "Le numero de serie brut fait 16 octets");
            return -1;
        }
        jbyte octets[TAILLE_SERIE];
        env->GetByteArrayRegion(serie, 0, TAILLE_SERIE, octets);
        if (env->ExceptionCheck()) return -1;
        CK_BYTE brut[TAILLE_SERIE];
        std::memcpy(brut, octets, sizeof brut);
        return mt_carte_numeroSerieBrut(carte, brut);
    });
}

// The module refuses a buffer too small for the code and its terminator, and
// a code set through C_InitPIN has no bound of its own: grow until it fits.
NATIF(jstring, carteCodePorteur)(JNIEnv* env, jclass, jint carte) {
    return garde(env, [&]() -> jstring {
        char local[256];
        if (mt_carte_codePorteur(carte, local, sizeof local) == 0) {
            local[sizeof local - 1] = '\0';
            return texteJava(env, local);
        }
        for (std::size_t taille = 4096; taille <= (std::size_t{1} << 24); taille *= 4) {
            std::unique_ptr<char[]> buf(new (std::nothrow) char[taille]);
            if (!buf) break;
            if (mt_carte_codePorteur(carte, buf.get(), static_cast<CK_ULONG>(taille)) == 0) {
                buf[taille - 1] = '\0';
                return texteJava(env, buf.get());
            }
        }
        return nullptr;
    });
}

/* ---- Data objects ---- */

// A null label gives an object without one; a null value, an empty one.
NATIF(jlong, carteAjouteObjet)
(JNIEnv* env, jclass, jint carte, jstring label, jbyteArray valeur, jboolean modifiable, jboolean surJeton,
 jboolean prive) {
    return garde(env, [&]() -> jlong {
        TexteJava l(env, label);
        if (l.echec()) return 0;
        OctetsJava v(env, valeur);
        if (v.echec()) return 0;
        return motJava(mt_carte_ajouteObjet(carte, l.c(), v.octets(), static_cast<CK_ULONG>(v.longueur()),
                                       drapeau(modifiable), drapeau(surJeton), drapeau(prive)));
    });
}

// The length first, then the bytes; a test thread may change the value in
// between, so try again a few times if it grew.
NATIF(jbyteArray, objetValeur)(JNIEnv* env, jclass, jlong objet) {
    return garde(env, [&]() -> jbyteArray {
        CK_OBJECT_HANDLE h;
        if (!motModule(env, objet, &h)) return nullptr;
        CK_ULONG longueur = 0;
        if (mt_objet_valeur(h, nullptr, &longueur) != 0) return nullptr;
        for (int essai = 0; essai < 4; ++essai) {
            std::unique_ptr<CK_BYTE[]> buf(new (std::nothrow) CK_BYTE[longueur != 0 ? longueur : 1]);
            if (!buf) {
                lance(env, "java/lang/OutOfMemoryError", "Memoire epuisee");
                return nullptr;
            }
            CK_ULONG lu = longueur;
            if (mt_objet_valeur(h, buf.get(), &lu) == 0) return tableauOctets(env, buf.get(), lu);
            if (lu <= longueur) return nullptr;  // refused for another reason: gone
            longueur = lu;
        }
        return nullptr;
    });
}

/* ---- Journal ---- */

NATIF(jlongArray, journalEntree)(JNIEnv* env, jclass, jlong i) {
    return garde(env, [&]() -> jlongArray {
        unsigned long index;
        MtAppel a;
        if (!indexJournal(i, &index) || mt_journal_entree(index, &a) == 0) return nullptr;
        const jlong champs[CHAMPS_APPEL] = {
            a.fonction,
            motJava(a.resultat),
            a.injecte,
            motJava(a.slot),
            motJava(a.session),
            motJava(a.drapeaux),
            a.jetonPresent,
            a.listeNulle,
            motJava(a.compte),
            motJava(a.compteRendu),
            static_cast<jlong>(reinterpret_cast<std::uintptr_t>(a.pApplication)),
            a.notifyNulle,
            motJava(a.typeUtilisateur),
            motJava(a.longueurCode),
            a.codeNul,
            motJava(a.objet),
            motJava(a.nbAttributs),
        };
        jlong entree[TAILLE_ENTREE];
        std::memcpy(entree, champs, sizeof champs);
        for (int k = 0; k < MT_NB_ATTRIBUTS_JOURNAL; ++k) {
            jlong* p = entree + CHAMPS_APPEL + k * CHAMPS_ATTRIBUT;
            p[0] = motJava(a.attributs[k].type);
            p[1] = motJava(a.attributs[k].longueur);
            p[2] = a.attributs[k].valeurNulle;
        }
        jlongArray tableau = env->NewLongArray(TAILLE_ENTREE);
        if (env->ExceptionCheck()) return nullptr;
        env->SetLongArrayRegion(tableau, 0, TAILLE_ENTREE, entree);
        if (env->ExceptionCheck()) {
            env->DeleteLocalRef(tableau);
            return nullptr;
        }
        return tableau;
    });
}

// Bytes kept for template entry k of entry i: up to MT_TAILLE_VALEUR_JOURNAL,
// fewer if ulValueLen was less; null for no such entry or a NULL pValue.
NATIF(jbyteArray, journalValeurAttribut)(JNIEnv* env, jclass, jlong i, jint k) {
    return garde(env, [&]() -> jbyteArray {
        unsigned long index;
        MtAppel a;
        if (!indexJournal(i, &index) || mt_journal_entree(index, &a) == 0) return nullptr;
        if (k < 0 || k >= MT_NB_ATTRIBUTS_JOURNAL || static_cast<CK_ULONG>(k) >= a.nbAttributs) return nullptr;
        const MtAttributJournal& attribut = a.attributs[k];
        if (attribut.valeurNulle) return nullptr;
        CK_ULONG n = attribut.longueur < MT_TAILLE_VALEUR_JOURNAL ? attribut.longueur : MT_TAILLE_VALEUR_JOURNAL;
        return tableauOctets(env, attribut.valeur, n);
    });
}

/* ---- Made from module_test.h: numbers, flags and texts ---- */
#include "controle_jni.inc"
