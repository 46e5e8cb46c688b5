// The JNI function table of the JVM stand-in and its object model.
#include "jvm_substitut.h"

#include <windows.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

namespace {

// ---------------------------------------------------------------------------
// State of the machine
// ---------------------------------------------------------------------------
enum class NatureRef { Locale, Globale };

// What a jobject really points to: the handle is the address of this record. Since the record
// outlives the reference, `vivante` can turn false while the address stays readable, which tells a
// deleted handle from one that never existed.
struct Reference {
    ObjetJava* objet;
    NatureRef nature;
    bool vivante;
};

// Elements handed out by Get<Type>ArrayElements, GetStringChars,
// GetStringUTFChars and the critical functions, awaiting their Release.
struct Emprunt {
    // A malloc block. The matching Release frees it, or jvm_sortAppelNatif does for what was never
    // given back.
    void* copie;
    // The object the elements were taken from, compared at Release with the one they are given
    // back to.
    ObjetJava* objet;
    char genre;  // 'C', 'B', 'S' (string chars), 'U' (UTF chars), 'K' (critical)
};

// Deques, because adding at the end never moves the existing elements: raw pointers to objects,
// methods, classes and references are kept in many places, including the handles native code
// holds. Nothing is erased from these four, so such pointers stay valid until the process ends.
std::deque<ObjetJava> objets;
std::deque<MethodeJava> methodes;
std::deque<ClasseJava> classes;
// Finds classes for the machine itself as well as for FindClass. A class taken off the class path
// keeps its entry here and only loses its flag.
std::map<std::string, ClasseJava*> classesParNom;
std::deque<Reference> references;  // never shrinks: a stale handle stays recognisable
// Addresses issued as handles. An incoming jobject is looked up here before it is dereferenced, so
// an arbitrary pointer gives a violation instead of a bad read. The set below does the same for
// jmethodID.
std::set<const Reference*> referencesConnues;
std::set<const MethodeJava*> methodesConnues;
// The first frame is opened by jvm_entreAppelNatif and further ones by PushLocalFrame; new local
// references go to the last.
std::vector<std::vector<Reference*>> cadres;  // local frames of the native call in progress
std::vector<Emprunt> emprunts;
// Misuse is collected here as text rather than stopping the run, so one native call can report
// several violations in its BilanAppelNatif.
std::vector<std::string> violations;
// The single pending throwable. The pointer does not own it; the object lives in `objets`.
ObjetJava* exceptionEnAttente = nullptr;
// Zero outside a native call, which is how entre() recognises a JNI call made at the wrong time.
int profondeurNative = 0;
int sectionsCritiques = 0;
// The three reference counters start over with each jvm_entreAppelNatif; the maximum is the
// highest number of local references alive at one moment of the call.
size_t refsLocalesVivantes = 0;
size_t maxRefsLocales = 0;
size_t refsGlobalesVivantes = 0;
// How many of the coming GetStringChars and GetStringUTFChars calls are still to fail with
// OutOfMemoryError.
int refusChaines = 0;

// Filled once by construitTable. `environnement` is the one JNIEnv there is, and entre() compares
// addresses with it.
JNINativeInterface_ table;
JNIEnv environnement;

void viole(const char* fonction, const std::string& quoi) {
    violations.push_back(std::string(fonction) + ": " + quoi);
}

// The caller fills in the content that goes with `genre`. `classe` may be null for a moment at
// start-up, when the class object of java/lang/Object is made before java/lang/Class exists.
ObjetJava* nouvelObjet(ClasseJava* classe, GenreObjet genre) {
    objets.emplace_back();
    ObjetJava* o = &objets.back();
    o->classe = classe;
    o->genre = genre;
    return o;
}

ClasseJava* classeOuNulle(const std::string& nom) {
    auto it = classesParNom.find(nom);
    return it == classesParNom.end() ? nullptr : it->second;
}

// Climbs the `super` chain starting with `c` itself, so a class counts as its own subclass. A null
// `c` or a null `ancetre` gives false.
bool sousClasse(const ClasseJava* c, const ClasseJava* ancetre) {
    for (; c; c = c->super)
        if (c == ancetre) return true;
    return false;
}

bool estTableau(const ObjetJava* o) {
    return o->genre == GenreObjet::TableauCaracteres || o->genre == GenreObjet::TableauOctets ||
           o->genre == GenreObjet::TableauObjets;
}

// Splits "(JJ[C)[Ljava/lang/Object;" into parameter and return descriptors.
bool decoupeSignature(const std::string& sig, std::vector<std::string>& parametres, std::string& retour) {
    // For the example above, the loop yields "J", "J" and "[C", and `retour` receives
    // "[Ljava/lang/Object;". When the result is false the outputs may be partly filled.
    if (sig.empty() || sig[0] != '(') return false;
    size_t i = 1;
    // Reads one descriptor at `i` and moves `i` past it. Leading brackets belong to the type that
    // follows, so "[[I" is a single parameter.
    auto unType = [&](std::string& sortie) {
        size_t debut = i;
        while (i < sig.size() && sig[i] == '[') ++i;
        // The text ended before a type, or after brackets that have no element type.
        if (i >= sig.size()) return false;
        if (sig[i] == 'L') {
            size_t fin = sig.find(';', i);
            if (fin == std::string::npos) return false;
            i = fin + 1;
        } else if (std::strchr("ZBCSIJFDV", sig[i])) {
            ++i;
        } else {
            return false;
        }
        sortie = sig.substr(debut, i - debut);
        return true;
    };
    while (i < sig.size() && sig[i] != ')') {
        std::string p;
        // Void is accepted by `unType` because the return type needs it, so it has to be refused
        // here for a parameter.
        if (!unType(p) || p == "V") return false;
        parametres.push_back(p);
    }
    if (i >= sig.size()) return false;
    ++i;
    if (!unType(retour)) return false;
    // Anything left after the return type makes the signature invalid.
    return i == sig.size();
}

// Class named by a descriptor: "Ljava/lang/String;" -> java/lang/String, "[C" -> [C.
std::string classeDuDescripteur(const std::string& d) {
    // Drops the leading L and the final semicolon: the 18 characters of "Ljava/lang/String;" give
    // the 16 of the name. Expects a non-empty descriptor, as decoupeSignature produces.
    if (d[0] == 'L') return d.substr(1, d.size() - 2);
    return d;
}

// ---------------------------------------------------------------------------
// References and frames
// ---------------------------------------------------------------------------
jobject nouvelleRef(ObjetJava* o, NatureRef nature) {
    // A null object gives a null handle, so callers can pass a Java null through without a test of
    // their own.
    if (!o) return nullptr;
    references.push_back(Reference{o, nature, true});
    Reference* r = &references.back();
    referencesConnues.insert(r);
    // A local reference is listed in the innermost frame, which ends it on closing. A global one
    // belongs to no frame and lasts until DeleteGlobalRef.
    if (nature == NatureRef::Locale) {
        if (cadres.empty()) {
            viole("(interne)", "reference locale hors d'un appel natif");
        } else {
            cadres.back().push_back(r);
        }
        ++refsLocalesVivantes;
        if (refsLocalesVivantes > maxRefsLocales) maxRefsLocales = refsLocalesVivantes;
    } else {
        ++refsGlobalesVivantes;
    }
    return reinterpret_cast<jobject>(r);
}

jobject nouvelleLocale(ObjetJava* o) { return nouvelleRef(o, NatureRef::Locale); }

// Membership is tested before `vivante` is read, since an unknown pointer must not be
// dereferenced. Records are never removed, so a deleted handle gets the second message and not the
// first.
Reference* referenceDe(jobject ref, const char* fonction) {
    auto* r = reinterpret_cast<Reference*>(ref);
    if (!referencesConnues.count(r)) {
        viole(fonction, "reference inconnue (ni locale ni globale)");
        return nullptr;
    }
    if (!r->vivante) {
        viole(fonction, "reference detruite ou perimee");
        return nullptr;
    }
    return r;
}

// Turns a handle into its object. Null comes back both for an accepted Java null and for a bad
// handle; a caller that must tell them apart also looks at `ref`, as executeMethode does.
ObjetJava* resout(jobject ref, const char* fonction, bool nullePermise) {
    if (!ref) {
        if (!nullePermise) viole(fonction, "reference nulle");
        return nullptr;
    }
    Reference* r = referenceDe(ref, fonction);
    return r ? r->objet : nullptr;
}

// A jclass is a handle on a class object. `classeDecrite` is the class that object stands for,
// whereas its `classe` is java/lang/Class, so the two must not be mixed up.
ClasseJava* resoutClasse(jclass ref, const char* fonction) {
    ObjetJava* o = resout(ref, fonction, false);
    if (!o) return nullptr;
    if (o->genre != GenreObjet::Classe) {
        viole(fonction, "jclass qui n'est pas une classe");
        return nullptr;
    }
    return o->classeDecrite;
}

// The test keeps the count right: a reference ended by DeleteLocalRef stays listed in its frame
// and comes through here a second time when the frame closes.
void tueLocale(Reference* r) {
    if (r->vivante) {
        r->vivante = false;
        --refsLocalesVivantes;
    }
}

// back() on an empty vector is undefined, so both callers test `cadres` before coming here.
void fermeCadre() {
    for (Reference* r : cadres.back()) tueLocale(r);
    cadres.pop_back();
}

// Entry checks of every JNI function. `permiseSousException`: the functions
// JNI allows while an exception is pending (exception handling, releases,
// reference deletion, frame popping).
bool entre(JNIEnv* env, const char* fonction, bool permiseSousException = false) {
    // The result is false only for a foreign JNIEnv or a call outside native code, and most
    // callers then give up. A pending exception or an open critical section is recorded, but the
    // function still does its work.
    bool ok = true;
    if (env != &environnement) {
        viole(fonction, "JNIEnv etranger");
        ok = false;
    }
    if (profondeurNative == 0) {
        viole(fonction, "appel JNI hors d'un appel natif");
        ok = false;
    }
    if (exceptionEnAttente && !permiseSousException) {
        viole(fonction, "appele avec une exception en attente (" + exceptionEnAttente->classe->nom + ")");
    }
    // The same flag serves here because the release that ends a critical section has to be
    // callable inside it.
    if (sectionsCritiques > 0 && !permiseSousException) {
        viole(fonction, "appele dans une section critique");
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Throwables made by the machine itself
// ---------------------------------------------------------------------------
ObjetJava* nouvelleException(const std::string& classe, const std::string& message) {
    // `classe` must name a defined class: entre() and ExceptionDescribe read the name of the
    // pending exception's class without a null test.
    ClasseJava* c = classeOuNulle(classe);
    ObjetJava* e = nouvelObjet(c, GenreObjet::Instance);
    e->texte = message;
    e->aTexte = true;
    return e;
}

// Replaces whatever was pending. Nothing unwinds in C++: the JNI function that calls this still
// has to return its failure value, and native code finds the exception through ExceptionCheck or
// ExceptionOccurred.
void leve(const std::string& classe, const std::string& message) {
    exceptionEnAttente = nouvelleException(classe, message);
}

// ---------------------------------------------------------------------------
// Method calls
// ---------------------------------------------------------------------------
MethodeJava* resoutMethode(jmethodID id, const char* fonction) {
    // A jmethodID is the address of a MethodeJava, and it has to be in the set before anything is
    // read through it.
    auto* m = reinterpret_cast<MethodeJava*>(id);
    if (!methodesConnues.count(m)) {
        viole(fonction, "jmethodID inconnu");
        return nullptr;
    }
    return m;
}

// The types come from the method's signature alone, since a va_list carries none. Arguments that
// do not match it are misread without any violation, so the method has to be validated before this
// runs.
std::vector<jvalue> litArgumentsVa(const MethodeJava* m, va_list args) {
    std::vector<jvalue> valeurs;
    for (const std::string& p : m->parametres) {
        jvalue v{};
        switch (p[0]) {
            // C promotes variable arguments narrower than int to int, and float to double. They
            // must be read in the promoted type and then narrowed.
            case 'Z': v.z = static_cast<jboolean>(va_arg(args, int)); break;
            case 'B': v.b = static_cast<jbyte>(va_arg(args, int)); break;
            case 'C': v.c = static_cast<jchar>(va_arg(args, int)); break;
            case 'S': v.s = static_cast<jshort>(va_arg(args, int)); break;
            case 'I': v.i = va_arg(args, jint); break;
            case 'J': v.j = va_arg(args, jlong); break;
            case 'F': v.f = static_cast<jfloat>(va_arg(args, double)); break;
            case 'D': v.d = va_arg(args, double); break;
            // Objects and arrays alike arrive as a handle, which executeMethode checks later.
            default: v.l = va_arg(args, jobject); break;
        }
        valeurs.push_back(v);
    }
    return valeurs;
}

std::vector<jvalue> litArgumentsA(const MethodeJava* m, const jvalue* args, const char* fonction) {
    // After the violation, zeroed values take the place of the missing ones, because
    // executeMethode reads one value for each parameter.
    if (!m->parametres.empty() && !args) {
        viole(fonction, "tableau d'arguments nul");
        return std::vector<jvalue>(m->parametres.size(), jvalue{});
    }
    return std::vector<jvalue>(args, args + m->parametres.size());
}

// Runs a Java method with the checks a checked JVM makes; `typeAppel` is the
// return descriptor class the Call function stands for ('L' for objects).
ValeurJava executeMethode(const char* fonction, ObjetJava* cible, MethodeJava* m, const std::vector<jvalue>& brutes,
                          bool* ok) {
    // `brutes` must hold one value per parameter. `ok` speaks only of the arguments: an exception
    // thrown by the body leaves it true, so both callers also test exceptionEnAttente.
    std::vector<ValeurJava> arguments;
    *ok = true;
    for (size_t i = 0; i < m->parametres.size(); ++i) {
        ValeurJava a;
        a.v = brutes[i];
        const std::string& p = m->parametres[i];
        if (p[0] == 'L' || p[0] == '[') {
            a.objet = resout(brutes[i].l, fonction, true);
            // A non-null handle that gives no object is a bad one, and resout has already recorded
            // why.
            if (brutes[i].l && !a.objet) *ok = false;
            // A null argument suits any object or array type, so only real objects are compared
            // with the descriptor.
            if (a.objet && !jvm_estInstance(a.objet, classeDuDescripteur(p))) {
                viole(fonction, "argument " + std::to_string(i + 1) + " de " + m->nom + " n'est pas un " + p);
                *ok = false;
            }
        }
        arguments.push_back(a);
    }
    // The loop goes through all arguments before this exit, so each bad one gets its own
    // violation. The body never sees an argument that failed.
    if (!*ok) return ValeurJava{};
    // A method defined without a body returns a default ValeurJava.
    return m->corps ? m->corps(cible, arguments) : ValeurJava{};
}

// Each Call function stands for one return descriptor. 'L' takes objects and arrays, so a method
// returning "[C" goes through CallObjectMethod; the other letters, V included, must be equal.
bool typeRetourConvient(const MethodeJava* m, char typeAppel) {
    char r = m->retour[0];
    if (typeAppel == 'L') return r == 'L' || r == '[';
    return r == typeAppel;
}

// The common path of all Call functions. `arguments` is a function rather than a list because the
// raw arguments can only be read once the method, and with it the parameter types, is known to be
// valid. Each refusal returns a zeroed jvalue.
jvalue appelle(JNIEnv* env, const char* fonction, jobject obj, jmethodID id, char typeAppel,
               const std::function<std::vector<jvalue>(const MethodeJava*)>& arguments) {
    jvalue zero{};
    if (!entre(env, fonction)) return zero;
    ObjetJava* cible = resout(obj, fonction, false);
    MethodeJava* m = resoutMethode(id, fonction);
    if (!cible || !m) return zero;
    if (m->nom == "<init>") {
        viole(fonction, "appel d'un constructeur");
        return zero;
    }
    // The receiver must be of the class that declares the method or of one below it. The body run
    // is the one the ID names.
    if (!sousClasse(cible->classe, m->classe)) {
        viole(fonction, "methode " + m->nom + " de " + m->classe->nom + " appelee sur un " + cible->classe->nom);
        return zero;
    }
    if (!typeRetourConvient(m, typeAppel)) {
        viole(fonction, "methode " + m->nom + m->signature + " appelee par la mauvaise fonction Call");
        return zero;
    }
    bool ok = false;
    ValeurJava r = executeMethode(fonction, cible, m, arguments(m), &ok);
    // After an exception the result means nothing, so no local reference is made for it.
    if (!ok || exceptionEnAttente) return zero;
    // The caller gets a new local reference, which counts towards the maximum until it is deleted
    // or its frame closes.
    if (typeAppel == 'L') {
        jvalue v{};
        v.l = nouvelleLocale(r.objet);
        return v;
    }
    return r.v;
}

// Counterpart of appelle for the NewObject functions: the same checks on environment, handles and
// ID, but the receiver is created here instead of being passed in.
jobject construit(JNIEnv* env, const char* fonction, jclass clazz, jmethodID id,
                  const std::function<std::vector<jvalue>(const MethodeJava*)>& arguments) {
    if (!entre(env, fonction)) return nullptr;
    ClasseJava* c = resoutClasse(clazz, fonction);
    MethodeJava* m = resoutMethode(id, fonction);
    if (!c || !m) return nullptr;
    // Equality and not sousClasse, because a constructor is not inherited and a superclass's one
    // may not build `c`.
    if (m->nom != "<init>" || m->classe != c) {
        viole(fonction, "le jmethodID n'est pas un constructeur de " + c->nom);
        return nullptr;
    }
    // The object exists before its constructor, whose body receives it as the target and fills it
    // in. If that fails, the object stays in `objets` but native code gets no handle on it.
    ObjetJava* o = nouvelObjet(c, GenreObjet::Instance);
    bool ok = false;
    executeMethode(fonction, o, m, arguments(m), &ok);
    if (!ok || exceptionEnAttente) return nullptr;
    return nouvelleLocale(o);
}

// ---------------------------------------------------------------------------
// The JNI functions
// ---------------------------------------------------------------------------
jint JNICALL GetVersion(JNIEnv* env) {
    // The result is ignored on purpose of the return value alone: the version is the same in any
    // state, and misuse is recorded all the same.
    entre(env, "GetVersion");
    return JNI_VERSION_10;
}

jclass JNICALL FindClass(JNIEnv* env, const char* nom) {
    if (!entre(env, "FindClass")) return nullptr;
    if (!nom) {
        viole("FindClass", "nom nul");
        return nullptr;
    }
    ClasseJava* c = classeOuNulle(nom);
    // A class removed by jvm_retireDuClassPath behaves like one that was never defined: the
    // exception becomes pending and the result is null.
    if (!c || !c->trouvableParFindClass) {
        leve("java/lang/NoClassDefFoundError", nom);
        return nullptr;
    }
    return static_cast<jclass>(nouvelleLocale(c->objet));
}

jclass JNICALL GetSuperclass(JNIEnv* env, jclass sub) {
    if (!entre(env, "GetSuperclass")) return nullptr;
    ClasseJava* c = resoutClasse(sub, "GetSuperclass");
    // No violation when the class simply has no superclass, as for java/lang/Object; a bad handle
    // has already been recorded by resoutClasse.
    if (!c || !c->super) return nullptr;
    return static_cast<jclass>(nouvelleLocale(c->super->objet));
}

jboolean JNICALL IsAssignableFrom(JNIEnv* env, jclass sub, jclass sup) {
    if (!entre(env, "IsAssignableFrom")) return JNI_FALSE;
    ClasseJava* a = resoutClasse(sub, "IsAssignableFrom");
    ClasseJava* b = resoutClasse(sup, "IsAssignableFrom");
    // True when `sub` is `sup` itself or lies below it. Both handles are resolved first, so two
    // bad ones give two violations.
    return a && b && sousClasse(a, b) ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Throw(JNIEnv* env, jthrowable obj) {
    if (!entre(env, "Throw")) return -1;
    ObjetJava* e = resout(obj, "Throw", false);
    if (!e) return -1;
    if (!jvm_estInstance(e, "java/lang/Throwable")) {
        viole("Throw", "objet qui n'est pas un Throwable: " + e->classe->nom);
        return -1;
    }
    // The exception is only marked as pending. Native code continues after Throw, and
    // jvm_sortAppelNatif hands the exception over once the native method has returned.
    exceptionEnAttente = e;
    return 0;
}

jint JNICALL ThrowNew(JNIEnv* env, jclass clazz, const char* message) {
    if (!entre(env, "ThrowNew")) return -1;
    ClasseJava* c = resoutClasse(clazz, "ThrowNew");
    if (!c) return -1;
    if (!sousClasse(c, classeOuNulle("java/lang/Throwable"))) {
        viole("ThrowNew", "classe qui n'est pas un Throwable: " + c->nom);
        return -1;
    }
    // No constructor runs here: the message is put straight into the object, unlike an exception
    // built through NewObject.
    ObjetJava* e = nouvelObjet(c, GenreObjet::Instance);
    // With a null message `aTexte` is not set, and that flag is what getMessage tests before it
    // makes a String.
    if (message) {
        e->texte = message;
        e->aTexte = true;
    }
    exceptionEnAttente = e;
    return 0;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
    entre(env, "ExceptionOccurred", true);
    // A new local reference is made at each call, and the exception stays pending until it is
    // cleared. With nothing pending the result is null.
    return static_cast<jthrowable>(nouvelleLocale(exceptionEnAttente));
}

void JNICALL ExceptionDescribe(JNIEnv* env) {
    entre(env, "ExceptionDescribe", true);
    if (exceptionEnAttente) {
        std::fprintf(stderr, "Exception dans le code natif: %s: %s\n", exceptionEnAttente->classe->nom.c_str(),
                     exceptionEnAttente->texte.c_str());
        // Printing also clears the exception, as JNI specifies, so an ExceptionCheck afterwards
        // gives false.
        exceptionEnAttente = nullptr;
    }
}

void JNICALL ExceptionClear(JNIEnv* env) {
    entre(env, "ExceptionClear", true);
    exceptionEnAttente = nullptr;
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
    entre(env, "ExceptionCheck", true);
    return exceptionEnAttente ? JNI_TRUE : JNI_FALSE;
}

[[noreturn]] void JNICALL FatalError(JNIEnv* env, const char* message) {
    entre(env, "FatalError", true);
    std::fprintf(stderr, "FATAL: FatalError appele par la bibliotheque: %s\n", message ? message : "(null)");
    // Flushed by hand because ExitProcess does not go through std::exit.
    std::fflush(nullptr);
    ExitProcess(86);
}

jint JNICALL PushLocalFrame(JNIEnv* env, jint capacite) {
    if (!entre(env, "PushLocalFrame", true)) return -1;
    if (capacite < 0) {
        viole("PushLocalFrame", "capacite negative");
        return -1;
    }
    // From now on new local references belong to this frame. The capacity is checked for its sign
    // only; no limit is enforced afterwards.
    cadres.emplace_back();
    return 0;
}

jobject JNICALL PopLocalFrame(JNIEnv* env, jobject resultat) {
    if (!entre(env, "PopLocalFrame", true)) return nullptr;
    // The first frame is that of the native call itself, and only jvm_sortAppelNatif may close it.
    if (cadres.size() <= 1) {
        viole("PopLocalFrame", "sans PushLocalFrame");
        return nullptr;
    }
    // The object must be resolved while its handle is alive, since closing the frame usually ends
    // that very reference. The new reference is then made in the frame below, where it survives.
    ObjetJava* o = resout(resultat, "PopLocalFrame", true);
    fermeCadre();
    return nouvelleLocale(o);
}

jobject JNICALL NewGlobalRef(JNIEnv* env, jobject obj) {
    if (!entre(env, "NewGlobalRef")) return nullptr;
    // A null reference gives null. Each global reference made during a native call has to be
    // deleted before the call ends, or jvm_sortAppelNatif records a violation.
    return nouvelleRef(resout(obj, "NewGlobalRef", true), NatureRef::Globale);
}

void JNICALL DeleteGlobalRef(JNIEnv* env, jobject ref) {
    // Deleting a null reference does nothing and is no violation.
    if (!entre(env, "DeleteGlobalRef", true) || !ref) return;
    Reference* r = referenceDe(ref, "DeleteGlobalRef");
    if (!r) return;
    if (r->nature != NatureRef::Globale) {
        viole("DeleteGlobalRef", "reference locale");
        return;
    }
    // The record itself stays, so a later use is reported as a dead handle. A second deletion is
    // stopped by referenceDe and cannot lower the count twice.
    r->vivante = false;
    --refsGlobalesVivantes;
}

void JNICALL DeleteLocalRef(JNIEnv* env, jobject ref) {
    if (!entre(env, "DeleteLocalRef", true) || !ref) return;
    Reference* r = referenceDe(ref, "DeleteLocalRef");
    if (!r) return;
    if (r->nature != NatureRef::Locale) {
        viole("DeleteLocalRef", "reference globale");
        return;
    }
    // This works for a reference of an outer frame too. The frame keeps its pointer, which
    // tueLocale ignores when the frame closes.
    tueLocale(r);
}

jboolean JNICALL IsSameObject(JNIEnv* env, jobject a, jobject b) {
    if (!entre(env, "IsSameObject")) return JNI_FALSE;
    // Handles are compared by the object they lead to, so a local and a global reference to one
    // object are the same, and so are two nulls.
    return resout(a, "IsSameObject", true) == resout(b, "IsSameObject", true) ? JNI_TRUE : JNI_FALSE;
}

jobject JNICALL NewLocalRef(JNIEnv* env, jobject ref) {
    if (!entre(env, "NewLocalRef")) return nullptr;
    return nouvelleLocale(resout(ref, "NewLocalRef", true));
}

jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint capacite) {
    if (!entre(env, "EnsureLocalCapacity")) return -1;
    // Frames grow as needed, so there is nothing to reserve; only a negative capacity is refused.
    return capacite < 0 ? -1 : 0;
}

jobjectRefType JNICALL GetObjectRefType(JNIEnv* env, jobject obj) {
    if (!entre(env, "GetObjectRefType") || !obj) return JNIInvalidRefType;
    auto* r = reinterpret_cast<Reference*>(obj);
    // Does not go through referenceDe: asking about a handle that may be dead is the purpose of
    // this function, so the answer is a value and not a violation.
    if (!referencesConnues.count(r) || !r->vivante) return JNIInvalidRefType;
    return r->nature == NatureRef::Locale ? JNILocalRefType : JNIGlobalRefType;
}

jobject JNICALL NewObject(JNIEnv* env, jclass clazz, jmethodID id, ...) {
    va_list args;
    va_start(args, id);
    // The lambda puts off va_arg until construit has validated the method. It runs within this
    // call, hence before va_end.
    jobject o = construit(env, "NewObject", clazz, id, [&](const MethodeJava* m) { return litArgumentsVa(m, args); });
    va_end(args);
    return o;
}

jobject JNICALL NewObjectV(JNIEnv* env, jclass clazz, jmethodID id, va_list args) {
    return construit(env, "NewObjectV", clazz, id, [&](const MethodeJava* m) { return litArgumentsVa(m, args); });
}

jobject JNICALL NewObjectA(JNIEnv* env, jclass clazz, jmethodID id, const jvalue* args) {
    return construit(env, "NewObjectA", clazz, id,
                     [&](const MethodeJava* m) { return litArgumentsA(m, args, "NewObjectA"); });
}

jclass JNICALL GetObjectClass(JNIEnv* env, jobject obj) {
    if (!entre(env, "GetObjectClass")) return nullptr;
    ObjetJava* o = resout(obj, "GetObjectClass", false);
    if (!o) return nullptr;
    // For a jclass this gives java/lang/Class, the class of the class object, and not the class it
    // describes.
    return static_cast<jclass>(nouvelleLocale(o->classe->objet));
}

jboolean JNICALL IsInstanceOf(JNIEnv* env, jobject obj, jclass clazz) {
    if (!entre(env, "IsInstanceOf")) return JNI_FALSE;
    ClasseJava* c = resoutClasse(clazz, "IsInstanceOf");
    ObjetJava* o = resout(obj, "IsInstanceOf", true);
    // Tested before the null object, so a bad class handle gives false even then.
    if (!c) return JNI_FALSE;
    if (!o) return JNI_TRUE;  // null is an instance of every class
    return jvm_estInstance(o, c->nom) ? JNI_TRUE : JNI_FALSE;
}

jmethodID JNICALL GetMethodID(JNIEnv* env, jclass clazz, const char* nom, const char* sig) {
    if (!entre(env, "GetMethodID")) return nullptr;
    ClasseJava* c = resoutClasse(clazz, "GetMethodID");
    if (!c || !nom || !sig) {
        if (c) viole("GetMethodID", "nom ou signature nuls");
        return nullptr;
    }
    // Constructors are not inherited; methods are looked up in the superclasses too.
    for (ClasseJava* k = c; k; k = (std::strcmp(nom, "<init>") == 0 ? nullptr : k->super)) {
        // Name and descriptor must both match exactly. The two constructors of a throwable share
        // the name <init> and differ only in "()V" and "(Ljava/lang/String;)V".
        for (MethodeJava* m : k->methodes)
            if (m->nom == nom && m->signature == sig) return reinterpret_cast<jmethodID>(m);
    }
    leve("java/lang/NoSuchMethodError", nom);
    return nullptr;
}

// Defines the three JNI forms for one return type: variable arguments, va_list and jvalue array.
// They differ only in how the arguments are read. `lettre` is the return descriptor that appelle
// demands and `membre` the jvalue field handed back: for Int, 'I' and `i` make CallIntMethod,
// CallIntMethodV and CallIntMethodA.
#define APPELS_DE_TYPE(Type, typeC, lettre, membre)                                                              \
    typeC JNICALL Call##Type##Method(JNIEnv* env, jobject obj, jmethodID id, ...) {                               \
        va_list args;                                                                                            \
        va_start(args, id);                                                                                      \
        jvalue r = appelle(env, "Call" #Type "Method", obj, id, lettre,                                          \
                           [&](const MethodeJava* m) { return litArgumentsVa(m, args); });                       \
        va_end(args);                                                                                            \
        return r.membre;                                                                                         \
    }                                                                                                            \
    typeC JNICALL Call##Type##MethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {                     \
        return appelle(env, "Call" #Type "MethodV", obj, id, lettre,                                             \
                       [&](const MethodeJava* m) { return litArgumentsVa(m, args); })                            \
            .membre;                                                                                             \
    }                                                                                                            \
    typeC JNICALL Call##Type##MethodA(JNIEnv* env, jobject obj, jmethodID id, const jvalue* args) {               \
        return appelle(env, "Call" #Type "MethodA", obj, id, lettre,                                             \
                       [&](const MethodeJava* m) { return litArgumentsA(m, args, "Call" #Type "MethodA"); })     \
            .membre;                                                                                             \
    }

// The letter and the jvalue field must agree with the type, since appelle checks only the letter.
// Void is written out below because it has no field to return.
APPELS_DE_TYPE(Object, jobject, 'L', l)
APPELS_DE_TYPE(Boolean, jboolean, 'Z', z)
APPELS_DE_TYPE(Byte, jbyte, 'B', b)
APPELS_DE_TYPE(Char, jchar, 'C', c)
APPELS_DE_TYPE(Short, jshort, 'S', s)
APPELS_DE_TYPE(Int, jint, 'I', i)
APPELS_DE_TYPE(Long, jlong, 'J', j)
APPELS_DE_TYPE(Float, jfloat, 'F', f)
APPELS_DE_TYPE(Double, jdouble, 'D', d)
#undef APPELS_DE_TYPE

void JNICALL CallVoidMethod(JNIEnv* env, jobject obj, jmethodID id, ...) {
    va_list args;
    va_start(args, id);
    appelle(env, "CallVoidMethod", obj, id, 'V', [&](const MethodeJava* m) { return litArgumentsVa(m, args); });
    va_end(args);
}

void JNICALL CallVoidMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
    appelle(env, "CallVoidMethodV", obj, id, 'V', [&](const MethodeJava* m) { return litArgumentsVa(m, args); });
}

void JNICALL CallVoidMethodA(JNIEnv* env, jobject obj, jmethodID id, const jvalue* args) {
    appelle(env, "CallVoidMethodA", obj, id, 'V',
            [&](const MethodeJava* m) { return litArgumentsA(m, args, "CallVoidMethodA"); });
}

// ---- Strings ----
// Modified UTF-8 as JNI defines it: no 4-byte forms, NUL only as C0 80.
bool utf8Modifie(const char* t) {
    auto suite = [](unsigned char c) { return (c & 0xC0) == 0x80; };
    // Looking ahead cannot pass the end of the text: the final NUL is not a continuation byte, so
    // && stops at it before the next byte is read.
    for (const auto* p = reinterpret_cast<const unsigned char*>(t); *p;) {
        if (*p < 0x80) {
            ++p;
        } else if ((*p & 0xE0) == 0xC0 && suite(p[1])) {
            p += 2;
        } else if ((*p & 0xF0) == 0xE0 && suite(p[1]) && suite(p[2])) {
            p += 3;
        } else {
            // Reached by a lone continuation byte, a sequence cut short, or a lead byte of F0 and
            // above, which standard UTF-8 uses for its 4-byte forms.
            return false;
        }
    }
    return true;
}

// Accepts no null: a null handle, a bad one and an object of another kind each give null with a
// violation.
ObjetJava* resoutChaine(jstring s, const char* fonction) {
    ObjetJava* o = resout(s, fonction, false);
    if (o && o->genre != GenreObjet::Chaine) {
        viole(fonction, "objet qui n'est pas une String");
        return nullptr;
    }
    return o;
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* texte) {
    if (!entre(env, "NewStringUTF") || !texte) return nullptr;
    // Malformed text is recorded, but the String is still made from it, so the native code under
    // way continues as usual. A null text has already given null, without a violation.
    if (!utf8Modifie(texte)) viole("NewStringUTF", "texte qui n'est pas de l'UTF-8 modifie");
    return static_cast<jstring>(nouvelleLocale(jvm_nouvelleChaine(texte)));
}

// A string's UTF-16 units, from the modified UTF-8 the machine keeps.
std::vector<jchar> unitesUtf16(const std::string& texte) {
    std::vector<jchar> u;
    for (size_t i = 0; i < texte.size();) {
        const unsigned char c = static_cast<unsigned char>(texte[i]);
        // The lead byte gives the length: below 80 one byte, below E0 two, otherwise three. This
        // relies on modified UTF-8, which has no longer form.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        // The lead byte carries 5 useful bits in the two-byte form and 4 in the three-byte form,
        // and each following byte adds 6. C3 A9 starts with 3, then 3 << 6 | 0x29 gives E9.
        unsigned point = n == 1 ? c : c & (n == 2 ? 0x1F : 0x0F);
        for (size_t k = 1; k < n && i + k < texte.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(texte[i + k]) & 0x3F);
        i += n;
        // One sequence makes one unit. A character beyond FFFF needs no splitting here, since
        // modified UTF-8 already stores it as two surrogates of three bytes each. C0 80 becomes
        // the unit 0.
        u.push_back(static_cast<jchar>(point));
    }
    return u;
}

jsize JNICALL GetStringLength(JNIEnv* env, jstring s) {
    if (!entre(env, "GetStringLength")) return 0;
    ObjetJava* o = resoutChaine(s, "GetStringLength");
    // Units and not bytes: the two bytes C3 A9 count as 1 here and as 2 in GetStringUTFLength.
    return o ? static_cast<jsize>(unitesUtf16(o->texte).size()) : 0;
}

const jchar* JNICALL GetStringChars(JNIEnv* env, jstring s, jboolean* estCopie) {
    if (!entre(env, "GetStringChars")) return nullptr;
    ObjetJava* o = resoutChaine(s, "GetStringChars");
    if (!o) return nullptr;
    // A lack of memory staged by jvm_refuseCaracteresChaine. It comes after the handle check, so a
    // call with a bad string does not use up a refusal.
    if (refusChaines > 0) {
        --refusChaines;
        leve("java/lang/OutOfMemoryError", "GetStringChars");
        return nullptr;
    }
    const std::vector<jchar> u = unitesUtf16(o->texte);
    // One unit more than the length, for the zero that ends the copy.
    auto* copie = static_cast<jchar*>(std::malloc((u.size() + 1) * sizeof(jchar)));
    for (size_t i = 0; i < u.size(); ++i) copie[i] = u[i];
    copie[u.size()] = 0;
    // Noted until its Release; whatever is still listed when the native method ends is reported as
    // not given back.
    emprunts.push_back(Emprunt{copie, o, 'S'});
    if (estCopie) *estCopie = JNI_TRUE;
    return copie;
}

void JNICALL ReleaseStringChars(JNIEnv* env, jstring s, const jchar* caracteres) {
    if (!entre(env, "ReleaseStringChars", true)) return;
    ObjetJava* o = resoutChaine(s, "ReleaseStringChars");
    for (auto it = emprunts.begin(); it != emprunts.end(); ++it) {
        // Kind and address must both match, so characters from GetStringUTFChars cannot be given
        // back through this function.
        if (it->genre == 'S' && it->copie == caracteres) {
            // A wrong String is recorded, but the block is still freed and struck off, so it is
            // not reported again at the end of the call.
            if (it->objet != o) viole("ReleaseStringChars", "caracteres rendus a une autre String");
            std::free(it->copie);
            emprunts.erase(it);
            // The loop has to stop here, since erase has invalidated `it`.
            return;
        }
    }
    viole("ReleaseStringChars", "caracteres qui ne viennent pas de GetStringChars");
}

jsize JNICALL GetStringUTFLength(JNIEnv* env, jstring s) {
    if (!entre(env, "GetStringUTFLength")) return 0;
    ObjetJava* o = resoutChaine(s, "GetStringUTFLength");
    // The text is stored as modified UTF-8, so its size is the answer; the final NUL is not
    // counted.
    return o ? static_cast<jsize>(o->texte.size()) : 0;
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring s, jboolean* estCopie) {
    if (!entre(env, "GetStringUTFChars")) return nullptr;
    ObjetJava* o = resoutChaine(s, "GetStringUTFChars");
    if (!o) return nullptr;
    if (refusChaines > 0) {
        --refusChaines;
        leve("java/lang/OutOfMemoryError", "GetStringUTFChars");
        return nullptr;
    }
    auto* copie = static_cast<char*>(std::malloc(o->texte.size() + 1));
    // One byte more than the size takes the final NUL along.
    std::memcpy(copie, o->texte.c_str(), o->texte.size() + 1);
    emprunts.push_back(Emprunt{copie, o, 'U'});
    if (estCopie) *estCopie = JNI_TRUE;
    return copie;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring s, const char* caracteres) {
    if (!entre(env, "ReleaseStringUTFChars", true)) return;
    ObjetJava* o = resoutChaine(s, "ReleaseStringUTFChars");
    for (auto it = emprunts.begin(); it != emprunts.end(); ++it) {
        // The letter 'U' keeps these apart from the UTF-16 copies, which are in the same list.
        if (it->genre == 'U' && it->copie == caracteres) {
            if (it->objet != o) viole("ReleaseStringUTFChars", "caracteres rendus a une autre String");
            std::free(it->copie);
            emprunts.erase(it);
            return;
        }
    }
    viole("ReleaseStringUTFChars", "caracteres qui ne viennent pas de GetStringUTFChars");
}

void JNICALL GetStringUTFRegion(JNIEnv* env, jstring s, jsize debut, jsize longueur, char* tampon) {
    if (!entre(env, "GetStringUTFRegion")) return;
    ObjetJava* o = resoutChaine(s, "GetStringUTFRegion");
    if (!o) return;
    if (debut < 0 || longueur < 0 || static_cast<size_t>(debut) + static_cast<size_t>(longueur) > o->texte.size()) {
        leve("java/lang/StringIndexOutOfBoundsException", "GetStringUTFRegion");
        return;
    }
    std::memcpy(tampon, o->texte.data() + debut, static_cast<size_t>(longueur));
    // The terminator is written after the copied bytes, so `tampon` needs room for longueur + 1.
    tampon[longueur] = '\0';
}

// ---- Arrays ----
ObjetJava* resoutTableau(jarray a, const char* fonction, GenreObjet genre) {
    // The kind must be exactly `genre`: a byte array given to a char function is recorded and
    // gives null.
    ObjetJava* o = resout(a, fonction, false);
    if (o && o->genre != genre) {
        viole(fonction, "tableau du mauvais type: " + o->classe->nom);
        return nullptr;
    }
    return o;
}

// Counted in elements, not bytes. Each kind of array has its own vector, and an object that is no
// array counts as empty.
size_t tailleTableau(const ObjetJava* o) {
    switch (o->genre) {
        case GenreObjet::TableauCaracteres: return o->caracteres.size();
        case GenreObjet::TableauOctets: return o->octets.size();
        case GenreObjet::TableauObjets: return o->elements.size();
        default: return 0;
    }
}

// Signs are tested before the casts, because a negative jsize would become a huge size_t; two
// non-negative ones cannot overflow when added there. With 5 elements, start 3 and length 2 fit,
// as 5 > 5 is false, while length 3 does not. An empty range at the very end is allowed.
bool horsBornes(const ObjetJava* o, jsize debut, jsize longueur) {
    return debut < 0 || longueur < 0 ||
           static_cast<size_t>(debut) + static_cast<size_t>(longueur) > tailleTableau(o);
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray a) {
    if (!entre(env, "GetArrayLength")) return 0;
    ObjetJava* o = resout(a, "GetArrayLength", false);
    if (!o) return 0;
    if (!estTableau(o)) {
        viole("GetArrayLength", "objet qui n'est pas un tableau: " + o->classe->nom);
        return 0;
    }
    return static_cast<jsize>(tailleTableau(o));
}

jobjectArray JNICALL NewObjectArray(JNIEnv* env, jsize n, jclass classeElement, jobject initial) {
    if (!entre(env, "NewObjectArray")) return nullptr;
    // The element class is checked and then no longer used: each array made here has the class
    // [Ljava/lang/Object;.
    if (!resoutClasse(classeElement, "NewObjectArray")) return nullptr;
    if (n < 0) {
        leve("java/lang/NegativeArraySizeException", std::to_string(n));
        return nullptr;
    }
    // Null is allowed. The same object goes into each slot; it is not cloned.
    ObjetJava* init = resout(initial, "NewObjectArray", true);
    return static_cast<jobjectArray>(
        nouvelleLocale(jvm_nouveauTableauObjets(std::vector<ObjetJava*>(static_cast<size_t>(n), init))));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i) {
    if (!entre(env, "GetObjectArrayElement")) return nullptr;
    ObjetJava* o = resoutTableau(a, "GetObjectArrayElement", GenreObjet::TableauObjets);
    if (!o) return nullptr;
    // A range of length 1 refuses a negative index as well as one equal to the length.
    if (horsBornes(o, i, 1)) {
        leve("java/lang/ArrayIndexOutOfBoundsException", std::to_string(i));
        return nullptr;
    }
    // Each read makes a local reference that lives until it is deleted or its frame closes, so a
    // loop over an array that keeps them shows up in maxRefsLocales.
    return nouvelleLocale(o->elements[static_cast<size_t>(i)]);
}

void JNICALL SetObjectArrayElement(JNIEnv* env, jobjectArray a, jsize i, jobject valeur) {
    if (!entre(env, "SetObjectArrayElement")) return;
    ObjetJava* o = resoutTableau(a, "SetObjectArrayElement", GenreObjet::TableauObjets);
    ObjetJava* v = resout(valeur, "SetObjectArrayElement", true);
    if (!o) return;
    if (horsBornes(o, i, 1)) {
        leve("java/lang/ArrayIndexOutOfBoundsException", std::to_string(i));
        return;
    }
    // The array stores the object and not the handle, so native code may delete its reference
    // afterwards.
    o->elements[static_cast<size_t>(i)] = v;
}

// Leads the templates below to the vector for T. Only jchar and jbyte have a definition, so
// another type does not link. The kind of the object is not checked here; resoutTableau must have
// done it.
template <typename T>
std::vector<T>& contenu(ObjetJava* o);
template <>
std::vector<jchar>& contenu<jchar>(ObjetJava* o) {
    return o->caracteres;
}
template <>
std::vector<jbyte>& contenu<jbyte>(ObjetJava* o) {
    return o->octets;
}

// Whatever is not jchar is taken for jbyte, which holds because the templates are used with these
// two types alone.
template <typename T>
constexpr GenreObjet genreDe() {
    return std::is_same<T, jchar>::value ? GenreObjet::TableauCaracteres : GenreObjet::TableauOctets;
}
// The letter written in Emprunt::genre, so that a Release for chars does not match a loan of
// bytes.
template <typename T>
constexpr char lettreDe() {
    return std::is_same<T, jchar>::value ? 'C' : 'B';
}

template <typename T>
jarray nouveauTableau(JNIEnv* env, const char* fonction, jsize n) {
    if (!entre(env, fonction)) return nullptr;
    if (n < 0) {
        leve("java/lang/NegativeArraySizeException", std::to_string(n));
        return nullptr;
    }
    ObjetJava* o = std::is_same<T, jchar>::value ? jvm_nouveauTableauCaracteres({}) : jvm_nouveauTableauOctets({});
    // resize zeroes the new elements, as a new Java array requires.
    contenu<T>(o).resize(static_cast<size_t>(n));
    return static_cast<jarray>(nouvelleLocale(o));
}

template <typename T>
T* elements(JNIEnv* env, const char* fonction, jarray a, jboolean* estCopie) {
    if (!entre(env, fonction)) return nullptr;
    // Checked before contenu picks the vector, which would otherwise be the wrong one for the
    // object.
    ObjetJava* o = resoutTableau(a, fonction, genreDe<T>());
    if (!o) return nullptr;
    std::vector<T>& v = contenu<T>(o);
    // Always a copy, as HotSpot gives; one element more so that an empty array has a block.
    auto* copie = static_cast<T*>(std::malloc((v.size() + 1) * sizeof(T)));
    // data() of an empty vector may be null, which memcpy does not accept even for a length of
    // zero.
    if (!v.empty()) std::memcpy(copie, v.data(), v.size() * sizeof(T));
    emprunts.push_back(Emprunt{copie, o, lettreDe<T>()});
    if (estCopie) *estCopie = JNI_TRUE;
    return copie;
}

template <typename T>
void rendElements(JNIEnv* env, const char* fonction, jarray a, T* copie, jint mode) {
    // The modes: 0 copies back and frees, JNI_COMMIT copies back and keeps the loan open,
    // JNI_ABORT frees without copying. Until one of the first two is used, native changes are in
    // the copy alone.
    if (!entre(env, fonction, true)) return;
    ObjetJava* o = resoutTableau(a, fonction, genreDe<T>());
    for (auto it = emprunts.begin(); it != emprunts.end(); ++it) {
        if (it->genre != lettreDe<T>() || it->copie != copie) continue;
        // Also true when `a` did not resolve, since `o` is then null. Copying back would write to
        // the wrong array, so nothing is touched and the loan stays listed.
        if (it->objet != o) {
            viole(fonction, "elements rendus a un autre tableau");
            return;
        }
        if (mode != 0 && mode != JNI_COMMIT && mode != JNI_ABORT) {
            viole(fonction, "mode inconnu " + std::to_string(mode));
            return;
        }
        std::vector<T>& v = contenu<T>(o);
        // The amount comes from the array itself, because the loan does not store a length.
        if (mode != JNI_ABORT && !v.empty()) std::memcpy(v.data(), copie, v.size() * sizeof(T));
        if (mode != JNI_COMMIT) {
            std::free(copie);
            emprunts.erase(it);
        }
        return;
    }
    viole(fonction, "elements qui ne viennent pas de Get<Type>ArrayElements");
}

template <typename T>
void litRegion(JNIEnv* env, const char* fonction, jarray a, jsize debut, jsize n, T* tampon) {
    if (!entre(env, fonction)) return;
    ObjetJava* o = resoutTableau(a, fonction, genreDe<T>());
    if (!o) return;
    // Bad bounds raise a Java exception, while a null buffer is misuse of JNI and gives a
    // violation. With n = 0 a null buffer is accepted.
    if (horsBornes(o, debut, n)) {
        leve("java/lang/ArrayIndexOutOfBoundsException", fonction);
        return;
    }
    if (n > 0 && !tampon) {
        viole(fonction, "tampon nul");
        return;
    }
    if (n > 0) std::memcpy(tampon, contenu<T>(o).data() + debut, static_cast<size_t>(n) * sizeof(T));
}

// The mirror of litRegion, with the same checks in the same order. Nothing is written unless the
// whole range fits, so a refused call leaves the array unchanged.
template <typename T>
void ecritRegion(JNIEnv* env, const char* fonction, jarray a, jsize debut, jsize n, const T* tampon) {
    if (!entre(env, fonction)) return;
    ObjetJava* o = resoutTableau(a, fonction, genreDe<T>());
    if (!o) return;
    if (horsBornes(o, debut, n)) {
        leve("java/lang/ArrayIndexOutOfBoundsException", fonction);
        return;
    }
    if (n > 0 && !tampon) {
        viole(fonction, "tampon nul");
        return;
    }
    if (n > 0) std::memcpy(contenu<T>(o).data() + debut, tampon, static_cast<size_t>(n) * sizeof(T));
}

// The typed entries from here on only choose T and the name that appears in violations; the
// templates do the rest.
jcharArray JNICALL NewCharArray(JNIEnv* env, jsize n) {
    return static_cast<jcharArray>(nouveauTableau<jchar>(env, "NewCharArray", n));
}
jbyteArray JNICALL NewByteArray(JNIEnv* env, jsize n) {
    return static_cast<jbyteArray>(nouveauTableau<jbyte>(env, "NewByteArray", n));
}
jchar* JNICALL GetCharArrayElements(JNIEnv* env, jcharArray a, jboolean* estCopie) {
    return elements<jchar>(env, "GetCharArrayElements", a, estCopie);
}
jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray a, jboolean* estCopie) {
    return elements<jbyte>(env, "GetByteArrayElements", a, estCopie);
}
void JNICALL ReleaseCharArrayElements(JNIEnv* env, jcharArray a, jchar* e, jint mode) {
    rendElements<jchar>(env, "ReleaseCharArrayElements", a, e, mode);
}
void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray a, jbyte* e, jint mode) {
    rendElements<jbyte>(env, "ReleaseByteArrayElements", a, e, mode);
}
void JNICALL GetCharArrayRegion(JNIEnv* env, jcharArray a, jsize d, jsize n, jchar* t) {
    litRegion<jchar>(env, "GetCharArrayRegion", a, d, n, t);
}
void JNICALL GetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize d, jsize n, jbyte* t) {
    litRegion<jbyte>(env, "GetByteArrayRegion", a, d, n, t);
}
void JNICALL SetCharArrayRegion(JNIEnv* env, jcharArray a, jsize d, jsize n, const jchar* t) {
    ecritRegion<jchar>(env, "SetCharArrayRegion", a, d, n, t);
}
void JNICALL SetByteArrayRegion(JNIEnv* env, jbyteArray a, jsize d, jsize n, const jbyte* t) {
    ecritRegion<jbyte>(env, "SetByteArrayRegion", a, d, n, t);
}

