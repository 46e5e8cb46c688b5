/*
 * Answers JNI calls in memory, without a real Java machine, and records how native code uses them.
 * The Jvm constructor fills a JNI function table. Each entry finds the Jvm through Jvm::de,
 * reports itself to entre, turns its handles into Objet pointers with objet, then reads or changes
 * those objects. Java methods are C++ bodies registered by class, name and signature, which
 * appelle runs. Misuse does not stop the run: it is added to violations, while counters of local
 * references, array copies and strings let a test check that everything was given back. A Jvm must
 * exist before any entry is called.
 */
#include "jvm_factice.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

namespace factice {

namespace {

// The Jvm built last, the one that answers every table entry. Its destructor resets this only if
// it is still the current one, so destroying an older Jvm does not disturb a newer one.
Jvm* g_jvm = nullptr;

std::string cle(const std::string& nom, const std::string& signature) {
    return nom + signature;
}

// The argument kinds of a method signature: 'J', 'I', or 'L' for any reference.
std::vector<char> genresArguments(const std::string& signature) {
    // For "(I[C)I" the scan gives 'I' for the int, then 'L' for the char array, and stops at the
    // parenthesis, so the return type is not read.
    std::vector<char> genres;
    size_t i = 1;  // past '('
    while (i < signature.size() && signature[i] != ')') {
        char c = signature[i];
        if (c == '[') {
            while (signature[i] == '[') ++i;
            // For an array of objects, moves to the ';' so that the increment at the end of the
            // loop steps past the whole type. For "[C", i is already on the 'C'. The array counts
            // as one reference whatever its dimensions.
            if (signature[i] == 'L') i = signature.find(';', i);
            genres.push_back('L');
        } else if (c == 'L') {
            i = signature.find(';', i);
            genres.push_back('L');
        } else {
            // boolean, byte, char and short are promoted to int when passed through "...", so they
            // are read as a jint like an int.
            genres.push_back(c == 'J' ? 'J' : 'I');
        }
        ++i;
    }
    return genres;
}

// Reads the variable arguments in signature order. They carry no type of their own, so the
// registered signature must match what the native caller passed: a wrong kind would make va_arg
// read the wrong data. The list comes by pointer so that each va_arg continues where the last one
// stopped.
std::vector<jvalue> decode(const std::string& signature, va_list* args) {
    std::vector<jvalue> valeurs;
    for (char g : genresArguments(signature)) {
        jvalue v;
        // Clears the widest integer member first, so a jint or a reference narrower than 64 bits
        // leaves no stray bits in the rest of the union.
        v.j = 0;
        if (g == 'J')
            v.j = va_arg(*args, jlong);
        else if (g == 'L')
            v.l = va_arg(*args, jobject);
        else
            v.i = va_arg(*args, jint);
        valeurs.push_back(v);
    }
    return valeurs;
}

// A jmethodID is the address of the Methode itself, as GetMethodID_ handed it out. It holds only
// while that Methode stays registered: removing the class or registering the same name and
// signature again destroys it.
Methode* methodeDe(jmethodID id) {
    return reinterpret_cast<Methode*>(id);
}

// Common path of the Call...Method entries and of NewObject: checks the method and the receiver,
// decodes the arguments, counts the call and runs the body. The caller picks the jvalue member
// that fits its return type. A receiver whose reference was deleted adds two violations, one from
// objet and one from here.
jvalue appelle(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
    Jvm& jvm = Jvm::de(env);
    Methode* m = methodeDe(id);
    if (m == nullptr || jvm.objet(obj) == nullptr) {
        jvm.violations.push_back("appel sans methode ou sans objet");
        return rien();
    }
    va_list copie;
    // Where va_list is an array type, a va_list parameter is really a pointer and its address has
    // the wrong type for decode. A local copy has the right type on every platform, and leaves the
    // caller's list where it was.
    va_copy(copie, args);
    std::vector<jvalue> arguments = decode(m->signature, &copie);
    va_end(copie);
    ++m->appels;
    return m->corps(obj, arguments);
}

// ---- JNI entry points ----

jclass JNICALL FindClass_(JNIEnv* env, const char* nom) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("FindClass");
    if (!jvm.connue(nom)) {
        jvm.leve("java/lang/NoClassDefFoundError", nom);
        return nullptr;
    }
    // Each lookup makes a fresh Class object: its own class is java/lang/Class and nomClasse holds
    // the class it stands for. Two handles for one class are thus different objects, and the other
    // entries compare nomClasse, not addresses.
    Objet* o = jvm.nouvelObjetInterne("java/lang/Class");
    o->nomClasse = nom;
    return static_cast<jclass>(jvm.nouvelleRefLocale(o));
}

jclass JNICALL GetObjectClass_(JNIEnv* env, jobject obj) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetObjectClass");
    Objet* objet = jvm.objet(obj);
    if (objet == nullptr) return nullptr;
    Objet* o = jvm.nouvelObjetInterne("java/lang/Class");
    // Takes the object's recorded class name without checking that the class is declared. An
    // undeclared class shows up later, when GetMethodID finds no method in it.
    o->nomClasse = objet->classe;
    return static_cast<jclass>(jvm.nouvelleRefLocale(o));
}

