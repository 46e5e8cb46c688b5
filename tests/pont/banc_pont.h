// What the GoogleTest programs driving the library through the JVM stand-in
// share: the native methods, answers built as the Java host builds them, and
// one native call made as the JVM makes it.
#ifndef BANC_PONT_H
#define BANC_PONT_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "jvm_substitut.h"

extern "C" {
#define METHODE_NATIVE(nom) Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_##nom
void JNICALL METHODE_NATIVE(connecte)(JNIEnv*, jobject, jstring);
void JNICALL METHODE_NATIVE(initialiseLibrairie)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(etatConnexionCarte)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(assistantAuthentification)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(etatSaisieCodePorteur)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(recyclageCodePorteur)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(authentificationApresRetraitCarte)(JNIEnv*, jobject);
void JNICALL METHODE_NATIVE(authentificationApresRetraitLecteur)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(lectureObjetDonneesApplicatives)(JNIEnv*, jobject);
jbyteArray JNICALL METHODE_NATIVE(modificationObjetDonneesApplicatives)(JNIEnv*, jobject);
}

namespace banc_pont {

using SansResultat = void(JNICALL*)(JNIEnv*, jobject);
using AvecResultat = jbyteArray(JNICALL*)(JNIEnv*, jobject);

constexpr char SIG_SAISIE[] = "(JJ[C)[Ljava/lang/Object;";
constexpr char SIG_RECYCLAGE[] = "(JJJ[C)[Ljava/lang/Object;";
constexpr char SIG_MODIFICATION[] = "([B)[Ljava/lang/Object;";

inline ObjetJava* tableau(const std::vector<ObjetJava*>& elements) { return jvm_nouveauTableauObjets(elements); }
inline ObjetJava* entier(jint v) { return jvm_nouvelEntier(v); }
inline ObjetJava* chars(const std::u16string& unites) { return jvm_caracteres(unites); }
inline ObjetJava* octets(const std::vector<jbyte>& o) { return jvm_nouveauTableauOctets(o); }
inline ValeurJava rien() { return ValeurJava{}; }

// One native call with the host as its argument: no JNI misuse, no local
// reference left but the result, no JVM copy of a text left unwiped.
inline BilanAppelNatif appelNatif(ObjetJava* hote, const std::function<jobject(JNIEnv*, jobject)>& methodeNative) {
    jvm_effaceEnregistrements();
    jvm_entreAppelNatif();
    jobject moi = jvm_refLocale(hote);
    jobject retour = methodeNative(jvm_env(), moi);
    BilanAppelNatif b = jvm_sortAppelNatif(retour);
    EXPECT_EQ(std::vector<std::string>{}, b.violations);
    EXPECT_EQ(0u, b.refsLocalesLaissees) << "references locales laissees";
    for (const auto& copie : jvm_liberationsCaracteres()) EXPECT_TRUE(copie.effacee) << "copie de la JVM non effacee";
    return b;
}
inline BilanAppelNatif appelNatif(ObjetJava* hote, SansResultat m) {
    return appelNatif(hote, [m](JNIEnv* env, jobject moi) -> jobject {
        m(env, moi);
        return nullptr;
    });
}
inline BilanAppelNatif appelNatif(ObjetJava* hote, AvecResultat m) {
    return appelNatif(hote, [m](JNIEnv* env, jobject moi) -> jobject { return m(env, moi); });
}
inline BilanAppelNatif connecteNatif(ObjetJava* hote, const std::string& chemin) {
    return appelNatif(hote, [&chemin](JNIEnv* env, jobject moi) -> jobject {
        METHODE_NATIVE(connecte)(env, moi, static_cast<jstring>(jvm_refLocale(jvm_nouvelleChaine(chemin))));
        return nullptr;
    });
}

}  // namespace banc_pont

#endif
