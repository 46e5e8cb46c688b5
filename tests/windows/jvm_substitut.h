// A Java virtual machine stand-in for running tsnative_win.dll under Wine:
// an object model (classes, instances, strings, arrays, exceptions), the JNI
// function table over it, and the framing of a native call. It checks what a
// JVM started with -Xcheck:jni checks: no JNI call but the exception and
// release functions while an exception is pending, no stale or foreign
// reference, matching Call<Type>Method, every Get paired with its Release.
// A JNI function it does not implement ends the run at once.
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
};

struct ClasseJava {
    std::string nom;  // internal form, "java/lang/String"
    ClasseJava* super = nullptr;
    std::vector<MethodeJava*> methodes;
    ObjetJava* objet = nullptr;  // its java.lang.Class object
    bool trouvableParFindClass = true;
};

// ---- The Java side ----
ClasseJava* jvm_classe(const std::string& nom);
// A class of its own that FindClass does not reach (a host class variant
// with the same name as another one, as from a second class loader).
ClasseJava* jvm_definitClasse(const std::string& nom, const std::string& nomSuper, bool trouvableParFindClass = true);
void jvm_definitMethode(ClasseJava* classe, const std::string& nom, const std::string& signature, CorpsMethode corps);
ObjetJava* jvm_nouvelleInstance(ClasseJava* classe);
ObjetJava* jvm_nouvelleChaine(const std::string& texte);
ObjetJava* jvm_nouveauTableauCaracteres(const std::vector<jchar>& caracteres);
ObjetJava* jvm_nouveauTableauOctets(const std::vector<jbyte>& octets);
ObjetJava* jvm_nouveauTableauObjets(const std::vector<ObjetJava*>& elements);
ObjetJava* jvm_nouvelEntier(jint valeur);
bool jvm_estInstance(const ObjetJava* objet, const std::string& nomClasse);
// The next `nombre` GetStringChars or GetStringUTFChars give no characters,
// with an OutOfMemoryError pending, as a JVM out of memory does.
void jvm_refuseCaracteresChaine(int nombre);
// The class leaves the class path: FindClass answers NoClassDefFoundError.
void jvm_retireDuClassPath(const std::string& nom);
// The Java method being run throws `exception`.
void jvm_leveDepuisJava(ObjetJava* exception);

// ---- Native calls ----
JNIEnv* jvm_env();
// Opens the local frame of a native call; the arguments become local refs of it.
void jvm_entreAppelNatif();
jobject jvm_refLocale(ObjetJava* objet);
struct BilanAppelNatif {
    ObjetJava* exception = nullptr;  // pending when the native method returned
    ObjetJava* retour = nullptr;     // what it returned (object methods)
    std::vector<std::string> violations;
    size_t maxRefsLocales = 0;
};
// Closes the frame: every local ref dies, the pending exception is taken.
BilanAppelNatif jvm_sortAppelNatif(jobject retour);

// Within a native call, for a Java method body that calls the library again
// and catches what it throws: the exception pending, and its clearing.
ObjetJava* jvm_exceptionEnAttente();
void jvm_effaceException();

#endif