jmethodID JNICALL GetMethodID_(JNIEnv* env, jclass cls, const char* nom, const char* signature) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetMethodID");
    Objet* c = jvm.objet(cls);
    if (c == nullptr) return nullptr;
    // Looks only in the class named, with an exact signature. Nothing is searched in a superclass,
    // so a test must register each method on the class through which native code looks it up.
    Methode* m = jvm.methode(c->nomClasse, nom, signature);
    if (m == nullptr) {
        jvm.leve("java/lang/NoSuchMethodError", nom);
        return nullptr;
    }
    return reinterpret_cast<jmethodID>(m);
}

jobject JNICALL CallObjectMethodV_(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("CallObjectMethod");
    jobject resultat = appelle(env, obj, id, args).l;
    // What a Java method returns reaches native code as a new local reference.
    if (resultat == nullptr || jvm.exceptionEnAttente()) return nullptr;
    // The body may return a reference that is not local, such as one from entier or tableauChars.
    // The new one made here is counted, so native code has to delete it for the local count to
    // return to its starting value.
    Objet* o = jvm.objet(resultat);
    return o == nullptr ? nullptr : jvm.nouvelleRefLocale(o);
}

jint JNICALL CallIntMethodV_(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
    Jvm::de(env).entre("CallIntMethod");
    return appelle(env, obj, id, args).i;
}

void JNICALL CallVoidMethodV_(JNIEnv* env, jobject obj, jmethodID id, va_list args) {
    Jvm::de(env).entre("CallVoidMethod");
    appelle(env, obj, id, args);
}

jobject JNICALL NewObjectV_(JNIEnv* env, jclass cls, jmethodID id, va_list args) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("NewObject");
    Objet* c = jvm.objet(cls);
    if (c == nullptr) return nullptr;
    // The object exists before its constructor body runs, so the body can fill it through self, as
    // the PKCS11Exception constructor does with its code.
    jobject nouveau = jvm.nouvelleRefLocale(jvm.nouvelObjetInterne(c->nomClasse));
    appelle(env, nouveau, id, args);
    return nouveau;
}

jint JNICALL Throw_(JNIEnv* env, jthrowable t) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("Throw");
    // The pending exception is kept as the object, not as the reference, so deleting the reference
    // after Throw does not lose it.
    jvm.metException(jvm.objet(t));
    return 0;
}

jint JNICALL ThrowNew_(JNIEnv* env, jclass cls, const char* message) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("ThrowNew");
    Objet* c = jvm.objet(cls);
    if (c == nullptr) return -1;
    // Goes through leve, so no constructor body runs: the exception gets its message but no code
    // from a registered constructor.
    jvm.leve(c->nomClasse, message);
    return 0;
}

