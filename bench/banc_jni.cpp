// JNI natives of fr.tarvel.kor3.banc.Nu: the bare Cryptoki sequences called
// from the same JVM as the library, so that both pay one Java-to-native
// transition per procedure, plus the untimed helpers that put the token in
// the state a procedure starts from, and the spy module's journal.
//
// Bench-only: it caches its function list and its JNI nothing, and is never
// shipped. The library's Java bridge is compiled in, so that single pieces of
// the library's cost (a throw, a prompt, a log line) run the library's code.
#include <jni.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "javautil/javautil.h"
#include "module_test.h"
#include "sequences_nues.h"

namespace {

CK_FUNCTION_LIST_PTR g_p11 = nullptr;  // the list the bare sequences run on
banc::Reponses g_reponses;

// Spy module control.
using EspionCible = CK_RV (*)(const char*);
using EspionEfface = void (*)();
using EspionTaille = int (*)();
using EspionEntree = int (*)(int, const char**, CK_RV*);
EspionEfface g_espionEfface = nullptr;
EspionTaille g_espionTaille = nullptr;
EspionEntree g_espionEntree = nullptr;

template <typename F>
F symbole(void* module, const char* nom) {
    void* s = dlsym(module, nom);
    F f = nullptr;
    static_assert(sizeof f == sizeof s, "dlsym gives function addresses as data pointers");
    std::memcpy(&f, &s, sizeof f);
    return f;
}

jlong versJava(CK_RV rv) { return static_cast<jlong>(static_cast<unsigned int>(rv)); }

// Copies a Java char[] into a fixed buffer as 8-bit text, and wipes the
// JVM's copy if it made one.
void copieTexte(JNIEnv* env, jcharArray source, char* destination, size_t taille) {
    std::memset(destination, 0, taille);
    if (source == nullptr) return;
    jsize n = env->GetArrayLength(source);
    jboolean copie = JNI_FALSE;
    jchar* c = env->GetCharArrayElements(source, &copie);
    if (c == nullptr) return;
    for (jsize i = 0; i < n && static_cast<size_t>(i) + 1 < taille; ++i)
        destination[i] = static_cast<char>(c[i] & 0xFF);
    if (copie == JNI_TRUE) {
        volatile jchar* v = c;
        for (jsize i = 0; i < n; ++i) v[i] = 0;
    }
    env->ReleaseCharArrayElements(source, c, JNI_ABORT);
}

CK_RV premierSlot(CK_SLOT_ID* pSlot) {
    if (g_p11 == nullptr) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return banc::premiereCarte(g_p11, pSlot);
}

// Sessions the bare state query and assistant leave open, as the procedures
// do, closed between timed stretches by fermeOuvertes: the bare sequences
// leave the module as they found it, so that a long run shows what the
// library's own sessions cost the module.
constexpr size_t MAX_OUVERTES = 1 << 16;
CK_SESSION_HANDLE g_ouvertes[MAX_OUVERTES];
size_t g_nbOuvertes = 0;

// The session the previous state query with closing left open.
CK_SESSION_HANDLE g_precedente = CK_INVALID_HANDLE;

void noteOuverte(CK_SESSION_HANDLE h) {
    if (h != CK_INVALID_HANDLE && g_nbOuvertes < MAX_OUVERTES) g_ouvertes[g_nbOuvertes++] = h;
}

struct Retrait {
    int carte;
    CK_SLOT_ID slot;
    bool lecteur;
};

void geste(void* contexte, bool retire) {
    const Retrait* r = static_cast<const Retrait*>(contexte);
    if (r->lecteur) {
        (retire ? mt_debrancheLecteur : mt_rebrancheLecteur)(r->slot);
    } else if (retire) {
        mt_retireCarte(r->carte);
    } else {
        mt_insereCarte(r->carte, r->slot);
    }
}

}  // namespace

#define NU(nom) Java_fr_tarvel_kor3_banc_Nu_##nom

