// Native methods that break the JNI rules on purpose, one fault for each rule
// the JVM stand-in checks, and some that keep them: the stand-in's own test
// (autotest_substitut.cpp) shows that it reports each fault, and only those.
#include <jni.h>

#include <cstring>

namespace {

jclass classeP11(JNIEnv* env) { return env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception"); }

jmethodID methodeHote(JNIEnv* env, jobject moi, const char* nom, const char* signature) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, nom, signature);
    env->DeleteLocalRef(c);
    return m;
}

// A local reference kept from one native call to the next.
jobject gardee = nullptr;

}  // namespace

#define METHODE(nom) extern "C" JNIEXPORT void JNICALL Java_autotest_Fautive_##nom(JNIEnv* env, jobject moi)

// ---------------------------------------------------------------------------
// Correct
// ---------------------------------------------------------------------------

// PKCS11Exception(0x80000004) through NewObject and Throw.
METHODE(lanceCode) {
    (void)moi;
    jclass c = classeP11(env);
    if (!c) return;
    jmethodID init = env->GetMethodID(c, "<init>", "(J)V");
    if (!init) return;
    const unsigned long code = 0x80000004UL;
    jobject e = env->functions->NewObject(env, c, init, static_cast<jlong>(code));
    if (e) env->Throw(static_cast<jthrowable>(e));
    env->DeleteLocalRef(e);
    env->DeleteLocalRef(c);
}

// The variadic call with the prompt's arguments, both ids widened to jlong.
METHODE(inviteCorrecte) {
    jmethodID m = methodeHote(env, moi, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;");
    if (!m) return;
    const unsigned long msg = 0x80000005UL, err = 0x80000012UL;
    jobject r = env->functions->CallObjectMethod(env, moi, m, static_cast<jlong>(msg), static_cast<jlong>(err), nullptr);
    env->DeleteLocalRef(r);
}

// A PIN's characters wiped in the JVM's copy, released without copying back.
METHODE(copieEffacee) {
    (void)moi;
    jcharArray t = env->NewCharArray(4);
    jchar* e = env->GetCharArrayElements(t, nullptr);
    if (e) {
        std::memset(e, 0, 4 * sizeof(jchar));
        env->ReleaseCharArrayElements(t, e, JNI_ABORT);
    }
    env->DeleteLocalRef(t);
}

// A JVM out of memory for a new char[]: null, an OutOfMemoryError pending, cleared.
METHODE(tableauRefuse) {
    (void)moi;
    jcharArray t = env->NewCharArray(4);
    if (t == nullptr && env->ExceptionCheck()) {
        env->ExceptionClear();
        return;
    }
    env->DeleteLocalRef(t);
    env->ThrowNew(env->FindClass("java/lang/Exception"), "NewCharArray non refuse");
}

// ---------------------------------------------------------------------------
// Faults, each breaking one rule
// ---------------------------------------------------------------------------

// The same prompt call with 32-bit unsigned longs where the signature says J
// (i686 only: a 32-bit vararg under a J shifts every argument after it).
METHODE(inviteSansElargir) {
    jmethodID m = methodeHote(env, moi, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;");
    if (!m) return;
    const unsigned long msg = 0x80000005UL, err = 0x80000012UL;
    env->functions->CallObjectMethod(env, moi, m, msg, err, nullptr);
}

METHODE(envEtranger) {
    (void)moi;
    JNIEnv copie = *env;
    copie.functions->GetVersion(&copie);
}

// A JNI call with a JNIEnv kept after its native call ended.
JNIEnv* envGarde = nullptr;
METHODE(gardeEnv) {
    (void)moi;
    envGarde = env;
}
extern "C" JNIEXPORT void JNICALL Java_autotest_Fautive_horsAppelNatif() {
    if (envGarde) envGarde->GetVersion();
}

METHODE(appelSousException) {
    (void)moi;
    jclass e = env->FindClass("java/lang/Exception");
    env->ThrowNew(e, "premiere");
    env->FindClass("java/lang/Exception");
}

// The NoSuchMethodError of a failed GetMethodID left pending, then a throw.
METHODE(methodeAbsenteSansNettoyer) {
    jclass c = env->GetObjectClass(moi);
    if (!env->GetMethodID(c, "nExistePas", "()V")) {
        jclass e = env->FindClass("java/lang/Exception");
        if (e) env->ThrowNew(e, "Methode nExistePas inexistante");
    }
}

METHODE(appelEnSectionCritique) {
    (void)moi;
    jbyteArray t = env->NewByteArray(4);
    void* p = env->GetPrimitiveArrayCritical(t, nullptr);
    env->GetArrayLength(t);
    env->ReleasePrimitiveArrayCritical(t, p, JNI_ABORT);
}

METHODE(referenceInconnue) {
    (void)moi;
    static int pasUneReference;
    env->GetObjectClass(reinterpret_cast<jobject>(&pasUneReference));
}

// A local reference used after DeleteLocalRef.
METHODE(referencePerimee) {
    jclass c = env->GetObjectClass(moi);
    env->DeleteLocalRef(c);
    env->GetMethodID(c, "log", "(ILjava/lang/String;)V");
}

// A local reference of one native call used in the next one.
METHODE(gardeReference) {
    gardee = env->GetObjectClass(moi);
}
METHODE(utiliseReferenceGardee) {
    (void)moi;
    env->GetMethodID(static_cast<jclass>(gardee), "log", "(ILjava/lang/String;)V");
}

METHODE(referenceNulle) {
    (void)moi;
    env->GetObjectClass(nullptr);
}

METHODE(objetPourClasse) {
    env->GetMethodID(static_cast<jclass>(moi), "log", "(ILjava/lang/String;)V");
}

METHODE(methodeInconnue) {
    static int pasUneMethode;
    env->CallIntMethod(moi, reinterpret_cast<jmethodID>(&pasUneMethode));
}

METHODE(argumentsNuls) {
    jmethodID m = methodeHote(env, moi, "demandeActionLecteurCarte", "(I[C)I");
    if (m) env->CallIntMethodA(moi, m, nullptr);
}

// A byte[] where the signature wants a char[].
METHODE(mauvaisArgument) {
    jmethodID m = methodeHote(env, moi, "demandeActionLecteurCarte", "(I[C)I");
    if (m) env->CallIntMethod(moi, m, 2, env->NewByteArray(16));
}

METHODE(constructeurAppele) {
    jclass e = env->FindClass("java/lang/Exception");
    jmethodID init = env->GetMethodID(e, "<init>", "()V");
    if (init) env->CallVoidMethod(moi, init);
}

// A host method called on a String.
METHODE(autreClasse) {
    jmethodID m = methodeHote(env, moi, "demandeInsertionCarte", "()I");
    if (m) env->CallIntMethod(env->NewStringUTF("pas l'hote"), m);
}

// An int method called through CallObjectMethod.
METHODE(mauvaisCall) {
    jmethodID m = methodeHote(env, moi, "demandeInsertionCarte", "()I");
    if (m) env->CallObjectMethod(moi, m);
}

METHODE(constructeurQuiNEnEstPas) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, "demandeInsertionCarte", "()I");
    if (m) env->NewObject(c, m);
}

