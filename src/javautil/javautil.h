// Java bridge: exceptions thrown into Java, log lines, prompts put to the
// Java host object and the conversions between native buffers and Java
// arrays and strings.
//
// Pending exceptions. JNI allows nothing but its exception functions while an
// exception is pending, so every function here checks first and then does
// nothing (throws) or answers its failure value (requests: -1, conversions:
// null). The first exception of a native call is the one Java sees.
//
// Nothing is cached: classes and method IDs are looked up at each use. The
// local references a function makes are deleted before it returns, except the
// Java object it hands back.
#ifndef TSNATIVE_JAVAUTIL_H
#define TSNATIVE_JAVAUTIL_H

#include <jni.h>

#include <utility>

#include "tsnative.h"

// A local reference owned by the native code that made it, deleted when the
// holder goes out of scope (DeleteLocalRef is allowed with an exception
// pending), so that a thousand prompts in one native call cannot exhaust the
// JVM's local reference capacity.
template <typename T>
class RefLocale {
public:
    RefLocale(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
    ~RefLocale() {
        if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
    }
    RefLocale(const RefLocale&) = delete;
    RefLocale& operator=(const RefLocale&) = delete;

    T get() const { return ref_; }
    // Hands the reference over (to be returned to Java), deleting nothing.
    T cede() { return std::exchange(ref_, nullptr); }

private:
    JNIEnv* env_;
    T ref_;
};

// ---- Exceptions and logging ----
void throwException(JNIEnv* env, const char* message);
// PKCS11Exception(long) with the code widened as an unsigned 32-bit value.
void throwPKCS11Exception(JNIEnv* env, CK_RV rv);
void testCodeRetourOK(JNIEnv* env, CK_RV rv);
void log(JNIEnv* env, jobject obj, jint niveau, jstring message);

// ---- Requests to the Java host (-1: the user gives up) ----
int demandeConnexionLecteur(JNIEnv* env, jobject obj);
int demandeInsertionCarte(JNIEnv* env, jobject obj);
int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(JNIEnv* env, jobject obj);
int demandeSaisieCodePorteur(JNIEnv* env, jobject obj, CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode,
                             const CK_BYTE* numeroSerie);
int demandeRecyclageCodePorteur(JNIEnv* env, jobject obj, CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode,
                                CK_ULONG msgErreur, char** ppDeblocage, char** ppNouveauCode,
                                char** ppConfirmation, const CK_BYTE* numeroSerie);
int demandeActionSurLecteurCarte(JNIEnv* env, jobject obj, int action, const CK_BYTE* numeroSerie);
void alerteCarteRetrouvee(JNIEnv* env, jobject obj);
int demandeSaisieModificationObjet(JNIEnv* env, jobject obj, const CK_BYTE* valeur, CK_ULONG longueur,
                                   CK_BYTE** ppNouvelleValeur, CK_ULONG* pLongueurNouvelleValeur);
// intValue() of an answer's element 0.
int extraitInt(JNIEnv* env, jobject element);

// ---- Conversions ----
// Native results belong to the caller (texts from alloueTexteSecret, released
// with libereTexteSecret; bytes from alloueNatif). No memory for a
// conversion, native or Java, leaves a PKCS11Exception(CKR_HOST_MEMORY)
// pending, so that a request can tell a failed conversion from a null element
// and the host sees the library's failure as any other.
// With `pHorsOctet`, a text holding a char above U+00FF is refused: null, no
// exception, and *pHorsOctet true.
char* jCharArrayToCharPtr(JNIEnv* env, jcharArray tableau, bool* pHorsOctet = nullptr);
jstring cCharPtrTojstring(JNIEnv* env, const char* texte);
jcharArray cUnsignedCharToJCharArray(JNIEnv* env, const CK_BYTE* octets, int nombre);
// A value no Java array can take is such a failure too.
jbyteArray ckByteArrayToJByteArray(JNIEnv* env, const CK_BYTE* octets, CK_ULONG nombre);
void jByteArrayToCKByteArray(JNIEnv* env, jbyteArray tableau, CK_BYTE** ppOctets, CK_ULONG* pLongueur);

#endif
