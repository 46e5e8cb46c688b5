// A Java virtual machine stand-in small enough to watch every JNI call a
// native library makes, on Linux and under Wine alike: an object model
// (classes, instances, strings, arrays, exceptions), the JNI function table
// over it, and the framing of a native call.
//
// It checks what a JVM started with -Xcheck:jni checks, and more: no JNI call
// but the exception, release and reference-deletion functions while an
// exception is pending, no stale, foreign or null reference where JNI wants
// one, the JNIEnv of the machine only, inside a native call only, nothing
// but Release in a critical section, matching Call<Type>Method and argument
// types, every Get paired with its Release, no local frame or global
// reference left at the end of a native call. Each breach is a violation,
// listed in the native call's record. A JNI function it does not serve ends
// the process at once (its arguments cannot even be read back safely: on
// i686 the callee pops them).
//
// It also records what a test of the library wants to see: the JNI
// functions called, the element indexes read from Object[] arrays, the
// release of every char[] copy (wiped or not, in which mode), the local
// references the native code made and left; and it can refuse, as a JVM out
// of memory does, the functions that allocate.
#ifndef JVM_SUBSTITUT_H
#define JVM_SUBSTITUT_H

#include <jni.h>

#include <functional>
#include <string>
#include <vector>

struct ClasseJava;

enum class GenreObjet { Instance, Classe, Chaine, TableauCaracteres, TableauOctets, TableauObjets };

struct ObjetJava {
    ClasseJava* classe = nullptr;
    GenreObjet genre = GenreObjet::Instance;
    std::string texte;  // String; message of a Throwable
    bool aTexte = false;
    std::vector<jchar> caracteres;
    std::vector<jbyte> octets;
    std::vector<ObjetJava*> elements;
    jint entier = 0;    // java.lang.Integer
    jlong code = 0;     // PKCS11Exception(long)
    bool aCode = false;
    ClasseJava* classeDecrite = nullptr;  // objects of java.lang.Class
};

// A value crossing a Java call: a primitive in `v`, an object in `objet`.
struct ValeurJava {
    jvalue v{};
    ObjetJava* objet = nullptr;
};

// Body of a Java method, run "in Java": it may throw with jvm_leveDepuisJava.
using CorpsMethode = std::function<ValeurJava(ObjetJava* cible, const std::vector<ValeurJava>& arguments)>;

struct MethodeJava {
    ClasseJava* classe = nullptr;
    std::string nom;
    std::string signature;
    std::vector<std::string> parametres;  // type descriptors
    std::string retour;
    CorpsMethode corps;
    int appels = 0;  // times Java ran it
};

struct ClasseJava {
    std::string nom;  // internal form, "java/lang/String"
    ClasseJava* super = nullptr;
    std::vector<MethodeJava*> methodes;
    ObjetJava* objet = nullptr;  // its java.lang.Class object
    bool trouvableParFindClass = true;
};

// ---- The machine ----
// A machine afresh: every class, object, reference and record forgotten,
// the base classes defined again. Pointers from before are dead.
void jvm_reinitialise();
// Counts the machines: what a helper built for one is stale after a reset.
unsigned jvm_generation();

// ---- The Java side ----
ClasseJava* jvm_classe(const std::string& nom);
// A class; `trouvableParFindClass` false makes one that FindClass does not
// reach (a host class variant with the name of another, as from a second
// class loader).
ClasseJava* jvm_definitClasse(const std::string& nom, const std::string& nomSuper, bool trouvableParFindClass = true);
// A method of the class; one of the same name and signature is replaced in
// place, so that method IDs given out stay good.
MethodeJava* jvm_definitMethode(ClasseJava* classe, const std::string& nom, const std::string& signature,
                                CorpsMethode corps);
// The method of that name and signature declared by the class, or null.
MethodeJava* jvm_methode(ClasseJava* classe, const std::string& nom, const std::string& signature);
ObjetJava* jvm_nouvelleInstance(ClasseJava* classe);
ObjetJava* jvm_nouvelleChaine(const std::string& texte);
ObjetJava* jvm_nouveauTableauCaracteres(const std::vector<jchar>& caracteres);
ObjetJava* jvm_nouveauTableauOctets(const std::vector<jbyte>& octets);
// An Object[], or an array of a class of arrays of objects the machine knows
// ("[Ljava/lang/String;").
ObjetJava* jvm_nouveauTableauObjets(const std::vector<ObjetJava*>& elements,
                                    const std::string& classe = "[Ljava/lang/Object;");
ObjetJava* jvm_nouvelEntier(jint valeur);
// A throwable of a class the machine knows, with its message.
ObjetJava* jvm_nouvelleException(const std::string& classe, const std::string& message);
bool jvm_estInstance(const ObjetJava* objet, const std::string& nomClasse);
// The class leaves the class path: FindClass answers NoClassDefFoundError.
void jvm_retireDuClassPath(const std::string& nom);
// The Java method being run throws `exception`.
void jvm_leveDepuisJava(ObjetJava* exception);

// ---- Faults to play ----
// The next `nombre` calls of the JNI function (GetStringUTFChars,
// GetStringChars, GetCharArrayElements, GetByteArrayElements, NewCharArray, NewByteArray,
// NewObjectArray, NewStringUTF) give nothing, with an OutOfMemoryError
// pending, as a JVM out of memory does.
void jvm_refuse(const std::string& fonction, int nombre);

// ---- Native calls ----
JNIEnv* jvm_env();
// Opens the local frame of a native call; the arguments become local refs of it.
void jvm_entreAppelNatif();
// A local reference made by the JVM itself (an argument of the native call),
// which the native code does not own.
jobject jvm_refLocale(ObjetJava* objet);
// The object a reference names, or null (stale references are violations).
ObjetJava* jvm_objet(jobject ref);
struct BilanAppelNatif {
    ObjetJava* exception = nullptr;  // pending when the native method returned
    ObjetJava* retour = nullptr;     // what it returned (object methods)
    std::vector<std::string> violations;
    size_t maxRefsLocales = 0;
    size_t refsLocalesLaissees = 0;  // made by the native code, alive at its return, the result aside
};
// Closes the frame: every local ref dies, the pending exception is taken.
BilanAppelNatif jvm_sortAppelNatif(jobject retour);

// ---- Within a native call, for a test that calls the library's functions
// one by one ----
const std::vector<std::string>& jvm_violations();
ObjetJava* jvm_exceptionEnAttente();
void jvm_effaceException();
// Local references the native code made and has not deleted.
size_t jvm_refsLocalesNatives();
// Get<Type>ArrayElements, GetStringUTFChars and critical regions not released yet.
size_t jvm_empruntsEnCours();

// ---- Records, since the last reset or effacement ----
struct LiberationCaracteres {
    bool effacee;  // every unit zero at release
    jint mode;
};
const std::vector<std::string>& jvm_appelsJni();  // JNI functions called, by name, in order
const std::vector<jsize>& jvm_elementsLus();      // indexes given to GetObjectArrayElement
const std::vector<LiberationCaracteres>& jvm_liberationsCaracteres();  // ReleaseCharArrayElements
void jvm_effaceEnregistrements();

// ---- Values for method bodies ----
inline ValeurJava jvm_valeurInt(jint i) {
    ValeurJava r;
    r.v.i = i;
    return r;
}
inline ValeurJava jvm_valeurObjet(ObjetJava* o) {
    ValeurJava r;
    r.objet = o;
    return r;
}
// A char[] of the UTF-16 units.
ObjetJava* jvm_caracteres(const std::u16string& unites);

#endif
