// The stand-in's own test: each faulty native method of bibliotheque_fautive
// must be reported as the JNI fault it is, and the correct ones must not.
//
// Usage: autotest_substitut BIBLIOTHEQUE_FAUTIVE
//        autotest_substitut BIBLIOTHEQUE_FAUTIVE --non-servie   (must end the process)
#include <cstdio>
#include <cstring>
#include <string>

#include "chargement.h"
#include "hote_scripte.h"
#include "jvm_substitut.h"

namespace {

// Set once by main before the first call and never unloaded, so what one faulty method stores in
// the library's own statics (a kept JNIEnv, a kept local reference) is still there when a later
// method uses it.
Bibliotheque bibliotheque = nullptr;
// Raised by appelle and verifie without stopping the run; main turns it into the last line printed
// and the exit status.
int echecs = 0;

using Methode = void(JNICALL*)(JNIEnv*, jobject);

// Makes one native call as a JVM would, from the short name of a method: "lanceCode" is looked up
// as Java_autotest_Fautive_lanceCode. A method that is not exported counts as a failure and yields
// an empty report, so a fault case then fails a second time in verifie, having no violation to
// show.
BilanAppelNatif appelle(const char* nom) {
    Methode m = fonction<Methode>(bibliotheque, std::string("Java_autotest_Fautive_") + nom);
    if (!m) {
        std::printf("[ECHEC] %s: non exportee\n", nom);
        ++echecs;
        return BilanAppelNatif{};
    }
    // The native call must be open before the host's reference is made, since local references
    // belong to the call in progress. The checks expect 0 references left although nobody deletes
    // moi, so the argument itself is not part of that count.
    jvm_entreAppelNatif();
    jobject moi = jvm_refLocale(hote_nouveau());
    m(jvm_env(), moi);
    // Null because these methods return void: there is no result reference to set apart from those
    // left behind.
    return jvm_sortAppelNatif(nullptr);
}

// Looks for a part of a message, not the whole, so a fragment such as "jmethodID inconnu" matches
// whichever function reported it. An empty list gives false.
bool contient(const std::vector<std::string>& violations, const char* fragment) {
    for (const std::string& v : violations)
        if (v.find(fragment) != std::string::npos) return true;
    return false;
}

// Prints one line for each check and goes on after a failure; the violations are listed only then,
// to show what was reported instead.
void verifie(bool ok, const std::string& quoi, const std::vector<std::string>& violations) {
    std::printf("%s %s\n", ok ? "[ OK ]" : "[ECHEC]", quoi.c_str());
    if (!ok) {
        ++echecs;
        for (const std::string& v : violations) std::printf("    violation: %s\n", v.c_str());
    }
}

// True for exactly one recorded prompt with ids 0x80000005 and 0x80000012 and a null serial. Both
// ids exceed the largest 32-bit signed value, so an id sign-extended on its way to jlong would
// turn negative and fail the comparison. Earlier prompts must be cleared from the script first.
bool inviteTelleQuelle(const ScriptHote& script) {
    return script.invites.size() == 1 && script.invites[0].identifiants == std::vector<jlong>{2147483653, 2147483666} &&
           script.invites[0].serieNulle;
}

}  // namespace

