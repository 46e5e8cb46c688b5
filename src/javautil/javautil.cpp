// Java bridge: exceptions, log lines, prompts to the Java host, conversions.
#include "javautil.h"

#include <cstdint>

namespace {

// Codes and message identifiers are unsigned 32-bit values: they reach Java
// widened with zero bits, 0x80000004 as 2147483652, never as a negative long.
jlong versLongJava(CK_ULONG valeur) {
    return static_cast<jlong>(static_cast<std::uint32_t>(valeur));
}

bool exceptionEnAttente(JNIEnv* env) {
    return env->ExceptionCheck() == JNI_TRUE;
}

// No memory for a conversion, native or Java (the JVM's own OutOfMemoryError
// then pending gives way): the library failed to hand a value over, reported
// as its other failures are, with a PKCS11Exception (CKR_HOST_MEMORY) that a
// host catching the library's exceptions sees, rather than an Error it does
// not expect. An exception the host threw (a prompt) is not replaced: the
// conversions check for one first.
void signaleManqueMemoire(JNIEnv* env) {
    env->ExceptionClear();
    throwPKCS11Exception(env, CKR_HOST_MEMORY);
}

bool estInstance(JNIEnv* env, jobject objet, const char* nomClasse) {
    RefLocale<jclass> classe(env, env->FindClass(nomClasse));
    return classe.get() != nullptr && env->IsInstanceOf(objet, classe.get()) == JNI_TRUE;
}

// The instance method on the class of `objet`, looked up afresh. A missing one
// is reported as the java/lang/Exception `texteAbsente` and answers null; so
// does any lookup made while an exception is pending, which throws nothing.
jmethodID chercheMethode(JNIEnv* env, jobject objet, const char* nom, const char* signature,
                         const char* texteAbsente) {
    if (exceptionEnAttente(env)) return nullptr;
    RefLocale<jclass> classe(env, env->GetObjectClass(objet));
    jmethodID methode = env->GetMethodID(classe.get(), nom, signature);
    if (methode == nullptr) {
        // The lookup's own NoSuchMethodError gives way to the text naming the method.
        env->ExceptionClear();
        throwException(env, texteAbsente);
    }
    return methode;
}

// A "()I" prompt.
int demandeEntier(JNIEnv* env, jobject obj, const char* nom, const char* texteAbsente) {
    jmethodID methode = chercheMethode(env, obj, nom, "()I", texteAbsente);
    if (methode == nullptr) return REPONSE_ABANDON;
    jint reponse = env->CallIntMethod(obj, methode);
    return exceptionEnAttente(env) ? REPONSE_ABANDON : reponse;
}

// The serial number argument: char[16], or null when the caller gives none.
jcharArray numeroSerieJava(JNIEnv* env, const CK_BYTE* numeroSerie) {
    if (numeroSerie == nullptr) return nullptr;
    return cUnsignedCharToJCharArray(env, numeroSerie, static_cast<int>(TAILLE_NUMERO_SERIE));
}

// A value converted from an answer: released unless handed over.
class ValeurNatif {
public:
    ValeurNatif() = default;
    ~ValeurNatif() { libereNatif(octets); }
    ValeurNatif(const ValeurNatif&) = delete;
    ValeurNatif& operator=(const ValeurNatif&) = delete;