jboolean JNICALL ExceptionCheck_(JNIEnv* env) {
    Jvm& jvm = Jvm::de(env);
    // The true tells entre that JNI allows this call with an exception pending. The other
    // exception queries, DeleteLocalRef and the Release functions pass it too, since clean-up must
    // work in that state.
    jvm.entre("ExceptionCheck", true);
    return jvm.exceptionEnAttente() ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionClear_(JNIEnv* env) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("ExceptionClear", true);
    jvm.effaceException();
}

jthrowable JNICALL ExceptionOccurred_(JNIEnv* env) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("ExceptionOccurred", true);
    // Hands out a new local reference at each call while leaving the exception pending. Native
    // code has to delete that reference and clear the exception separately.
    return jvm.exception() == nullptr ? nullptr : static_cast<jthrowable>(jvm.nouvelleRefLocale(jvm.exception()));
}

void JNICALL DeleteLocalRef_(JNIEnv* env, jobject ref) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("DeleteLocalRef", true);
    jvm.supprimeRefLocale(ref);
}

jsize JNICALL GetArrayLength_(JNIEnv* env, jarray tableau) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetArrayLength");
    Objet* o = jvm.objet(tableau);
    if (o == nullptr) return 0;
    // The class name decides which of the three stores holds the contents. Any array that is
    // neither "[C" nor "[B" is measured by its object elements.
    if (o->classe == "[C") return static_cast<jsize>(o->chars.size());
    if (o->classe == "[B") return static_cast<jsize>(o->octets.size());
    return static_cast<jsize>(o->elements.size());
}

jobject JNICALL GetObjectArrayElement_(JNIEnv* env, jobjectArray tableau, jsize i) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetObjectArrayElement");
    // Noted before any check, so a test also sees reads out of range or on a null array.
    jvm.elementsLus.push_back(i);
    Objet* o = jvm.objet(tableau);
    if (o == nullptr) return nullptr;
    if (i < 0 || static_cast<size_t>(i) >= o->elements.size()) {
        jvm.leve("java/lang/ArrayIndexOutOfBoundsException", std::to_string(i));
        return nullptr;
    }
    // A null element gives null without an exception. Any other gets a new local reference, so a
    // loop over an array must delete one per element.
    Objet* element = jvm.objet(o->elements[static_cast<size_t>(i)]);
    return element == nullptr ? nullptr : jvm.nouvelleRefLocale(element);
}

jboolean JNICALL IsInstanceOf_(JNIEnv* env, jobject obj, jclass cls) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("IsInstanceOf");
    // As in JNI, a null reference can be cast to any class, so the answer is true.
    if (obj == nullptr) return JNI_TRUE;
    Objet* o = jvm.objet(obj);
    Objet* c = jvm.objet(cls);
    if (o == nullptr || c == nullptr) return JNI_FALSE;
    // Types are compared by exact name, with java/lang/Object as the only ancestor known. An
    // object of class "[Ljava/lang/String;" is therefore not seen as an "[Ljava/lang/Object;".
    return o->classe == c->nomClasse || c->nomClasse == "java/lang/Object" ? JNI_TRUE : JNI_FALSE;
}

jchar* JNICALL GetCharArrayElements_(JNIEnv* env, jcharArray tableau, jboolean* copie) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetCharArrayElements");
    Objet* o = jvm.objet(tableau);
    if (o == nullptr) return nullptr;
    if (jvm.echecGetCharArrayElements) {
        jvm.leve("java/lang/OutOfMemoryError", "GetCharArrayElements");
        return nullptr;
    }
    // Always a copy, never the array's own storage, so a release can tell whether native code
    // wiped what it was given. The extra unit is neither set nor counted in the recorded length:
    // readers must go by GetArrayLength, not look for a terminator.
    jchar* elements = new jchar[o->chars.size() + 1];
    if (!o->chars.empty()) std::memcpy(elements, o->chars.data(), o->chars.size() * sizeof(jchar));
    // Remembers which array the copy came from and its length, for ReleaseCharArrayElements to
    // check and the destructor to free if it was not released.
    jvm.copies()[elements] = {o, static_cast<jsize>(o->chars.size())};
    if (copie != nullptr) *copie = JNI_TRUE;
    return elements;
}