extern "C" {

// Binds the module the bare sequences use and initialises it (already done
// by the library is fine).
JNIEXPORT jlong JNICALL NU(lie)(JNIEnv* env, jclass, jstring jChemin) {
    const char* chemin = env->GetStringUTFChars(jChemin, nullptr);
    if (chemin == nullptr) return versJava(CKR_HOST_MEMORY);
    CK_FUNCTION_LIST_PTR liste = nullptr;
    CK_RV rv = banc::connecte(chemin, &liste);
    env->ReleaseStringUTFChars(jChemin, chemin);
    if (rv != CKR_OK) return versJava(rv);
    g_p11 = liste;
    return versJava(banc::initialise(g_p11));
}

JNIEXPORT void JNICALL NU(reponses)(JNIEnv* env, jclass, jcharArray codePorteur, jcharArray codeDeblocage,
                                    jbyteArray nouvelleValeur) {
    copieTexte(env, codePorteur, g_reponses.codePorteur, sizeof g_reponses.codePorteur);
    copieTexte(env, codeDeblocage, g_reponses.codeDeblocage, sizeof g_reponses.codeDeblocage);
    g_reponses.longueurNouvelleValeur = 0;
    if (nouvelleValeur != nullptr) {
        jsize n = env->GetArrayLength(nouvelleValeur);
        if (static_cast<size_t>(n) > sizeof g_reponses.nouvelleValeur) n = sizeof g_reponses.nouvelleValeur;
        env->GetByteArrayRegion(nouvelleValeur, 0, n, reinterpret_cast<jbyte*>(g_reponses.nouvelleValeur));
        g_reponses.longueurNouvelleValeur = static_cast<CK_ULONG>(n);
    }
}

JNIEXPORT void JNICALL NU(oublie)(JNIEnv*, jclass) { banc::efface(g_reponses); }

// ---- The bare sequences (timed) ----

JNIEXPORT jlong JNICALL NU(etatConnexion)(JNIEnv*, jclass) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = banc::etatConnexion(g_p11, &session);
    noteOuverte(session);
    return versJava(rv);
}

JNIEXPORT jlong JNICALL NU(etatConnexionFermeture)(JNIEnv*, jclass) {
    return versJava(banc::etatConnexionEtFermeture(g_p11, &g_precedente));
}

JNIEXPORT jlong JNICALL NU(etatConnexionFermetureSimple)(JNIEnv*, jclass) {
    return versJava(banc::etatConnexionEtFermetureSimple(g_p11, &g_precedente));
}

// The bare state query, then its result thrown through the library's bridge,
// as the native method ends: what the exception costs in the course of a
// procedure, beside the same query through the library.
JNIEXPORT void JNICALL NU(etatConnexionLeve)(JNIEnv* env, jclass) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = banc::etatConnexion(g_p11, &session);
    noteOuverte(session);
    testCodeRetourOK(env, rv);
}

JNIEXPORT jlong JNICALL NU(assistant)(JNIEnv*, jclass) {
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    CK_RV rv = banc::assistant(g_p11, g_reponses, false, &session);
    noteOuverte(session);
    return versJava(rv);
}

JNIEXPORT jlong JNICALL NU(saisieCode)(JNIEnv*, jclass) { return versJava(banc::saisieCode(g_p11, g_reponses)); }

JNIEXPORT jlong JNICALL NU(recyclage)(JNIEnv*, jclass) { return versJava(banc::recyclage(g_p11, g_reponses)); }

JNIEXPORT jlong JNICALL NU(lecture)(JNIEnv*, jclass) {
    CK_ULONG longueur = 0;
    return versJava(banc::lecture(g_p11, g_reponses, &longueur));
}

JNIEXPORT jlong JNICALL NU(modification)(JNIEnv*, jclass) {
    return versJava(banc::modification(g_p11, g_reponses));
}

// The bare modification, then its result thrown through the library's bridge.
JNIEXPORT void JNICALL NU(modificationLeve)(JNIEnv* env, jclass) {
    testCodeRetourOK(env, banc::modification(g_p11, g_reponses));
}