void* JNICALL GetPrimitiveArrayCritical(JNIEnv* env, jarray a, jboolean* estCopie) {
    if (!entre(env, "GetPrimitiveArrayCritical")) return nullptr;
    ObjetJava* o = resout(a, "GetPrimitiveArrayCritical", false);
    if (!o) return nullptr;
    void* copie = nullptr;
    // The function receives a bare jarray, so the kind of the array decides how large an element
    // is. One element more again gives an empty array a block.
    if (o->genre == GenreObjet::TableauCaracteres) {
        copie = std::malloc((o->caracteres.size() + 1) * sizeof(jchar));
        if (!o->caracteres.empty()) std::memcpy(copie, o->caracteres.data(), o->caracteres.size() * sizeof(jchar));
    } else if (o->genre == GenreObjet::TableauOctets) {
        copie = std::malloc(o->octets.size() + 1);
        if (!o->octets.empty()) std::memcpy(copie, o->octets.data(), o->octets.size());
    } else {
        viole("GetPrimitiveArrayCritical", "tableau qui n'est pas de primitifs");
        return nullptr;
    }
    emprunts.push_back(Emprunt{copie, o, 'K'});
    // Above zero, entre() records a violation for each function called without
    // permiseSousException, until the matching Release.
    ++sectionsCritiques;
    if (estCopie) *estCopie = JNI_TRUE;
    return copie;
}

