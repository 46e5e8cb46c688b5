// The stand-in's own test: each faulty native method of bibliotheque_fautive
// must be reported as the JNI fault it is, and the correct ones must not.
//
// Usage: autotest_substitut BIBLIOTHEQUE_FAUTIVE_DLL
//        autotest_substitut BIBLIOTHEQUE_FAUTIVE_DLL --non-servie   (must end the process)
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hote_scripte.h"
#include "jvm_substitut.h"

namespace {

HMODULE bibliotheque = nullptr;
int echecs = 0;

using Methode = void(JNICALL*)(JNIEnv*, jobject);

// A missing export, say Java_autotest_Fautive_lanceCode, counts as a failure and yields an empty
// record, so a fault case then fails a second time in verifie.
BilanAppelNatif appelle(const char* nom) {
    FARPROC p = GetProcAddress(bibliotheque, (std::string("Java_autotest_Fautive_") + nom).c_str());
    if (!p) {
        std::printf("[ECHEC] %s: non exportee\n", nom);
        ++echecs;
        return BilanAppelNatif{};
    }
    jvm_entreAppelNatif();
    jobject moi = jvm_refLocale(hote_nouveau());
    reinterpret_cast<Methode>(reinterpret_cast<void (*)()>(p))(jvm_env(), moi);
    return jvm_sortAppelNatif(nullptr);
}

bool contient(const BilanAppelNatif& b, const char* fragment) {
    for (const std::string& v : b.violations)
        if (v.find(fragment) != std::string::npos) return true;
    return false;
}

void verifie(bool ok, const std::string& quoi, const BilanAppelNatif& b) {
    std::printf("%s %s\n", ok ? "[ OK ]" : "[ECHEC]", quoi.c_str());
    if (!ok) {
        ++echecs;
        for (const std::string& v : b.violations) std::printf("    violation: %s\n", v.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    bibliotheque = LoadLibraryA(argv[1]);
    if (!bibliotheque) {
        std::printf("[ECHEC] %s ne se charge pas\n", argv[1]);
        return 1;
    }
    // Getting past the call means the process survived. The status is 0 there, so a caller must
    // take 0 as the failing outcome in this mode.
    if (argc == 3 && std::strcmp(argv[2], "--non-servie") == 0) {
        appelle("fonctionNonServie");
        std::printf("[ECHEC] une fonction JNI non servie n'a pas arrete le processus\n");
        return 0;
    }

    ScriptHote script;
    hote_utiliseScript(&script);
    ReponseInvite r;
    r.methode = "demandeSaisieCodePorteur";
    script.reponses = {r};
    BilanAppelNatif b = appelle("lanceCode");
    // 0x80000004 is above the signed 32-bit maximum: widened with its sign it would arrive as
    // -2147483644, not 2147483652.
    verifie(b.violations.empty() && b.exception && b.exception->aCode && b.exception->code == 2147483652,
            "PKCS11Exception(J) par NewObject: code 2147483652, sans violation", b);

    b = appelle("inviteCorrecte");
    verifie(b.violations.empty() && script.invites.size() == 1 &&
                script.invites[0].identifiants == std::vector<jlong>{2147483653, 2147483666} &&
                script.invites[0].serieNulle,
            "CallObjectMethod variadique (JJ[C): arguments recus tels quels", b);

#ifndef _WIN64
    // On i686 a 32-bit vararg under a J shifts every argument after it.
    script.invites.clear();
    script.reponses = {r};
    b = appelle("inviteSansElargir");
    // The caller pushes 4+4+4 bytes where JJ[C describes 8+8+4, so the first J read by signature
    // is 0x8000001280000005, both ids fused.
    const bool recuTelQuel = script.invites.size() == 1 &&
                             script.invites[0].identifiants == std::vector<jlong>{2147483653, 2147483666} &&
                             script.invites[0].serieNulle;
    verifie(!recuTelQuel, "CK_ULONG passe sous J: arguments faux ou violation", b);
#endif

    // Fragments are matched as substrings, so further violations do not fail a case. The second
    // one also names the pending exception, proving it came from GetMethodID.
    struct Cas {
        const char* methode;
        const char* fragment;
    } const cas[] = {
        {"appelSousException", "FindClass: appele avec une exception en attente"},
        {"methodeAbsenteSansNettoyer", "FindClass: appele avec une exception en attente (java/lang/NoSuchMethodError)"},
        {"fuiteChaine", "GetStringUTFChars sans ReleaseStringUTFChars"},
        {"referencePerimee", "GetMethodID: reference detruite ou perimee"},
        {"mauvaisCall", "appelee par la mauvaise fonction Call"},
        {"mauvaisArgument", "n'est pas un [C"},
        {"fuiteTableau", "Get<Type>ArrayElements sans Release"},
    };
    for (const Cas& c : cas) {
        b = appelle(c.methode);
        verifie(contient(b, c.fragment), std::string(c.methode) + ": \"" + c.fragment + "\" signale", b);
    }
    // The host was given the address of a local of main, so it is detached before that object goes
    // away.
    hote_utiliseScript(nullptr);
    std::printf("%s\n", echecs == 0 ? "substitut conforme" : "substitut NON conforme");
    return echecs == 0 ? 0 : 1;
}