void JNICALL ReleaseCharArrayElements_(JNIEnv* env, jcharArray tableau, jchar* elements, jint mode) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("ReleaseCharArrayElements", true);
    auto it = jvm.copies().find(elements);
    // Compares the objects behind the references, so another live reference to the same array is
    // accepted. An unknown pointer is reported and not freed, because deleting memory that this
    // Jvm did not allocate could corrupt the heap.
    if (it == jvm.copies().end() || jvm.objet(tableau) != it->second.first) {
        jvm.violations.push_back("ReleaseCharArrayElements d'une copie inconnue");
        return;
    }
    bool effacee = true;
    // Must read the copy before it is deleted. One non-zero unit is enough to mark it as not
    // wiped, while an empty copy counts as wiped.
    for (jsize i = 0; i < it->second.second; ++i) effacee = effacee && elements[i] == 0;
    jvm.copiesLiberees.push_back({effacee, mode});
    // With JNI_ABORT the Java array keeps its contents. With mode 0 the copy is written back, so a
    // copy wiped by native code wipes the Java array too.
    if (mode != JNI_ABORT && it->second.second > 0)
        std::memcpy(it->second.first->chars.data(), elements, static_cast<size_t>(it->second.second) * sizeof(jchar));
    delete[] elements;
    jvm.copies().erase(it);
}

jcharArray JNICALL NewCharArray_(JNIEnv* env, jsize n) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("NewCharArray");
    if (jvm.echecNouveauTableau) {
        jvm.leve("java/lang/OutOfMemoryError", "NewCharArray");
        return nullptr;
    }
    Objet* o = jvm.nouvelObjetInterne("[C");
    o->chars.assign(static_cast<size_t>(n), 0);
    return static_cast<jcharArray>(jvm.nouvelleRefLocale(o));
}

void JNICALL SetCharArrayRegion_(JNIEnv* env, jcharArray tableau, jsize debut, jsize n, const jchar* unites) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("SetCharArrayRegion");
    Objet* o = jvm.objet(tableau);
    // An out-of-range region is noted as a violation and copies nothing, rather than raising a
    // Java exception. For an array of 4, start 2 with length 3 is refused since 5 is past the end.
    if (o == nullptr || debut < 0 || n < 0 || static_cast<size_t>(debut + n) > o->chars.size()) {
        jvm.violations.push_back("SetCharArrayRegion hors du tableau");
        return;
    }
    if (n > 0) std::memcpy(o->chars.data() + debut, unites, static_cast<size_t>(n) * sizeof(jchar));
}

jbyteArray JNICALL NewByteArray_(JNIEnv* env, jsize n) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("NewByteArray");
    // The same switch makes NewCharArray fail, so a test that sets it covers both kinds of result
    // array.
    if (jvm.echecNouveauTableau) {
        jvm.leve("java/lang/OutOfMemoryError", "NewByteArray");
        return nullptr;
    }
    Objet* o = jvm.nouvelObjetInterne("[B");
    o->octets.assign(static_cast<size_t>(n), 0);
    return static_cast<jbyteArray>(jvm.nouvelleRefLocale(o));
}

void JNICALL SetByteArrayRegion_(JNIEnv* env, jbyteArray tableau, jsize debut, jsize n, const jbyte* octets) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("SetByteArrayRegion");
    Objet* o = jvm.objet(tableau);
    if (o == nullptr || debut < 0 || n < 0 || static_cast<size_t>(debut + n) > o->octets.size()) {
        jvm.violations.push_back("SetByteArrayRegion hors du tableau");
        return;
    }
    if (n > 0) std::memcpy(o->octets.data() + debut, octets, static_cast<size_t>(n));
}

void JNICALL GetByteArrayRegion_(JNIEnv* env, jbyteArray tableau, jsize debut, jsize n, jbyte* octets) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetByteArrayRegion");
    Objet* o = jvm.objet(tableau);
    // Nothing is written to the caller's buffer when the region is refused, so it keeps whatever
    // it held before.
    if (o == nullptr || debut < 0 || n < 0 || static_cast<size_t>(debut + n) > o->octets.size()) {
        jvm.violations.push_back("GetByteArrayRegion hors du tableau");
        return;
    }
    if (n > 0) std::memcpy(octets, o->octets.data() + debut, static_cast<size_t>(n));
}

