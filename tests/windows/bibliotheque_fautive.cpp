// Native methods that break the JNI rules on purpose, one fault each, and one
// that keeps them: the stand-in's own test shows that it reports each fault.
#include <jni.h>

namespace {

jclass classeP11(JNIEnv* env) { return env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception"); }

}  // namespace

#define METHODE(nom) extern "C" JNIEXPORT void JNICALL Java_autotest_Fautive_##nom(JNIEnv* env, jobject moi)

// Correct: PKCS11Exception(0x80000004) through NewObject and Throw.
METHODE(lanceCode) {
    (void)moi;
    jclass c = classeP11(env);
    if (!c) return;
    jmethodID init = env->GetMethodID(c, "<init>", "(J)V");
    if (!init) return;
    const unsigned long code = 0x80000004UL;
    jobject e = env->functions->NewObject(env, c, init, static_cast<jlong>(code));
    if (e) env->Throw(static_cast<jthrowable>(e));
}

// Correct: the variadic call with the prompt's arguments, both ids widened to jlong.
METHODE(inviteCorrecte) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;");
    if (!m) return;
    const unsigned long msg = 0x80000005UL, err = 0x80000012UL;
    env->functions->CallObjectMethod(env, moi, m, static_cast<jlong>(msg), static_cast<jlong>(err), nullptr);
}

// Fault: the same call with 32-bit unsigned longs where the signature says J.
METHODE(inviteSansElargir) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;");
    if (!m) return;
    const unsigned long msg = 0x80000005UL, err = 0x80000012UL;
    env->functions->CallObjectMethod(env, moi, m, msg, err, nullptr);
}

// Fault: a lookup with an exception pending.
METHODE(appelSousException) {
    (void)moi;
    jclass e = env->FindClass("java/lang/Exception");
    env->ThrowNew(e, "premiere");
    env->FindClass("java/lang/Exception");
}

// Fault: the NoSuchMethodError of a failed GetMethodID left pending, then a throw.
METHODE(methodeAbsenteSansNettoyer) {
    jclass c = env->GetObjectClass(moi);
    if (!env->GetMethodID(c, "nExistePas", "()V")) {
        jclass e = env->FindClass("java/lang/Exception");
        if (e) env->ThrowNew(e, "Methode nExistePas inexistante");
    }
}

// Fault: the path's characters never released.
METHODE(fuiteChaine) {
    (void)moi;
    jstring s = env->NewStringUTF("chemin");
    env->GetStringUTFChars(s, nullptr);
}

// Fault: a local reference used after DeleteLocalRef.
METHODE(referencePerimee) {
    jclass c = env->GetObjectClass(moi);
    env->DeleteLocalRef(c);
    env->GetMethodID(c, "log", "(ILjava/lang/String;)V");
}

// Fault: an int method called through CallObjectMethod.
METHODE(mauvaisCall) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, "demandeInsertionCarte", "()I");
    if (m) env->CallObjectMethod(moi, m);
}

// Fault: a byte[] where the signature wants a char[].
METHODE(mauvaisArgument) {
    jclass c = env->GetObjectClass(moi);
    jmethodID m = env->GetMethodID(c, "demandeActionLecteurCarte", "(I[C)I");
    if (m) env->CallIntMethod(moi, m, 2, env->NewByteArray(16));
}

// Fault: elements of a char[] never released.
METHODE(fuiteTableau) {
    (void)moi;
    jcharArray t = env->NewCharArray(4);
    env->GetCharArrayElements(t, nullptr);
}

// Fault: a JNI function the stand-in does not serve (ends the run).
METHODE(fonctionNonServie) {
    (void)moi;
    env->NewIntArray(3);
}