// Exit status: 2 without a library path, 1 if the library does not load or a check failed, 0 if
// all passed.
int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bibliotheque = chargeBibliotheque(argv[1]);
    if (!bibliotheque) {
        std::printf("[ECHEC] %s ne se charge pas: %s\n", argv[1], erreurChargement().c_str());
        return 1;
    }
    // Here status 0 means failure: it is reached only if the call came back, whereas the call is
    // meant to end the process. The normal run below uses 0 for success.
    if (argc == 3 && std::strcmp(argv[2], "--non-servie") == 0) {
        appelle("fonctionNonServie");
        std::printf("[ECHEC] une fonction JNI non servie n'a pas arrete le processus\n");
        return 0;
    }

    // ---- What keeps the rules passes, and is seen as it is ----
    ScriptHote script;
    // The host keeps only this pointer, so script must outlive every call that may prompt; it is
    // detached at the end of main.
    hote_utiliseScript(&script);
    ReponseInvite r;
    r.methode = "demandeSaisieCodePorteur";
    // One answer is enough for the first two calls: lanceCode prompts for nothing, and
    // inviteCorrecte takes it.
    script.reponses = {r};
    BilanAppelNatif b = appelle("lanceCode");
    // 2147483652 is 0x80000004 read as unsigned; a sign-extended 32-bit value would arrive as
    // -2147483644.
    verifie(b.violations.empty() && b.refsLocalesLaissees == 0 && b.exception && b.exception->aCode &&
                b.exception->code == 2147483652,
            "PKCS11Exception(J) par NewObject: code 2147483652, sans violation", b.violations);

    b = appelle("inviteCorrecte");
    verifie(b.violations.empty() && b.refsLocalesLaissees == 0 && inviteTelleQuelle(script),
            "CallObjectMethod variadique (JJ[C): arguments recus tels quels", b.violations);

    // Emptied so that the size of 1 checked below counts the copies released by this call alone.
    jvm_effaceEnregistrements();
    b = appelle("copieEffacee");
    verifie(b.violations.empty() && jvm_liberationsCaracteres().size() == 1 &&
                jvm_liberationsCaracteres()[0].effacee && jvm_liberationsCaracteres()[0].mode == JNI_ABORT,
            "copie d'un char[] effacee et rendue en JNI_ABORT: vue comme telle", b.violations);

    jvm_refuse("NewCharArray", 1);
    // The native method clears the pending error and returns if it got null; otherwise it throws
    // an Exception itself, which the check on b.exception catches.
    b = appelle("tableauRefuse");
    verifie(b.violations.empty() && b.exception == nullptr, "NewCharArray refuse: null et OutOfMemoryError",
            b.violations);

    // ---- Faults seen that are no JNI violation ----
    b = appelle("referencesLaissees");
    // The three strings left behind are counted apart from the violations, because JNI allows
    // them: they are freed when the native call returns.
    verifie(b.violations.empty() && b.refsLocalesLaissees == 3, "trois references locales laissees: comptees",
            b.violations);

    jvm_effaceEnregistrements();
    b = appelle("copieNonEffacee");
    // Mode 0 copies the elements back and frees the copy, while JNI_ABORT frees it without copying
    // back. The method wrote '1' in the first element, so the copy cannot pass for wiped.
    verifie(jvm_liberationsCaracteres().size() == 1 && !jvm_liberationsCaracteres()[0].effacee &&
                jvm_liberationsCaracteres()[0].mode == 0,
            "copie d'un char[] rendue non effacee, en mode 0: vue comme telle", b.violations);

#if defined(_WIN32) && !defined(_WIN64)
    // inviteTelleQuelle wants a single prompt and the earlier answer has been used up, so both
    // lists are set again.
    script.invites.clear();
    script.reponses = {r};
    b = appelle("inviteSansElargir");
    // With 32-bit longs the first J swallows both ids, giving 0x8000001280000005, and the
    // following arguments are read from the wrong place. What lies there is not fixed, so either
    // wrong arguments or a violation is accepted.
    verifie(!inviteTelleQuelle(script) || !b.violations.empty(), "CK_ULONG passe sous J: arguments faux ou violation",
            b.violations);