jstring JNICALL NewStringUTF_(JNIEnv* env, const char* texte) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("NewStringUTF");
    Objet* o = jvm.nouvelObjetInterne("java/lang/String");
    o->texte = texte;
    return static_cast<jstring>(jvm.nouvelleRefLocale(o));
}

// The test's strings are UTF-8; Java holds them as UTF-16 units.
std::u16string unitesUtf16(const std::string& texte) {
    std::u16string u;
    for (size_t i = 0; i < texte.size();) {
        const unsigned char c = static_cast<unsigned char>(texte[i]);
        // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
        // three, otherwise four.
        const size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. A single byte is taken whole, as the 0x3F mask would turn 'A' (0x41) into
        // 1. For C3 A9, the lead gives 3 and the next byte adds 0x29, which makes 0xE9.
        uint32_t point = n == 1 ? c : c & (0x3F >> (n - 1));
        // The second condition stops at the end of the text, so a sequence cut short does not read
        // past it.
        for (size_t k = 1; k < n && i + k < texte.size(); ++k)
            point = (point << 6) | (static_cast<unsigned char>(texte[i + k]) & 0x3F);
        i += n;
        if (point >= 0x10000) {
            // Points above 0xFFFF need a surrogate pair. For 0x1F600, subtracting 0x10000 leaves
            // 0xF600: its high bits, 0x3D, give 0xD83D and its low ten bits, 0x200, give 0xDE00.
            u.push_back(static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10)));
            u.push_back(static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            u.push_back(static_cast<char16_t>(point));
        }
    }
    return u;
}

jsize JNICALL GetStringLength_(JNIEnv* env, jstring chaine) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetStringLength");
    Objet* o = jvm.objet(chaine);
    // Counts UTF-16 units, not the bytes of texte, through the same conversion as GetStringChars,
    // so the length always fits the units handed out.
    return o == nullptr ? 0 : static_cast<jsize>(unitesUtf16(o->texte).size());
}

const jchar* JNICALL GetStringChars_(JNIEnv* env, jstring chaine, jboolean* copie) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("GetStringChars");
    Objet* o = jvm.objet(chaine);
    if (o == nullptr) return nullptr;
    if (jvm.echecGetStringChars) {
        jvm.leve("java/lang/OutOfMemoryError", "GetStringChars");
        return nullptr;
    }
    const std::u16string u = unitesUtf16(o->texte);
    jchar* unites = new jchar[u.size() + 1];
    for (size_t i = 0; i < u.size(); ++i) unites[i] = u[i];
    unites[u.size()] = 0;
    if (copie != nullptr) *copie = JNI_TRUE;
    // Counts strings handed out and not yet returned. ReleaseStringChars takes one off, so a
    // balanced run ends at the value it started from.
    ++jvm.chaines();
    return unites;
}

void JNICALL ReleaseStringChars_(JNIEnv* env, jstring, const jchar* unites) {
    Jvm& jvm = Jvm::de(env);
    jvm.entre("ReleaseStringChars", true);
    --jvm.chaines();
    delete[] unites;
}

}  // namespace