void JNICALL ReleasePrimitiveArrayCritical(JNIEnv* env, jarray a, void* copie, jint mode) {
    if (!entre(env, "ReleasePrimitiveArrayCritical", true)) return;
    ObjetJava* o = resout(a, "ReleasePrimitiveArrayCritical", false);
    for (auto it = emprunts.begin(); it != emprunts.end(); ++it) {
        if (it->genre != 'K' || it->copie != copie) continue;
        if (it->objet != o) viole("ReleasePrimitiveArrayCritical", "elements rendus a un autre tableau");
        if (mode != JNI_ABORT && o) {
            if (o->genre == GenreObjet::TableauCaracteres && !o->caracteres.empty())
                std::memcpy(o->caracteres.data(), copie, o->caracteres.size() * sizeof(jchar));
            if (o->genre == GenreObjet::TableauOctets && !o->octets.empty())
                std::memcpy(o->octets.data(), copie, o->octets.size());
        }
        // JNI_COMMIT leaves both the block and the critical section open, so a later Release must
        // still end them.
        if (mode != JNI_COMMIT) {
            std::free(copie);
            emprunts.erase(it);
            --sectionsCritiques;
        }
        return;
    }
    viole("ReleasePrimitiveArrayCritical", "elements qui ne viennent pas de GetPrimitiveArrayCritical");
}