JNIEXPORT jlong JNICALL NU(apresRetrait)(JNIEnv*, jclass, jboolean lecteur, jint carte, jlong slot) {
    Retrait r{carte, static_cast<CK_SLOT_ID>(slot), lecteur == JNI_TRUE};
    return versJava(banc::apresRetrait(g_p11, g_reponses, r.lecteur, geste, &r));
}

// connecte's own work: dlopen, dlsym, C_GetFunctionList. The list found is
// the one already bound (same path, same module).
JNIEXPORT jlong JNICALL NU(connecte)(JNIEnv* env, jclass, jstring jChemin) {
    const char* chemin = env->GetStringUTFChars(jChemin, nullptr);
    if (chemin == nullptr) return versJava(CKR_HOST_MEMORY);
    CK_FUNCTION_LIST_PTR liste = nullptr;
    CK_RV rv = banc::connecte(chemin, &liste);
    env->ReleaseStringUTFChars(jChemin, chemin);
    return versJava(rv);
}

JNIEXPORT jlong JNICALL NU(initialise)(JNIEnv*, jclass) { return versJava(banc::initialise(g_p11)); }

// A process's first binding and login: dlopen, C_GetFunctionList,
// C_Initialize, then the assistant's calls and C_Login. The clock is read
// between the three parts (the clock System.nanoTime reads), for segments().
jlong g_segments[4];

jlong maintenant() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<jlong>(t.tv_sec) * 1000000000L + t.tv_nsec;
}

JNIEXPORT jlong JNICALL NU(premierDemarrage)(JNIEnv* env, jclass, jstring jChemin) {
    g_segments[0] = maintenant();
    const char* chemin = env->GetStringUTFChars(jChemin, nullptr);
    if (chemin == nullptr) return versJava(CKR_HOST_MEMORY);
    CK_FUNCTION_LIST_PTR liste = nullptr;
    CK_RV rv = banc::connecte(chemin, &liste);
    env->ReleaseStringUTFChars(jChemin, chemin);
    if (rv != CKR_OK) return versJava(rv);
    g_p11 = liste;
    g_segments[1] = maintenant();
    rv = liste->C_Initialize(nullptr);
    if (rv != CKR_OK) return versJava(rv);
    g_segments[2] = maintenant();
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = banc::assistant(liste, g_reponses, false, &session);
    g_segments[3] = maintenant();
    return versJava(rv);
}

// The clock readings of the last premierDemarrage (ns): start, bound, initialised, logged in.
JNIEXPORT jlongArray JNICALL NU(segments)(JNIEnv* env, jclass) {
    jlongArray t = env->NewLongArray(4);
    if (t != nullptr) env->SetLongArrayRegion(t, 0, 4, g_segments);
    return t;
}

// ---- Untimed helpers ----

// Closes the sessions the bare sequences left open; how many were noted.
JNIEXPORT jlong JNICALL NU(fermeOuvertes)(JNIEnv*, jclass) {
    size_t n = g_nbOuvertes;
    for (size_t i = 0; i < n; ++i) g_p11->C_CloseSession(g_ouvertes[i]);
    g_nbOuvertes = 0;
    return static_cast<jlong>(n);
}

// Every session of the first card closed: nobody logged in.
JNIEXPORT jlong JNICALL NU(fermeSessions)(JNIEnv*, jclass) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = premierSlot(&slot);
    if (rv != CKR_OK) return versJava(rv);
    g_nbOuvertes = 0;
    g_precedente = CK_INVALID_HANDLE;
    return versJava(g_p11->C_CloseAllSessions(slot));
}