Jvm::Jvm() {
    // An entry not assigned below stays null, so native code that calls it cannot get a plausible
    // answer by accident. Only the V forms of the calls are set because the C++ wrappers of jni.h
    // forward their "..." forms to them.
    std::memset(&table_, 0, sizeof table_);
    table_.FindClass = FindClass_;
    table_.GetObjectClass = GetObjectClass_;
    table_.GetMethodID = GetMethodID_;
    table_.CallObjectMethodV = CallObjectMethodV_;
    table_.CallIntMethodV = CallIntMethodV_;
    table_.CallVoidMethodV = CallVoidMethodV_;
    table_.NewObjectV = NewObjectV_;
    table_.Throw = Throw_;
    table_.ThrowNew = ThrowNew_;
    table_.ExceptionCheck = ExceptionCheck_;
    table_.ExceptionClear = ExceptionClear_;
    table_.ExceptionOccurred = ExceptionOccurred_;
    table_.DeleteLocalRef = DeleteLocalRef_;
    table_.GetArrayLength = GetArrayLength_;
    table_.GetObjectArrayElement = GetObjectArrayElement_;
    table_.IsInstanceOf = IsInstanceOf_;
    table_.GetCharArrayElements = GetCharArrayElements_;
    table_.ReleaseCharArrayElements = ReleaseCharArrayElements_;
    table_.NewCharArray = NewCharArray_;
    table_.SetCharArrayRegion = SetCharArrayRegion_;
    table_.NewByteArray = NewByteArray_;
    table_.SetByteArrayRegion = SetByteArrayRegion_;
    table_.GetByteArrayRegion = GetByteArrayRegion_;
    table_.NewStringUTF = NewStringUTF_;
    table_.GetStringLength = GetStringLength_;
    table_.GetStringChars = GetStringChars_;
    table_.ReleaseStringChars = ReleaseStringChars_;
    env_.functions = &table_;
    g_jvm = this;

    // The classes the library looks up by name.
    classe("java/lang/Object");
    classe("java/lang/Exception");
    classe("java/lang/OutOfMemoryError");
    classe("[C");
    classe("[B");
    // Registering a method also declares its class, which is why Integer and PKCS11Exception have
    // no line of their own above. The body captures this, so the Jvm must stay at the same address
    // for as long as it is used.
    ajouteMethode("java/lang/Integer", "intValue", "()I",
                  [this](jobject self, const std::vector<jvalue>&) { return valeurInt(static_cast<jint>(objet(self)->entier)); });
    ajouteMethode("iaik/pkcs/pkcs11/wrapper/PKCS11Exception", "<init>", "(J)V",
                  [this](jobject self, const std::vector<jvalue>& a) {
                      // The code is kept in the field that also holds an Integer's value;
                      // codeException reads it back from there.
                      objet(self)->entier = a.at(0).j;
                      return rien();
                  });
}

Jvm::~Jvm() {
    // Frees the array copies that native code did not release, so a leak found by a test does not
    // also become one of the test program.
    for (auto& c : copies_) delete[] c.first;
    if (g_jvm == this) g_jvm = nullptr;
}

// Ignores its argument and returns the current Jvm, so one must be alive: there is no null check.
Jvm& Jvm::de(JNIEnv*) {
    return *g_jvm;
}

Classe& Jvm::classe(const std::string& nom) {
    Classe& c = classes_[nom];
    c.nom = nom;
    return c;
}

void Jvm::ajouteMethode(const std::string& nomClasse, const std::string& nom, const std::string& signature,
                        Corps corps) {
    auto m = std::make_unique<Methode>();
    m->nom = nom;
    m->signature = signature;
    m->corps = std::move(corps);
    // Registering the same name and signature again replaces the body and starts a new call count.
    // Identifiers obtained for the old one must be looked up again.
    classe(nomClasse).methodes[cle(nom, signature)] = std::move(m);
}

Methode* Jvm::methode(const std::string& nomClasse, const std::string& nom, const std::string& signature) {
    auto c = classes_.find(nomClasse);
    if (c == classes_.end()) return nullptr;
    auto m = c->second.methodes.find(cle(nom, signature));
    return m == c->second.methodes.end() ? nullptr : m->second.get();
}

// A class is known once classe or ajouteMethode has named it. Creating an object of a class does
// not declare it, so FindClass can still fail for it.
bool Jvm::connue(const std::string& nom) const {
    return classes_.count(nom) != 0;
}

void Jvm::retireClasse(const std::string& nom) {
    // Makes the next FindClass for that name raise NoClassDefFoundError. The methods go with the
    // class, while existing objects keep their class name.
    classes_.erase(nom);
}

Objet* Jvm::nouvelObjetInterne(const std::string& nomClasse) {
    // Each object has its own allocation, so the raw pointers held by references, copies and the
    // pending exception stay valid when the vector grows.
    objets_.push_back(std::make_unique<Objet>());
    objets_.back()->classe = nomClasse;
    return objets_.back().get();
}