METHODE(classeNulle) {
    (void)moi;
    env->FindClass(nullptr);
}

METHODE(lanceUneChaine) {
    (void)moi;
    env->Throw(reinterpret_cast<jthrowable>(env->NewStringUTF("pas une exception")));
}

METHODE(lanceNewUneChaine) {
    (void)moi;
    env->ThrowNew(env->FindClass("java/lang/String"), "pas une exception");
}

METHODE(capaciteNegative) {
    (void)moi;
    env->PushLocalFrame(-1);
}

METHODE(popSansPush) {
    (void)moi;
    env->PopLocalFrame(nullptr);
}

METHODE(pushSansPop) {
    (void)moi;
    env->PushLocalFrame(4);
}

METHODE(globaleGardee) {
    env->NewGlobalRef(moi);
}

METHODE(localeDetruiteCommeGlobale) {
    jclass c = env->GetObjectClass(moi);
    env->DeleteGlobalRef(c);
}

METHODE(globaleDetruiteCommeLocale) {
    jobject g = env->NewGlobalRef(moi);
    env->DeleteLocalRef(g);
    env->DeleteGlobalRef(g);
}

METHODE(nomDeMethodeNul) {
    jclass c = env->GetObjectClass(moi);
    env->GetMethodID(c, nullptr, "()V");
}

METHODE(tableauPourChaine) {
    (void)moi;
    env->GetStringUTFLength(reinterpret_cast<jstring>(env->NewCharArray(2)));
}

// Latin-1 bytes, not modified UTF-8.
METHODE(chaineLatin1) {
    (void)moi;
    env->NewStringUTF("\xE9t\xE9");
}