#endif

    // ---- One fault for each rule: each reported ----
    appelle("gardeEnv");
    // gardeEnv must have run just before: without a kept JNIEnv, horsAppelNatif does nothing and
    // no violation appears.
    jvm_effaceEnregistrements();
    // Called directly and not through appelle, which would open a native call and so remove the
    // fault. With no call to close there is no report either, hence the reading of
    // jvm_violations().
    fonction<void(JNICALL*)()>(bibliotheque, "Java_autotest_Fautive_horsAppelNatif")();
    verifie(contient(jvm_violations(), "GetVersion: appel JNI hors d'un appel natif"),
            "JNIEnv garde apres la fin de son appel natif: \"appel JNI hors d'un appel natif\" signale",
            jvm_violations());

    // Stores a local reference that dies with this call; the case utiliseReferenceGardee below
    // depends on it.
    appelle("gardeReference");
    struct Cas {
        const char* methode;
        // Part of the message expected; the JNI function is named in it where the case is meant to
        // pin down which one reports.
        const char* fragment;
    } const cas[] = {
        {"envEtranger", "GetVersion: JNIEnv etranger"},
        {"appelSousException", "FindClass: appele avec une exception en attente"},
        {"methodeAbsenteSansNettoyer", "FindClass: appele avec une exception en attente (java/lang/NoSuchMethodError)"},
        {"appelEnSectionCritique", "GetArrayLength: appele dans une section critique"},
        {"referenceInconnue", "GetObjectClass: reference inconnue"},
        {"referencePerimee", "GetMethodID: reference detruite ou perimee"},
        {"utiliseReferenceGardee", "GetMethodID: reference detruite ou perimee"},
        {"referenceNulle", "GetObjectClass: reference nulle"},
        {"objetPourClasse", "GetMethodID: jclass qui n'est pas une classe"},
        {"methodeInconnue", "jmethodID inconnu"},
        {"argumentsNuls", "CallIntMethodA: tableau d'arguments nul"},
        {"mauvaisArgument", "n'est pas un [C"},
        {"constructeurAppele", "appel d'un constructeur"},
        {"autreClasse", "appelee sur un java/lang/String"},
        {"mauvaisCall", "appelee par la mauvaise fonction Call"},
        {"constructeurQuiNEnEstPas", "n'est pas un constructeur"},
        {"classeNulle", "FindClass: nom nul"},
        {"lanceUneChaine", "Throw: objet qui n'est pas un Throwable"},
        {"lanceNewUneChaine", "ThrowNew: classe qui n'est pas un Throwable"},
        {"capaciteNegative", "PushLocalFrame: capacite negative"},
        {"popSansPush", "PopLocalFrame: sans PushLocalFrame"},
        {"pushSansPop", "PushLocalFrame sans PopLocalFrame"},
        {"globaleGardee", "reference globale conservee"},
        {"localeDetruiteCommeGlobale", "DeleteGlobalRef: reference locale"},
        {"globaleDetruiteCommeLocale", "DeleteLocalRef: reference globale"},
        {"nomDeMethodeNul", "GetMethodID: nom ou signature nuls"},
        {"tableauPourChaine", "GetStringUTFLength: objet qui n'est pas une String"},
        {"chaineLatin1", "NewStringUTF: texte qui n'est pas de l'UTF-8 modifie"},
        {"caracteresRendusAUneAutreChaine", "caracteres rendus a une autre String"},
        {"caracteresEtrangers", "caracteres qui ne viennent pas de GetStringUTFChars"},
        {"unitesRenduesAUneAutreChaine", "ReleaseStringChars: caracteres rendus a une autre String"},
        {"unitesEtrangeres", "caracteres qui ne viennent pas de GetStringChars"},
        {"fuiteUnites", "GetStringChars sans ReleaseStringChars"},
        {"tableauDuMauvaisType", "GetCharArrayElements: tableau du mauvais type"},
        {"longueurDUnObjet", "GetArrayLength: objet qui n'est pas un tableau"},
        {"elementsRendusAUnAutreTableau", "ReleaseCharArrayElements: elements rendus a un autre tableau"},
        {"modeInconnu", "ReleaseCharArrayElements: mode inconnu 7"},
        {"elementsEtrangers", "elements qui ne viennent pas de Get<Type>ArrayElements"},
        {"tamponNul", "GetByteArrayRegion: tampon nul"},
        {"critiqueDUnTableauDObjets", "GetPrimitiveArrayCritical: tableau qui n'est pas de primitifs"},
        {"critiqueRendueAUnAutreTableau", "ReleasePrimitiveArrayCritical: elements rendus a un autre tableau"},
        {"critiqueEtrangere", "elements qui ne viennent pas de GetPrimitiveArrayCritical"},
        {"fuiteChaine", "GetStringUTFChars sans ReleaseStringUTFChars"},
        {"fuiteTableau", "Get<Type>ArrayElements sans Release"},
        {"fuiteCritique", "GetPrimitiveArrayCritical sans Release"},
    };
    // Each case gets a native call of its own. Only the expected fragment is required: further
    // violations from the same call do not fail the case.
    for (const Cas& c : cas) {
        b = appelle(c.methode);
        verifie(contient(b.violations, c.fragment), std::string(c.methode) + ": \"" + c.fragment + "\" signale",
                b.violations);
    }
    // Detached before script, a local of main, goes out of scope.
    hote_utiliseScript(nullptr);
    std::printf("%s\n", echecs == 0 ? "substitut conforme" : "substitut NON conforme");
    return echecs == 0 ? 0 : 1;
}