// Every session closed, then one read-only session logged in as the holder,
// kept open so that the login outlasts the sessions procedures close.
JNIEXPORT jlong JNICALL NU(gardien)(JNIEnv*, jclass) {
    CK_SLOT_ID slot = 0;
    CK_RV rv = premierSlot(&slot);
    if (rv != CKR_OK) return versJava(rv);
    rv = g_p11->C_CloseAllSessions(slot);
    if (rv != CKR_OK) return versJava(rv);
    g_nbOuvertes = 0;
    g_precedente = CK_INVALID_HANDLE;
    CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
    rv = g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
    if (rv != CKR_OK) return versJava(rv);
    const char* code = g_reponses.codePorteur;
    rv = g_p11->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(code)),
                        static_cast<CK_ULONG>(std::strlen(code)));
    return versJava(rv == CKR_USER_ALREADY_LOGGED_IN ? CKR_OK : rv);
}

JNIEXPORT jlong JNICALL NU(slots)(JNIEnv*, jclass) {
    if (g_p11 == nullptr) return -1;
    CK_ULONG n = 0;
    return g_p11->C_GetSlotList(CK_FALSE, nullptr, &n) == CKR_OK ? static_cast<jlong>(n) : -1;
}

// Sessions open on the first card's slot, found by asking every handle below
// that of a probe session just opened (the module counts up its handles).
JNIEXPORT jlong JNICALL NU(sessionsSondees)(JNIEnv*, jclass) {
    CK_SLOT_ID slot = 0;
    if (premierSlot(&slot) != CKR_OK) return -1;
    CK_SESSION_HANDLE sonde = CK_INVALID_HANDLE;
    if (g_p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &sonde) != CKR_OK) return -1;
    jlong n = 0;
    for (CK_SESSION_HANDLE h = 1; h < sonde; ++h) {
        CK_SESSION_INFO info;
        if (g_p11->C_GetSessionInfo(h, &info) == CKR_OK && info.slotID == slot) ++n;
    }
    g_p11->C_CloseSession(sonde);
    return n;
}

// ---- Spy module ----

JNIEXPORT jlong JNICALL NU(espionCible)(JNIEnv* env, jclass, jstring jEspion, jstring jReel) {
    const char* espion = env->GetStringUTFChars(jEspion, nullptr);
    if (espion == nullptr) return versJava(CKR_HOST_MEMORY);
    void* module = dlopen(espion, RTLD_NOW);
    env->ReleaseStringUTFChars(jEspion, espion);
    if (module == nullptr) return versJava(CKR_GENERAL_ERROR);
    EspionCible cible = symbole<EspionCible>(module, "espion_cible");
    g_espionEfface = symbole<EspionEfface>(module, "espion_efface");
    g_espionTaille = symbole<EspionTaille>(module, "espion_taille");
    g_espionEntree = symbole<EspionEntree>(module, "espion_entree");
    if (!cible || !g_espionEfface || !g_espionTaille || !g_espionEntree) return versJava(CKR_GENERAL_ERROR);
    const char* reel = env->GetStringUTFChars(jReel, nullptr);
    if (reel == nullptr) return versJava(CKR_HOST_MEMORY);
    CK_RV rv = cible(reel);
    env->ReleaseStringUTFChars(jReel, reel);
    return versJava(rv);
}

JNIEXPORT void JNICALL NU(espionEfface)(JNIEnv*, jclass) {
    if (g_espionEfface != nullptr) g_espionEfface();
}

// The journal since the last clearing, one "C_Name rv" entry per call.
JNIEXPORT jobjectArray JNICALL NU(espionJournal)(JNIEnv* env, jclass) {
    int n = g_espionTaille != nullptr ? g_espionTaille() : 0;
    jclass classe = env->FindClass("java/lang/String");
    if (classe == nullptr) return nullptr;
    jobjectArray tableau = env->NewObjectArray(n, classe, nullptr);
    for (int i = 0; tableau != nullptr && i < n; ++i) {
        const char* nom = "?";
        CK_RV rv = 0;
        g_espionEntree(i, &nom, &rv);
        char ligne[64];
        std::snprintf(ligne, sizeof ligne, "%s 0x%lX", nom, static_cast<unsigned long>(rv));
        jstring texte = env->NewStringUTF(ligne);
        if (texte == nullptr) return nullptr;
        env->SetObjectArrayElement(tableau, i, texte);
        env->DeleteLocalRef(texte);
    }
    return tableau;
}

