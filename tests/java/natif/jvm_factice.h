// A JVM stand-in small enough to watch every JNI call the Java bridge makes.
//
// It serves the JNI functions the library uses through a real JNIEnv, with
// objects, classes, methods, arrays and exceptions of its own, and records:
// - every JNI call made while an exception is pending, other than the
//   exception functions and DeleteLocalRef (JNI forbids them);
// - the local references alive, so that a test can check a request deleted
//   every one it made;
// - the element indexes read from Object[] arrays, in order;
// - the JVM's copies of char[] elements at release: whether they were wiped
//   and the release mode.
// Any JNI function it does not serve is a null entry: calling it crashes the
// test, which then fails.
#ifndef JVM_FACTICE_H
#define JVM_FACTICE_H

#include <jni.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace factice {

struct Objet;

// A method: its body receives the decoded arguments (J as j, I as i, any
// reference as l) and answers a jvalue (ignored for V). It may throw through
// Jvm::leve.
using Corps = std::function<jvalue(jobject self, const std::vector<jvalue>& arguments)>;

struct Methode {
    std::string nom;
    std::string signature;
    Corps corps;
    int appels = 0;
};

struct Classe {
    std::string nom;
    std::map<std::string, std::unique_ptr<Methode>> methodes;  // key: name + signature
};

struct Objet {
    std::string classe;  // e.g. "java/lang/Integer", "[C", or, for a class object, "java/lang/Class"
    std::string nomClasse;  // class objects: the class named
    std::vector<jchar> chars;
    std::vector<jbyte> octets;
    std::vector<jobject> elements;
    std::string texte;  // strings, and the message of a throwable
    jlong entier = 0;   // Integer value, or the code given to PKCS11Exception(long)
};

struct LiberationCopie {
    bool effacee;  // every unit zero at release
    jint mode;
};

class Jvm {
public:
    Jvm();
    ~Jvm();
    Jvm(const Jvm&) = delete;
    Jvm& operator=(const Jvm&) = delete;

    JNIEnv* env() { return &env_; }

    Classe& classe(const std::string& nom);
    void ajouteMethode(const std::string& classe, const std::string& nom, const std::string& signature, Corps corps);
    Methode* methode(const std::string& classe, const std::string& nom, const std::string& signature);
    bool connue(const std::string& nom) const;  // FindClass finds it
    void retireClasse(const std::string& nom);

    // Objects made by the test: references that are not counted as local.
    jobject nouvelObjet(const std::string& classe);
    jobject entier(jint valeur);
    jobject chaine(const std::string& texte);
    jcharArray tableauChars(const std::u16string& unites);
    jbyteArray tableauOctets(const std::vector<jbyte>& octets);
    jobjectArray tableauObjets(const std::vector<jobject>& elements);

    Objet* objet(jobject ref);  // the object a live reference names

    // Exceptions
    void leve(const std::string& classe, const std::string& message);
    bool exceptionEnAttente() const { return exception_ != nullptr; }
    std::string classeException() const;
    std::string messageException() const;
    jlong codeException() const;  // PKCS11Exception's code
    void effaceException() { exception_ = nullptr; }

    // Faults to play
    bool echecGetCharArrayElements = false;
    bool echecNouveauTableau = false;
    bool echecGetStringChars = false;

    // What was recorded
    std::vector<std::string> violations;  // calls made with an exception pending
    std::vector<std::string> appels;      // every JNI function called, by name
    std::vector<jsize> elementsLus;       // indexes given to GetObjectArrayElement
    std::vector<LiberationCopie> copiesLiberees;
    int refsLocalesVivantes() const { return refsLocales_; }
    int copiesEnCours() const { return static_cast<int>(copies_.size()); }
    int chainesEnCours() const { return chaines_; }

    // For the JNI entry points.
    static Jvm& de(JNIEnv* env);
    void entre(const char* fonction, bool permiseAvecException = false);
    jobject nouvelleRefLocale(Objet* objet);
    void supprimeRefLocale(jobject ref);
    Objet* nouvelObjetInterne(const std::string& classe);
    void metException(Objet* throwable) { exception_ = throwable; }
    Objet* exception() const { return exception_; }
    std::map<jchar*, std::pair<Objet*, jsize>>& copies() { return copies_; }
    int& chaines() { return chaines_; }

private:
    struct Reference {
        Objet* objet;
        bool locale;
        bool vivante;
    };
    JNINativeInterface_ table_;
    JNIEnv env_;
    std::map<std::string, Classe> classes_;
    std::vector<std::unique_ptr<Objet>> objets_;
    std::vector<std::unique_ptr<Reference>> references_;
    Objet* exception_ = nullptr;
    int refsLocales_ = 0;
    int chaines_ = 0;
    std::map<jchar*, std::pair<Objet*, jsize>> copies_;

    jobject reference(Objet* objet, bool locale);
};

// Arguments of a method body.
inline jvalue valeurInt(jint i) {
    jvalue v;
    v.i = i;
    return v;
}
inline jvalue valeurObjet(jobject l) {
    jvalue v;
    v.l = l;
    return v;
}
inline jvalue rien() {
    jvalue v;
    v.j = 0;
    return v;
}

}  // namespace factice

#endif