jobject Jvm::reference(Objet* o, bool locale) {
    // A jobject is the address of a Reference, not of the object. Deleting it only clears the live
    // flag and the Reference stays allocated, so later use of a deleted handle can be recognised
    // instead of touching freed memory.
    references_.push_back(std::make_unique<Reference>(Reference{o, locale, true}));
    if (locale) ++refsLocales_;
    return reinterpret_cast<jobject>(references_.back().get());
}

jobject Jvm::nouvelleRefLocale(Objet* o) {
    return reference(o, true);
}

void Jvm::supprimeRefLocale(jobject ref) {
    if (ref == nullptr) return;
    Reference* r = reinterpret_cast<Reference*>(ref);
    // Rejects a second deletion as well as the references tests create, which are not local. The
    // count is left alone in both cases, so one mistake does not distort the leak check.
    if (!r->locale || !r->vivante) {
        violations.push_back("DeleteLocalRef d'une reference qui n'est pas une reference locale vivante");
        return;
    }
    r->vivante = false;
    --refsLocales_;
}

// Every handle passes through here. Null gives null quietly, leaving the caller to decide, whereas
// a deleted handle is recorded as a violation. The handle must come from this Jvm, since it is
// cast without any other check.
Objet* Jvm::objet(jobject ref) {
    if (ref == nullptr) return nullptr;
    Reference* r = reinterpret_cast<Reference*>(ref);
    if (!r->vivante) {
        violations.push_back("reference supprimee utilisee");
        return nullptr;
    }
    return r->objet;
}

jobject Jvm::nouvelObjet(const std::string& nomClasse) {
    // Not local, so the values a test prepares stay out of the count that watches native code.
    return reference(nouvelObjetInterne(nomClasse), false);
}

jobject Jvm::entier(jint valeur) {
    Objet* o = nouvelObjetInterne("java/lang/Integer");
    o->entier = valeur;
    return reference(o, false);
}

jobject Jvm::chaine(const std::string& texte) {
    Objet* o = nouvelObjetInterne("java/lang/String");
    o->texte = texte;
    return reference(o, false);
}

jcharArray Jvm::tableauChars(const std::u16string& unites) {
    Objet* o = nouvelObjetInterne("[C");
    o->chars.assign(unites.begin(), unites.end());
    return static_cast<jcharArray>(reference(o, false));
}

jbyteArray Jvm::tableauOctets(const std::vector<jbyte>& octets) {
    Objet* o = nouvelObjetInterne("[B");
    o->octets = octets;
    return static_cast<jbyteArray>(reference(o, false));
}

jobjectArray Jvm::tableauObjets(const std::vector<jobject>& elements) {
    Objet* o = nouvelObjetInterne("[Ljava/lang/Object;");
    // Stores the handles, not the objects: an element whose reference is deleted later is reported
    // when it is read.
    o->elements = elements;
    return static_cast<jobjectArray>(reference(o, false));
}

void Jvm::leve(const std::string& nomClasse, const std::string& message) {
    Objet* t = nouvelObjetInterne(nomClasse);
    t->texte = message;
    // Replaces any exception already pending. It is held directly, not through a reference, so
    // raising it does not change the local count.
    exception_ = t;
}

std::string Jvm::classeException() const {
    return exception_ == nullptr ? std::string() : exception_->classe;
}

std::string Jvm::messageException() const {
    return exception_ == nullptr ? std::string() : exception_->texte;
}

jlong Jvm::codeException() const {
    // -1 means that nothing is pending.
    return exception_ == nullptr ? -1 : exception_->entier;
}

void Jvm::entre(const char* fonction, bool permiseAvecException) {
    // The name is logged before the check, so appels shows the full order of calls, faulty ones
    // included. After noting a violation the entry still runs, which lets one test collect
    // several.
    appels.push_back(fonction);
    if (exception_ != nullptr && !permiseAvecException)
        violations.push_back(std::string(fonction) + " appelee avec une exception en attente");
}

}  // namespace factice