// ---- Pieces of the library's cost, apart ----

JNIEXPORT jlong JNICALL NU(rien)(JNIEnv*, jclass) { return 0; }

// The lookups a throw makes, alone.
JNIEXPORT jlong JNICALL NU(chercheClasse)(JNIEnv* env, jclass) {
    jclass classe = env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    if (classe == nullptr) return 1;
    env->DeleteLocalRef(classe);
    return 0;
}

JNIEXPORT jlong JNICALL NU(chercheConstructeur)(JNIEnv* env, jclass) {
    jclass classe = env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    if (classe == nullptr) return 1;
    jmethodID constructeur = env->GetMethodID(classe, "<init>", "(J)V");
    env->DeleteLocalRef(classe);
    return constructeur == nullptr ? 1 : 0;
}

// The exception object made as the library makes it, not thrown.
JNIEXPORT jlong JNICALL NU(construit)(JNIEnv* env, jclass, jlong code) {
    jclass classe = env->FindClass("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    if (classe == nullptr) return 1;
    jmethodID constructeur = env->GetMethodID(classe, "<init>", "(J)V");
    jobject exception = constructeur == nullptr ? nullptr : env->NewObject(classe, constructeur, code);
    env->DeleteLocalRef(classe);
    if (exception == nullptr) return 1;
    env->DeleteLocalRef(exception);
    return 0;
}

// The library's throw (throwPKCS11Exception of the Java bridge).
JNIEXPORT void JNICALL NU(leve)(JNIEnv* env, jclass, jlong code) {
    throwPKCS11Exception(env, static_cast<CK_RV>(code));
}

// The lookup a prompt makes on the host's class, alone.
JNIEXPORT jlong JNICALL NU(chercheMethode)(JNIEnv* env, jclass, jobject hote) {
    jclass classe = env->GetObjectClass(hote);
    jmethodID methode = env->GetMethodID(classe, "demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;");
    env->DeleteLocalRef(classe);
    return methode == nullptr ? 1 : 0;
}

// One PIN prompt through the library's bridge: lookup, serial number array,
// the call, the answer unpacked, the PIN text made, wiped and released.
JNIEXPORT jlong JNICALL NU(inviteCode)(JNIEnv* env, jclass, jobject hote) {
    static const CK_BYTE serie[TAILLE_NUMERO_SERIE] = {'B', 'A', 'N', 'C'};
    char* code = nullptr;
    int reponse = demandeSaisieCodePorteur(env, hote, MSG_TS_SAISIE_CODE_B, MSG_TS_AUCUNE_ERREUR, &code, serie);
    libereTexteSecret(code);
    return reponse;
}

// One modification prompt through the library's bridge: the current value
// made a byte[], the call, the answer unpacked, the new value copied and released.
JNIEXPORT jlong JNICALL NU(inviteModification)(JNIEnv* env, jclass, jobject hote) {
    static const CK_BYTE valeur[] = "Donnees KOR_DATA du banc";
    CK_BYTE* nouvelle = nullptr;
    CK_ULONG longueur = 0;
    int reponse = demandeSaisieModificationObjet(env, hote, valeur, sizeof valeur - 1, &nouvelle, &longueur);
    if (nouvelle != nullptr) libereNatif(nouvelle);
    return reponse;
}

// One log line as connecte writes it: the Java string, the lookup, the call.
JNIEXPORT jlong JNICALL NU(ligneJournal)(JNIEnv* env, jclass, jobject hote) {
    jstring message = cCharPtrTojstring(env, "Librairie chargee avec succes!");
    log(env, hote, 2, message);
    if (message != nullptr) env->DeleteLocalRef(message);
    return 0;
}

}  // extern "C"