    CK_BYTE* octets = nullptr;
    CK_ULONG longueur = 0;
};

// Whether the Object[] answer can be read: the method returned normally,
// with an array of at least `nbElements` elements.
bool reponseLisible(JNIEnv* env, jobjectArray reponse, jsize nbElements) {
    return !exceptionEnAttente(env) && reponse != nullptr && env->GetArrayLength(reponse) >= nbElements;
}

// Element i of the answer: null, or a char[] converted into `texte`. False
// for an element of another type and for a conversion that failed. A code
// holding a character no byte can stand for is refused as no code at all
// (true, `texte` empty): the procedure asks again, as for a missing code,
// and the module never sees it.
bool convertitTexte(JNIEnv* env, jobjectArray reponse, jsize i, TexteSecret& texte) {
    RefLocale<jobject> element(env, env->GetObjectArrayElement(reponse, i));
    if (exceptionEnAttente(env)) return false;
    if (element.get() == nullptr) return true;
    if (!estInstance(env, element.get(), "[C")) return false;
    bool refuse = false;
    char* converti = jCharArrayToCharPtr(env, static_cast<jcharArray>(element.get()), &refuse);
    texte.prend(converti);
    if (exceptionEnAttente(env)) return false;
    return converti != nullptr || refuse;
}

// Element i of the answer: null, or a byte[] converted into `valeur`.
bool convertitValeur(JNIEnv* env, jobjectArray reponse, jsize i, ValeurNatif& valeur) {
    RefLocale<jobject> element(env, env->GetObjectArrayElement(reponse, i));
    if (exceptionEnAttente(env)) return false;
    if (element.get() == nullptr) return true;
    if (!estInstance(env, element.get(), "[B")) return false;
    jByteArrayToCKByteArray(env, static_cast<jbyteArray>(element.get()), &valeur.octets, &valeur.longueur);
    return valeur.octets != nullptr && !exceptionEnAttente(env);
}

// Element 0 of the answer, read through intValue. False when it is null or
// its intValue is missing or throws.
bool litEntierReponse(JNIEnv* env, jobjectArray reponse, int* pEntier) {
    RefLocale<jobject> element(env, env->GetObjectArrayElement(reponse, 0));
    if (exceptionEnAttente(env) || element.get() == nullptr) return false;
    *pEntier = extraitInt(env, element.get());
    return !exceptionEnAttente(env);
}

}  // namespace

// ---------------------------------------------------------------------------
// Exceptions and logging
// ---------------------------------------------------------------------------

// A throw made while an exception is pending does nothing: JNI allows no such
// call, and the first failure of a native call is the one to report.
void throwException(JNIEnv* env, const char* message) {
    if (exceptionEnAttente(env)) return;
    RefLocale<jclass> classe(env, env->FindClass("java/lang/Exception"));
    if (classe.get() == nullptr) return;
    env->ThrowNew(classe.get(), message);
}