METHODE(caracteresRendusAUneAutreChaine) {
    (void)moi;
    jstring a = env->NewStringUTF("a");
    jstring b = env->NewStringUTF("b");
    const char* t = env->GetStringUTFChars(a, nullptr);
    env->ReleaseStringUTFChars(b, t);
}

METHODE(unitesRenduesAUneAutreChaine) {
    (void)moi;
    jstring a = env->NewStringUTF("a");
    jstring b = env->NewStringUTF("b");
    const jchar* u = env->GetStringChars(a, nullptr);
    env->ReleaseStringChars(b, u);
}

METHODE(unitesEtrangeres) {
    (void)moi;
    static const jchar unites[] = {'a', 0};
    env->ReleaseStringChars(env->NewStringUTF("a"), unites);
}

METHODE(fuiteUnites) {
    (void)moi;
    env->GetStringChars(env->NewStringUTF("chemin"), nullptr);
}

METHODE(caracteresEtrangers) {
    (void)moi;
    static const char texte[] = "a";
    env->ReleaseStringUTFChars(env->NewStringUTF("a"), texte);
}

// The char[] elements of a byte[].
METHODE(tableauDuMauvaisType) {
    (void)moi;
    env->GetCharArrayElements(reinterpret_cast<jcharArray>(env->NewByteArray(2)), nullptr);
}

METHODE(longueurDUnObjet) {
    env->GetArrayLength(reinterpret_cast<jarray>(moi));
}

METHODE(elementsRendusAUnAutreTableau) {
    (void)moi;
    jcharArray a = env->NewCharArray(2);
    jcharArray b = env->NewCharArray(2);
    jchar* e = env->GetCharArrayElements(a, nullptr);
    env->ReleaseCharArrayElements(b, e, 0);
    env->ReleaseCharArrayElements(a, e, 0);
}

METHODE(modeInconnu) {
    (void)moi;
    jcharArray a = env->NewCharArray(2);
    jchar* e = env->GetCharArrayElements(a, nullptr);
    env->ReleaseCharArrayElements(a, e, 7);
    env->ReleaseCharArrayElements(a, e, 0);
}

METHODE(elementsEtrangers) {
    (void)moi;
    jchar etrangers[2] = {0, 0};
    env->ReleaseCharArrayElements(env->NewCharArray(2), etrangers, 0);
}

METHODE(tamponNul) {
    (void)moi;
    env->GetByteArrayRegion(env->NewByteArray(2), 0, 2, nullptr);
}

METHODE(critiqueDUnTableauDObjets) {
    (void)moi;
    jobjectArray t = env->NewObjectArray(1, env->FindClass("java/lang/Object"), nullptr);
    env->GetPrimitiveArrayCritical(t, nullptr);
}

METHODE(critiqueRendueAUnAutreTableau) {
    (void)moi;
    jbyteArray a = env->NewByteArray(2);
    jbyteArray b = env->NewByteArray(2);
    void* p = env->GetPrimitiveArrayCritical(a, nullptr);
    env->ReleasePrimitiveArrayCritical(b, p, 0);
}

METHODE(critiqueEtrangere) {
    (void)moi;
    jbyte etrangers[2] = {0, 0};
    env->ReleasePrimitiveArrayCritical(env->NewByteArray(2), etrangers, 0);
}

// The path's characters never released.
METHODE(fuiteChaine) {
    (void)moi;
    jstring s = env->NewStringUTF("chemin");
    env->GetStringUTFChars(s, nullptr);
}

// Elements of a char[] never released.
METHODE(fuiteTableau) {
    (void)moi;
    jcharArray t = env->NewCharArray(4);
    env->GetCharArrayElements(t, nullptr);
}

METHODE(fuiteCritique) {
    (void)moi;
    env->GetPrimitiveArrayCritical(env->NewByteArray(4), nullptr);
}

// Three local references left to the JVM (allowed by JNI, not by the library).
METHODE(referencesLaissees) {
    (void)moi;
    for (int i = 0; i < 3; ++i) env->NewStringUTF("laissee");
}

// A PIN's characters copied back into the Java array, unwiped.
METHODE(copieNonEffacee) {
    (void)moi;
    jcharArray t = env->NewCharArray(4);
    jchar* e = env->GetCharArrayElements(t, nullptr);
    if (e) {
        e[0] = '1';
        env->ReleaseCharArrayElements(t, e, 0);
    }
    env->DeleteLocalRef(t);
}

// A JNI function the stand-in does not serve (ends the run).
METHODE(fonctionNonServie) {
    (void)moi;
    env->NewIntArray(3);
}