// ---------------------------------------------------------------------------
// Entries left out: calling one ends the run, since its arguments cannot even
// be read back safely (on i686 the callee pops them).
// ---------------------------------------------------------------------------
struct NomEntree {
    // Position in the JNI table, counted in pointers from its start.
    size_t indice;
    const char* nom;
};
// Turns a member name into its slot and its text. On i686 a member at offset 16 gives 16 / 4 = 4,
// the same index the trap of that slot carries.
#define NOM_JNI(n) {offsetof(JNINativeInterface_, n) / sizeof(void*), #n},
const NomEntree nomsEntrees[] = {
#include "noms_jni.inc"
};
#undef NOM_JNI

[[noreturn]] void appelInattendu(size_t indice) {
    // Stays as it is for a slot the list does not name; the message then identifies it by its
    // number alone.
    const char* nom = "?";
    for (const NomEntree& e : nomsEntrees)
        if (e.indice == indice) nom = e.nom;
    std::fprintf(stderr, "FATAL: fonction JNI non prise en charge par le substitut: %s (entree %u)\n", nom,
                 static_cast<unsigned>(indice));
    std::fflush(nullptr);
    ExitProcess(87);
}

// One instance per slot, because a call through the table does not say which slot it used: each
// trap carries its index in its type. It never returns, so the parameters it does not declare are
// left alone.
template <size_t I>
void JNICALL piege(JNIEnv*) {
    appelInattendu(I);
}