void throwPKCS11Exception(JNIEnv* env, CK_RV rv) {
    if (exceptionEnAttente(env)) return;
    RefLocale<jclass> classe(env, env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception"));
    if (classe.get() == nullptr) return;
    jmethodID constructeur = env->GetMethodID(classe.get(), "<init>", "(J)V");
    if (constructeur == nullptr) return;
    RefLocale<jthrowable> exception(
        env, static_cast<jthrowable>(env->NewObject(classe.get(), constructeur, versLongJava(rv))));
    if (exception.get() == nullptr || exceptionEnAttente(env)) return;
    env->Throw(exception.get());
}

void testCodeRetourOK(JNIEnv* env, CK_RV rv) {
    if (rv != CKR_OK) throwPKCS11Exception(env, rv);
}

void log(JNIEnv* env, jobject obj, jint niveau, jstring message) {
    jmethodID methode = chercheMethode(env, obj, "log", "(ILjava/lang/String;)V", "Methode log inexistante");
    if (methode == nullptr) return;
    env->CallVoidMethod(obj, methode, niveau, message);
}

// ---------------------------------------------------------------------------
// Requests to the Java host
//
// A request that cannot be put or read answers -1, the user giving up, so the
// flow ends: the Java method is missing or throws, the answer is null or too
// short, element 0 is null or has no intValue, an element is not of its array
// type, or a conversion fails. Its places then hold NULL (and 0), anything
// converted is released, texts wiped first, and the exception pending, if
// any, is left for Java. A request made with an exception already pending
// answers -1 at once without calling Java.
// ---------------------------------------------------------------------------

int demandeConnexionLecteur(JNIEnv* env, jobject obj) {
    return demandeEntier(env, obj, "demandeConnexionLecteur", "Methode demandeConnexionLecteur inexistante");
}

int demandeInsertionCarte(JNIEnv* env, jobject obj) {
    return demandeEntier(env, obj, "demandeInsertionCarte", "Methode demandeInsertionCarte inexistante");
}

int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(JNIEnv* env, jobject obj) {
    return demandeEntier(env, obj, "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur",
                         "Methode demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur inexistante");
}

int demandeSaisieCodePorteur(JNIEnv* env, jobject obj, CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode,
                             const CK_BYTE* numeroSerie) {
    *ppCode = nullptr;
    jmethodID methode = chercheMethode(env, obj, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;",
                                       "Methode demandeSaisieCodePorteur inexistante");
    if (methode == nullptr) return REPONSE_ABANDON;
    RefLocale<jcharArray> serie(env, numeroSerieJava(env, numeroSerie));
    if (numeroSerie != nullptr && serie.get() == nullptr) return REPONSE_ABANDON;

    RefLocale<jobjectArray> reponse(
        env, static_cast<jobjectArray>(env->CallObjectMethod(obj, methode, versLongJava(msgSaisie),
                                                             versLongJava(msgErreur), serie.get())));
    if (!reponseLisible(env, reponse.get(), 2)) return REPONSE_ABANDON;
    TexteSecret code;
    int entier = REPONSE_ABANDON;
    if (!convertitTexte(env, reponse.get(), 1, code)) return REPONSE_ABANDON;
    if (!litEntierReponse(env, reponse.get(), &entier)) return REPONSE_ABANDON;
    *ppCode = code.cede();
    return entier;
}

int demandeRecyclageCodePorteur(JNIEnv* env, jobject obj, CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode,
                                CK_ULONG msgErreur, char** ppDeblocage, char** ppNouveauCode,
                                char** ppConfirmation, const CK_BYTE* numeroSerie) {
    *ppDeblocage = nullptr;
    *ppNouveauCode = nullptr;
    *ppConfirmation = nullptr;
    jmethodID methode = chercheMethode(env, obj, "demandeRecyclageCodePorteur", "(JJJ[C)[Ljava/lang/Object;",
                                       "Methode demandeRecyclageCodePorteur inexistante");
    if (methode == nullptr) return REPONSE_ABANDON;
    RefLocale<jcharArray> serie(env, numeroSerieJava(env, numeroSerie));
    if (numeroSerie != nullptr && serie.get() == nullptr) return REPONSE_ABANDON;

    RefLocale<jobjectArray> reponse(
        env, static_cast<jobjectArray>(env->CallObjectMethod(obj, methode, versLongJava(msgDeblocage),
                                                             versLongJava(msgNouveauCode),
                                                             versLongJava(msgErreur), serie.get())));
    if (!reponseLisible(env, reponse.get(), 4)) return REPONSE_ABANDON;
    // Elements 1, 2 and 3 in this order, element 0 last.
    TexteSecret deblocage;
    TexteSecret nouveauCode;
    TexteSecret confirmation;
    int entier = REPONSE_ABANDON;
    if (!convertitTexte(env, reponse.get(), 1, deblocage)) return REPONSE_ABANDON;
    if (!convertitTexte(env, reponse.get(), 2, nouveauCode)) return REPONSE_ABANDON;
    if (!convertitTexte(env, reponse.get(), 3, confirmation)) return REPONSE_ABANDON;
    if (!litEntierReponse(env, reponse.get(), &entier)) return REPONSE_ABANDON;
    *ppDeblocage = deblocage.cede();
    *ppNouveauCode = nouveauCode.cede();
    *ppConfirmation = confirmation.cede();
    return entier;
}

int demandeActionSurLecteurCarte(JNIEnv* env, jobject obj, int action, const CK_BYTE* numeroSerie) {
    jmethodID methode = chercheMethode(env, obj, "demandeActionLecteurCarte", "(I[C)I",
                                       "Methode demandeActionLecteurCarte inexistante");
    if (methode == nullptr) return REPONSE_ABANDON;
    RefLocale<jcharArray> serie(env, numeroSerieJava(env, numeroSerie));
    if (numeroSerie != nullptr && serie.get() == nullptr) return REPONSE_ABANDON;
    jint reponse = env->CallIntMethod(obj, methode, static_cast<jint>(action), serie.get());
    return exceptionEnAttente(env) ? REPONSE_ABANDON : reponse;
}

void alerteCarteRetrouvee(JNIEnv* env, jobject obj) {
    jmethodID methode =
        chercheMethode(env, obj, "alerteCarteRetrouvee", "()V", "Methode alerteCarteRetrouvee inexistante");
    if (methode == nullptr) return;
    env->CallVoidMethod(obj, methode);
}

int demandeSaisieModificationObjet(JNIEnv* env, jobject obj, const CK_BYTE* valeur, CK_ULONG longueur,
                                   CK_BYTE** ppNouvelleValeur, CK_ULONG* pLongueurNouvelleValeur) {
    *ppNouvelleValeur = nullptr;
    *pLongueurNouvelleValeur = 0;
    jmethodID methode =
        chercheMethode(env, obj, "demandeModificationObjetDonneesApplicatives", "([B)[Ljava/lang/Object;",
                       "Methode demandeModificationObjet inexistante");
    if (methode == nullptr) return REPONSE_ABANDON;
    RefLocale<jbyteArray> courante(env, ckByteArrayToJByteArray(env, valeur, longueur));
    if (courante.get() == nullptr) return REPONSE_ABANDON;

    RefLocale<jobjectArray> reponse(
        env, static_cast<jobjectArray>(env->CallObjectMethod(obj, methode, courante.get())));
    if (!reponseLisible(env, reponse.get(), 2)) return REPONSE_ABANDON;
    ValeurNatif nouvelle;
    int entier = REPONSE_ABANDON;
    if (!convertitValeur(env, reponse.get(), 1, nouvelle)) return REPONSE_ABANDON;
    if (!litEntierReponse(env, reponse.get(), &entier)) return REPONSE_ABANDON;
    *ppNouvelleValeur = std::exchange(nouvelle.octets, nullptr);
    *pLongueurNouvelleValeur = nouvelle.longueur;
    return entier;
}

int extraitInt(JNIEnv* env, jobject element) {
    if (element == nullptr) return REPONSE_ABANDON;
    jmethodID methode = chercheMethode(env, element, "intValue", "()I", "Methode intValue inexistante");
    if (methode == nullptr) return REPONSE_ABANDON;
    jint entier = env->CallIntMethod(element, methode);
    return exceptionEnAttente(env) ? REPONSE_ABANDON : entier;
}

// ---------------------------------------------------------------------------
// Conversions. Texts are 8-bit both ways: a Java char keeps its low 8 bits, a
// byte becomes a char without sign; no character set is involved.
// ---------------------------------------------------------------------------

char* jCharArrayToCharPtr(JNIEnv* env, jcharArray tableau, bool* pHorsOctet) {
    if (pHorsOctet != nullptr) *pHorsOctet = false;
    if (tableau == nullptr || exceptionEnAttente(env)) return nullptr;
    const jsize n = env->GetArrayLength(tableau);
    char* texte = alloueTexteSecret(static_cast<size_t>(n));
    if (texte == nullptr) {
        signaleManqueMemoire(env);
        return nullptr;
    }
    jboolean copie = JNI_FALSE;
    jchar* elements = env->GetCharArrayElements(tableau, &copie);
    if (elements == nullptr) {
        libereTexteSecret(texte);
        signaleManqueMemoire(env);
        return nullptr;
    }
    // A char whose low 8 bits are zero ends the text; what follows it is not
    // copied, so that wiping up to the terminator wipes every byte of the PIN.
    // A char above U+00FF has no byte of its own (its low 8 bits would make
    // two different codes the same, or end the text early): the text is
    // refused whole, when the caller asks for that.
    for (jsize i = 0; i < n; ++i) {
        if (pHorsOctet != nullptr && elements[i] > 0xFF) {
            *pHorsOctet = true;
            break;
        }
        const unsigned char octet = static_cast<unsigned char>(elements[i] & 0xFF);
        if (octet == 0) break;
        texte[i] = static_cast<char>(octet);
    }
    if (copie == JNI_TRUE) {
        // The JVM's copy of a PIN is wiped before it goes back to the JVM's
        // heap; JNI_ABORT keeps the zeros out of the Java array.
        effaceSecret(elements, static_cast<size_t>(n) * sizeof(jchar));
        env->ReleaseCharArrayElements(tableau, elements, JNI_ABORT);
    } else {
        env->ReleaseCharArrayElements(tableau, elements, 0);
    }
    if (pHorsOctet != nullptr && *pHorsOctet) libereTexteSecret(texte);
    return texte;
}

jstring cCharPtrTojstring(JNIEnv* env, const char* texte) {
    if (texte == nullptr || exceptionEnAttente(env)) return nullptr;
    return env->NewStringUTF(texte);
}

jcharArray cUnsignedCharToJCharArray(JNIEnv* env, const CK_BYTE* octets, int nombre) {
    if (exceptionEnAttente(env) || nombre < 0 || (nombre > 0 && octets == nullptr)) return nullptr;
    jchar* unites = static_cast<jchar*>(alloueNatif(static_cast<size_t>(nombre) * sizeof(jchar)));
    if (unites == nullptr) {
        signaleManqueMemoire(env);
        return nullptr;
    }
    for (int i = 0; i < nombre; ++i) unites[i] = static_cast<jchar>(octets[i]);
    jcharArray tableau = env->NewCharArray(nombre);
    if (tableau != nullptr)
        env->SetCharArrayRegion(tableau, 0, nombre, unites);
    else
        signaleManqueMemoire(env);
    libereNatif(unites);
    return tableau;
}

// A value the JVM cannot take (longer than any Java array, or a Java heap
// that refuses it) is the library's failure to hand it over, reported as such:
// a PKCS11Exception with CKR_HOST_MEMORY, which a host catching the library's
// exceptions sees, rather than an OutOfMemoryError it would not. An exception
// already pending (a prompt that threw) stays the one Java sees.
jbyteArray ckByteArrayToJByteArray(JNIEnv* env, const CK_BYTE* octets, CK_ULONG nombre) {
    if (exceptionEnAttente(env) || (nombre > 0 && octets == nullptr)) return nullptr;
    if (nombre > static_cast<CK_ULONG>(INT32_MAX)) {
        throwPKCS11Exception(env, CKR_HOST_MEMORY);
        return nullptr;
    }
    const jsize n = static_cast<jsize>(nombre);
    jbyteArray tableau = env->NewByteArray(n);
    if (tableau == nullptr) {
        signaleManqueMemoire(env);
        return nullptr;
    }
    if (n > 0) env->SetByteArrayRegion(tableau, 0, n, reinterpret_cast<const jbyte*>(octets));
    return tableau;
}

void jByteArrayToCKByteArray(JNIEnv* env, jbyteArray tableau, CK_BYTE** ppOctets, CK_ULONG* pLongueur) {
    *ppOctets = nullptr;
    *pLongueur = 0;
    if (tableau == nullptr || exceptionEnAttente(env)) return;
    const jsize n = env->GetArrayLength(tableau);
    // An empty array still gets a block of its own: an empty value is not "no value".
    CK_BYTE* octets = static_cast<CK_BYTE*>(alloueNatif(static_cast<size_t>(n)));
    if (octets == nullptr) {
        signaleManqueMemoire(env);
        return;
    }
    if (n > 0) env->GetByteArrayRegion(tableau, 0, n, reinterpret_cast<jbyte*>(octets));
    *ppOctets = octets;
    *pLongueur = static_cast<CK_ULONG>(n);
}