// The structure holds nothing but pointers, so its size divided by theirs is the number of slots.
constexpr size_t NB_ENTREES = sizeof(JNINativeInterface_) / sizeof(void*);

template <size_t... I>
void posePieges(void** entrees, std::index_sequence<I...>) {
    using Piege = void(JNICALL*)(JNIEnv*);
    // The expansion makes pieges[i] the trap that reports slot i. The pointers are then copied by
    // memcpy, which avoids a cast between function and data pointers.
    const Piege pieges[] = {&piege<I>...};
    // The 4 reserved entries stay null, as in a JVM.
    for (size_t i = 4; i < sizeof...(I); ++i) std::memcpy(&entrees[i], &pieges[i], sizeof(Piege));
}

void construitTable() {
    static_assert(sizeof(void (*)()) == sizeof(void*), "function and data pointers of one size");
    // Zeroes the table for the sake of the reserved entries, which posePieges does not touch.
    std::memset(&table, 0, sizeof table);
    // Traps must come first: each ENTREE below replaces the one in its slot, and a function not
    // listed keeps its trap.
    posePieges(reinterpret_cast<void**>(&table), std::make_index_sequence<NB_ENTREES>{});
// Assigning by member name lets the compiler compare the signature and calling convention with
// those in jni.h.
#define ENTREE(n) table.n = &n
    ENTREE(GetVersion);
    ENTREE(FindClass);
    ENTREE(GetSuperclass);
    ENTREE(IsAssignableFrom);
    ENTREE(Throw);
    ENTREE(ThrowNew);
    ENTREE(ExceptionOccurred);
    ENTREE(ExceptionDescribe);
    ENTREE(ExceptionClear);
    ENTREE(ExceptionCheck);
    ENTREE(FatalError);
    ENTREE(PushLocalFrame);
    ENTREE(PopLocalFrame);
    ENTREE(NewGlobalRef);
    ENTREE(DeleteGlobalRef);
    ENTREE(DeleteLocalRef);
    ENTREE(IsSameObject);
    ENTREE(NewLocalRef);
    ENTREE(EnsureLocalCapacity);
    ENTREE(GetObjectRefType);
    ENTREE(NewObject);
    ENTREE(NewObjectV);
    ENTREE(NewObjectA);
    ENTREE(GetObjectClass);
    ENTREE(IsInstanceOf);
    ENTREE(GetMethodID);
// Enters the three forms that APPELS_DE_TYPE defines. The last line has no semicolon, because each
// use supplies it.
#define ENTREES_APPEL(Type) \
    ENTREE(Call##Type##Method); \
    ENTREE(Call##Type##MethodV); \
    ENTREE(Call##Type##MethodA)
    ENTREES_APPEL(Object);
    ENTREES_APPEL(Boolean);
    ENTREES_APPEL(Byte);
    ENTREES_APPEL(Char);
    ENTREES_APPEL(Short);
    ENTREES_APPEL(Int);
    ENTREES_APPEL(Long);
    ENTREES_APPEL(Float);
    ENTREES_APPEL(Double);
    ENTREES_APPEL(Void);
#undef ENTREES_APPEL
    ENTREE(NewStringUTF);
    ENTREE(GetStringLength);
    ENTREE(GetStringChars);
    ENTREE(ReleaseStringChars);
    ENTREE(GetStringUTFLength);
    ENTREE(GetStringUTFChars);
    ENTREE(ReleaseStringUTFChars);
    ENTREE(GetStringUTFRegion);
    ENTREE(GetArrayLength);
    ENTREE(NewObjectArray);
    ENTREE(GetObjectArrayElement);
    ENTREE(SetObjectArrayElement);
    ENTREE(NewCharArray);
    ENTREE(NewByteArray);
    ENTREE(GetCharArrayElements);
    ENTREE(GetByteArrayElements);
    ENTREE(ReleaseCharArrayElements);
    ENTREE(ReleaseByteArrayElements);
    ENTREE(GetCharArrayRegion);
    ENTREE(GetByteArrayRegion);
    ENTREE(SetCharArrayRegion);
    ENTREE(SetByteArrayRegion);
    ENTREE(GetPrimitiveArrayCritical);
    ENTREE(ReleasePrimitiveArrayCritical);
#undef ENTREE
    // Native code reaches the functions through this pointer, so the JNIEnv is of no use before it
    // is set.
    environnement.functions = &table;
}

// ---------------------------------------------------------------------------
// The classes every run knows
// ---------------------------------------------------------------------------
void definitClassesDeBase() {
    // The order matters: a superclass is looked up by name while its subclass is being defined, so
    // it has to be there already. java/lang/Object comes first and java/lang/Class second, when
    // jvm_definitClasse completes the class object of the first.
    jvm_definitClasse("java/lang/Object", "");
    jvm_definitClasse("java/lang/Class", "java/lang/Object");
    jvm_definitClasse("java/lang/String", "java/lang/Object");
    jvm_definitClasse("java/lang/Number", "java/lang/Object");
    jvm_definitClasse("java/lang/Integer", "java/lang/Number");
    jvm_definitMethode(jvm_classe("java/lang/Integer"), "intValue", "()I",
                       [](ObjetJava* cible, const std::vector<ValeurJava>&) {
                           ValeurJava r;
                           // The value jvm_nouvelEntier stored; no constructor is defined for
                           // Integer.
                           r.v.i = cible->entier;
                           return r;
                       });
    // Array classes are ordinary classes named by their descriptor, the form classeDuDescripteur
    // leaves them in, so argument checks need no special case.
    jvm_definitClasse("[C", "java/lang/Object");
    jvm_definitClasse("[B", "java/lang/Object");
    jvm_definitClasse("[Ljava/lang/Object;", "java/lang/Object");

    // The body shared by all constructors that take a message. A null message leaves `aTexte`
    // unset, as in ThrowNew.
    auto avecMessage = [](ObjetJava* cible, const std::vector<ValeurJava>& a) {
        if (a[0].objet) {
            cible->texte = a[0].objet->texte;
            cible->aTexte = true;
        }
        return ValeurJava{};
    };
    // Pairs of class and superclass, each superclass defined before it is named. The classes that
    // leve() is called with have to be among them.
    const char* jetables[][2] = {
        {"java/lang/Throwable", "java/lang/Object"},
        {"java/lang/Exception", "java/lang/Throwable"},
        {"java/lang/RuntimeException", "java/lang/Exception"},
        {"java/lang/IndexOutOfBoundsException", "java/lang/RuntimeException"},
        {"java/lang/ArrayIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
        {"java/lang/StringIndexOutOfBoundsException", "java/lang/IndexOutOfBoundsException"},
        {"java/lang/NegativeArraySizeException", "java/lang/RuntimeException"},
        {"java/lang/Error", "java/lang/Throwable"},
        {"java/lang/LinkageError", "java/lang/Error"},
        {"java/lang/NoClassDefFoundError", "java/lang/LinkageError"},
        {"java/lang/IncompatibleClassChangeError", "java/lang/LinkageError"},
        {"java/lang/NoSuchMethodError", "java/lang/IncompatibleClassChangeError"},
        {"java/lang/VirtualMachineError", "java/lang/Error"},
        {"java/lang/OutOfMemoryError", "java/lang/VirtualMachineError"},
    };
    for (auto& j : jetables) {
        ClasseJava* c = jvm_definitClasse(j[0], j[1]);
        // Each class needs its own two constructors, because GetMethodID does not search the
        // superclasses for <init>.
        jvm_definitMethode(c, "<init>", "(Ljava/lang/String;)V", avecMessage);
        jvm_definitMethode(c, "<init>", "()V", [](ObjetJava*, const std::vector<ValeurJava>&) { return ValeurJava{}; });
    }
    // Defined once, on the root: subclasses find it through the superclass search in GetMethodID.
    jvm_definitMethode(jvm_classe("java/lang/Throwable"), "getMessage", "()Ljava/lang/String;",
                       [](ObjetJava* cible, const std::vector<ValeurJava>&) {
                           ValeurJava r;
                           if (cible->aTexte) r.objet = jvm_nouvelleChaine(cible->texte);
                           return r;
                       });

    // The wrapper's exception: built from the CK_RV as a Java long.
    ClasseJava* p11 = jvm_definitClasse("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", "java/lang/Exception");
    jvm_definitMethode(p11, "<init>", "(J)V", [](ObjetJava* cible, const std::vector<ValeurJava>& a) {
        // Kept on the object, where getErrorCode reads it back. The descriptor J makes
        // litArgumentsVa read a full jlong, so the caller must pass one and not an int.
        cible->code = a[0].v.j;
        cible->aCode = true;
        return ValeurJava{};
    });
    jvm_definitMethode(p11, "getErrorCode", "()J", [](ObjetJava* cible, const std::vector<ValeurJava>&) {
        ValeurJava r;
        r.v.j = cible->code;
        return r;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Java side
// ---------------------------------------------------------------------------
ClasseJava* jvm_classe(const std::string& nom) { return classeOuNulle(nom); }

ClasseJava* jvm_definitClasse(const std::string& nom, const std::string& nomSuper, bool trouvableParFindClass) {
    classes.emplace_back();
    ClasseJava* c = &classes.back();
    c->nom = nom;
    c->super = nomSuper.empty() ? nullptr : classeOuNulle(nomSuper);
    c->trouvableParFindClass = trouvableParFindClass;
    // A class defined as not findable is not entered at all, and only the returned pointer leads
    // to it. A second definition under a name replaces the first for later lookups, while existing
    // objects keep their class.
    if (trouvableParFindClass) classesParNom[nom] = c;
    // The lookup gives null for java/lang/Object, as java/lang/Class is not defined yet; the loop
    // below makes up for it.
    ObjetJava* o = nouvelObjet(classeOuNulle("java/lang/Class"), GenreObjet::Classe);
    o->classeDecrite = c;
    c->objet = o;
    if (nom == "java/lang/Class") {
        // Defined second, after java/lang/Object whose class object waits for it.
        for (ClasseJava& k : classes) k.objet->classe = c;
    }
    return c;
}

void jvm_definitMethode(ClasseJava* classe, const std::string& nom, const std::string& signature, CorpsMethode corps) {
    methodes.emplace_back();
    MethodeJava* m = &methodes.back();
    m->classe = classe;
    m->nom = nom;
    m->signature = signature;
    // A malformed signature is a mistake in the definition of the classes and not in native code,
    // so it ends the program instead of becoming a violation.
    if (!decoupeSignature(signature, m->parametres, m->retour)) {
        std::fprintf(stderr, "signature invalide dans le substitut: %s%s\n", nom.c_str(), signature.c_str());
        std::exit(2);
    }
    m->corps = std::move(corps);
    // GetMethodID takes the first match in this list, so defining the same name and signature
    // again in one class does not replace the earlier body.
    classe->methodes.push_back(m);
    // From here on the address is accepted as a jmethodID.
    methodesConnues.insert(m);
}

ObjetJava* jvm_nouvelleInstance(ClasseJava* classe) { return nouvelObjet(classe, GenreObjet::Instance); }

// Expects modified UTF-8 and does not check it. The result is an object and not a handle; native
// code needs a reference made from it.
ObjetJava* jvm_nouvelleChaine(const std::string& texte) {
    ObjetJava* o = nouvelObjet(classeOuNulle("java/lang/String"), GenreObjet::Chaine);
    o->texte = texte;
    o->aTexte = true;
    return o;
}

ObjetJava* jvm_nouveauTableauCaracteres(const std::vector<jchar>& caracteres) {
    ObjetJava* o = nouvelObjet(classeOuNulle("[C"), GenreObjet::TableauCaracteres);
    o->caracteres = caracteres;
    return o;
}

ObjetJava* jvm_nouveauTableauOctets(const std::vector<jbyte>& octets) {
    ObjetJava* o = nouvelObjet(classeOuNulle("[B"), GenreObjet::TableauOctets);
    o->octets = octets;
    return o;
}

// The pointers are stored as they are, so the array shares its elements with the caller; null
// entries are allowed.
ObjetJava* jvm_nouveauTableauObjets(const std::vector<ObjetJava*>& elements) {
    ObjetJava* o = nouvelObjet(classeOuNulle("[Ljava/lang/Object;"), GenreObjet::TableauObjets);
    o->elements = elements;
    return o;
}

ObjetJava* jvm_nouvelEntier(jint valeur) {
    ObjetJava* o = nouvelObjet(classeOuNulle("java/lang/Integer"), GenreObjet::Instance);
    // Set directly, without a constructor; intValue returns this field.
    o->entier = valeur;
    return o;
}

bool jvm_estInstance(const ObjetJava* objet, const std::string& nomClasse) {
    // Answered without climbing, so it holds for arrays and class objects as well.
    if (nomClasse == "java/lang/Object") return true;
    // Compares names and not addresses, unlike sousClasse, so the class named need not be defined.
    // `objet` must not be null.
    for (const ClasseJava* c = objet->classe; c; c = c->super)
        if (c->nom == nomClasse) return true;
    return false;
}

// The count is shared by both kinds of string characters and is not reset between native calls:
// refusals left over carry on to the next one. Zero ends them.
void jvm_refuseCaracteresChaine(int nombre) { refusChaines = nombre; }

void jvm_retireDuClassPath(const std::string& nom) {
    ClasseJava* c = classeOuNulle(nom);
    // The entry stays, so jvm_classe and the machine's own lookups still find the class and only
    // FindClass fails. An unknown name is ignored.
    if (c) c->trouvableParFindClass = false;
}

// Called from a method body, it acts like a Java throw: appelle drops the result and returns zero
// with the exception pending.
void jvm_leveDepuisJava(ObjetJava* exception) { exceptionEnAttente = exception; }

ObjetJava* jvm_exceptionEnAttente() { return exceptionEnAttente; }

void jvm_effaceException() { exceptionEnAttente = nullptr; }

// ---------------------------------------------------------------------------
// Native calls
// ---------------------------------------------------------------------------
JNIEnv* jvm_env() { return &environnement; }

// Must come before jvm_refLocale, which needs a frame for the handles of the arguments, and be
// matched by jvm_sortAppelNatif. Counters, violations and exception start over, so the report
// covers this call alone.
void jvm_entreAppelNatif() {
    ++profondeurNative;
    cadres.emplace_back();
    violations.clear();
    maxRefsLocales = 0;
    refsLocalesVivantes = 0;
    refsGlobalesVivantes = 0;
    exceptionEnAttente = nullptr;
}

jobject jvm_refLocale(ObjetJava* objet) { return nouvelleLocale(objet); }

BilanAppelNatif jvm_sortAppelNatif(jobject retour) {
    BilanAppelNatif bilan;
    // Must be resolved before the frames close, since the returned handle is usually a local
    // reference that closing would end.
    if (retour) bilan.retour = resout(retour, "(retour de la methode native)", false);
    // What is still listed was never released: each loan gives a violation, then its block is
    // freed so that the next call starts with an empty list.
    for (const Emprunt& e : emprunts) {
        const char* quoi = e.genre == 'U'   ? "GetStringUTFChars sans ReleaseStringUTFChars"
                           : e.genre == 'S' ? "GetStringChars sans ReleaseStringChars"
                           : e.genre == 'K' ? "GetPrimitiveArrayCritical sans Release"
                                            : "Get<Type>ArrayElements sans Release<Type>ArrayElements";
        viole("(fin de la methode native)", quoi);
        std::free(e.copie);
    }
    emprunts.clear();
    // The open sections ended with the loans just freed; a count left above zero would flag the
    // functions of the next call.
    sectionsCritiques = 0;
    // One frame belongs to the call itself, so more than one means a PushLocalFrame without its
    // pair.
    if (cadres.size() > 1) viole("(fin de la methode native)", "PushLocalFrame sans PopLocalFrame");
    // The global reference is only reported, not ended, so its handle would still resolve in a
    // later call.
    if (refsGlobalesVivantes > 0) viole("(fin de la methode native)", "reference globale conservee");
    while (!cadres.empty()) fermeCadre();
    --profondeurNative;
    // Moved into the report, so the exception goes to the Java side once and does not stay
    // pending.
    bilan.exception = exceptionEnAttente;
    exceptionEnAttente = nullptr;
    // Copied after all the checks above, so the violations they add are part of the report.
    bilan.violations = violations;
    violations.clear();
    bilan.maxRefsLocales = maxRefsLocales;
    return bilan;
}

namespace {
// Built before main: every state object above is defined earlier in this file.
struct Demarrage {
    // A static object in another source file cannot count on finding the machine built, because
    // the order of initialisation between source files is not specified.
    Demarrage() {
        construitTable();
        definitClassesDeBase();
    }
} demarrage;
}  // namespace
