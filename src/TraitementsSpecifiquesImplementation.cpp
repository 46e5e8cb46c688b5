// Native methods of fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation:
// binding of the Cryptoki module, the library's global state, the preparation
// of the operation context and the trampolines that route the controller's
// prompts to the Java object of the call in progress.
//
// One native method runs at a time: a call made while another one runs, from
// any thread or from inside a prompt method, is refused at once with
// CKR_TS_OPERATION_EN_COURS (GardeOperation). The library starts no thread
// and takes no lock.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "chargement/chargement_module.h"
#include "javautil/javautil.h"
#include "tsnative.h"

namespace {

// ---------------------------------------------------------------------------
// Global state: set by connecte, kept until the process ends.
// ---------------------------------------------------------------------------
PoigneeModule librairiePKCS11 = nullptr;
CK_FUNCTION_LIST_PTR g_pFonctionsP11 = nullptr;
ContexteTS* g_pContexteTS = nullptr;
// The environment and host object of the native call in progress, for the
// trampolines; null outside the flows that prompt.
JNIEnv* tmpEnv = nullptr;
jobject tmpObj = nullptr;

constexpr jint NIVEAU_INFO = 2;
constexpr jint NIVEAU_ERREUR = 4;

static_assert(sizeof NOM_APPLICATION <= TAILLE_NOM_APPLICATION, "the application text fits its field");

void ecritLog(JNIEnv* env, jobject obj, jint niveau, const char* texte) {
    RefLocale<jstring> message(env, cCharPtrTojstring(env, texte));
    log(env, obj, niveau, message.get());
}

// Why the module did not load, for the person who set its path: the system
// loader's message (with the path), and nothing else.
void signaleEchecChargement(JNIEnv* env, jobject obj, const char* raison) {
    char ligne[TAILLE_RAISON_CHARGEMENT + 64];
    std::snprintf(ligne, sizeof ligne, "Echec du chargement de la librairie: %s", raison);
    ecritLog(env, obj, NIVEAU_ERREUR, ligne);
}

// The module's function list, in `*ppListe` only when it is one the library
// can use: a module that answers CKR_OK with no list, or with a list lacking
// an entry the library calls, binds nothing (CKR_TS_FONCTIONS_P11_ABSENTES)
// rather than have an operation call through null.
CK_RV getPointeurFonctionsP11(CK_FUNCTION_LIST_PTR* ppListe) {
    if (librairiePKCS11 == nullptr) return CKR_TS_LIBRAIRIE_NON_CHARGEE;
    CK_C_GetFunctionList pC_GetFunctionList = chercheGetFunctionList(librairiePKCS11);
    if (pC_GetFunctionList == nullptr) return CKR_TS_C_GETFUNCTIONLIST_ABSENTE;
    // What a module writes while it reports a failure is no function list.
    CK_FUNCTION_LIST_PTR pFonctions = nullptr;
    CK_RV rv = pC_GetFunctionList(&pFonctions);
    if (rv != CKR_OK) return rv;
    if (!listeFonctionsUtilisable(pFonctions)) return CKR_TS_FONCTIONS_P11_ABSENTES;
    *ppListe = pFonctions;
    return CKR_OK;
}

// ---------------------------------------------------------------------------
// Trampolines: the controller's callback slots, forwarded to the Java object
// of the call in progress. Installed only while tmpEnv and tmpObj are set.
// ---------------------------------------------------------------------------
int demandeConnecteLecteur() {
    return demandeConnexionLecteur(tmpEnv, tmpObj);
}

int demandeIntroCarte() {
    return demandeInsertionCarte(tmpEnv, tmpObj);
}

int demandeNbEssaisPossiblesAvantBlocageCodePorteur() {
    return demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur(tmpEnv, tmpObj);
}

int demandeCodePorteur(CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode, const CK_BYTE* numeroSerie) {
    return demandeSaisieCodePorteur(tmpEnv, tmpObj, msgSaisie, msgErreur, ppCode, numeroSerie);
}

int demandeRecyclage(CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode, CK_ULONG msgErreur, char** ppDeblocage,
                     char** ppNouveauCode, char** ppConfirmation, const CK_BYTE* numeroSerie) {
    return demandeRecyclageCodePorteur(tmpEnv, tmpObj, msgDeblocage, msgNouveauCode, msgErreur, ppDeblocage,
                                       ppNouveauCode, ppConfirmation, numeroSerie);
}

int demandeActionLecteurCarte(int action, const CK_BYTE* numeroSerie) {
    return demandeActionSurLecteurCarte(tmpEnv, tmpObj, action, numeroSerie);
}

void declencheAlerteCarteRetrouvee() {
    alerteCarteRetrouvee(tmpEnv, tmpObj);
}

int demandeModificationObjet(const CK_BYTE* valeur, CK_ULONG longueur, CK_BYTE** ppNouvelleValeur,
                             CK_ULONG* pLongueurNouvelleValeur) {
    return demandeSaisieModificationObjet(tmpEnv, tmpObj, valeur, longueur, ppNouvelleValeur,
                                          pLongueurNouvelleValeur);
}

// The trampolines, as the callback slots a preparation takes them from.
constexpr RappelsTS TRAMPOLINES = {
    demandeConnecteLecteur,
    demandeIntroCarte,
    demandeNbEssaisPossiblesAvantBlocageCodePorteur,
    demandeCodePorteur,
    demandeRecyclage,
    demandeActionLecteurCarte,
    declencheAlerteCarteRetrouvee,
    demandeModificationObjet,
};

// The host object of the call in progress, made reachable by the trampolines
// for exactly the flow: set once the guard is held and the checks passed,
// cleared as soon as the flow returns.
struct HoteAppel {
    JNIEnv* env;
    jobject obj;
};

void ouvreHote(void* donnees) {
    const HoteAppel* hote = static_cast<const HoteAppel*>(donnees);
    tmpEnv = hote->env;
    tmpObj = hote->obj;
}

void fermeHote(void*) {
    tmpEnv = nullptr;
    tmpObj = nullptr;
}

// Runs a card operation through the runner. An operation whose row installs
// no callback slot (the state query) prompts for nothing: tmpEnv and tmpObj
// stay untouched.
CK_RV lanceOperation(JNIEnv* env, jobject obj, OperationCarte op, ValeurOperation* pValeur) {
    HoteAppel hote = {env, obj};
    const bool invite = descriptionOperation(op).preparation.rappels != 0;
    const CadreOperation cadre = {&g_pFonctionsP11, &g_pContexteTS, &TRAMPOLINES, invite ? ouvreHote : nullptr,
                                  invite ? fermeHote : nullptr, &hote};
    return executeOperation(op, cadre, pValeur);
}

void operationSansValeur(JNIEnv* env, jobject obj, OperationCarte op) {
    testCodeRetourOK(env, lanceOperation(env, obj, op, nullptr));
}

// The data-object operations: the value becomes the Java result when the
// flow succeeded, and is released whatever happens.
jbyteArray operationAvecValeur(JNIEnv* env, jobject obj, OperationCarte op) {
    ValeurOperation valeur = {nullptr, 0};
    CK_RV rv = lanceOperation(env, obj, op, &valeur);
    jbyteArray resultat = nullptr;
    if (rv == CKR_OK) resultat = ckByteArrayToJByteArray(env, valeur.octets, valeur.longueur);
    libereNatif(valeur.octets);
    testCodeRetourOK(env, rv);
    return resultat;
}

}  // namespace

// ---------------------------------------------------------------------------
// JNI methods
// ---------------------------------------------------------------------------
extern "C" {

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    connecte
 * Signature: (Ljava/lang/String;)V
 */
JNIEXPORT void JNICALL Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_connecte(
    JNIEnv* env, jobject obj, jstring jChemin) {
    GardeOperation garde;
    if (!garde.prise()) {
        throwPKCS11Exception(env, CKR_TS_OPERATION_EN_COURS);
        return;
    }
    // A connecte that fails, whatever the reason, leaves no list bound: the
    // card operations then fail as before any connecte instead of running on
    // an earlier module. The list is bound last, once everything succeeded.
    g_pFonctionsP11 = nullptr;

    // No path names no module: refused as a module that cannot be loaded,
    // since the loaders would take a null or empty name for the program itself.
    if (jChemin == nullptr || env->GetStringLength(jChemin) == 0) {
        librairiePKCS11 = nullptr;
        signaleEchecChargement(env, obj, "aucun chemin de module");
        throwPKCS11Exception(env, CKR_TS_LIBRAIRIE_NON_CHARGEE);
        return;
    }
    // The path's UTF-16 units, which each platform's loader turns into its
    // own file name (UTF-8 for dlopen, wide characters for LoadLibraryW).
    static_assert(std::is_same<jchar, uint16_t>::value, "Java chars are UTF-16 units");
    const jsize longueur = env->GetStringLength(jChemin);
    const jchar* chemin = env->GetStringChars(jChemin, nullptr);
    PoigneeModule module = nullptr;
    RaisonChargement raison{};
    CK_RV rv = CKR_HOST_MEMORY;
    if (chemin == nullptr) {
        // OutOfMemoryError pending: JNI allows no further call until it is cleared.
        env->ExceptionClear();
    } else {
        rv = chargeModule(chemin, static_cast<size_t>(longueur), &module, &raison);
        env->ReleaseStringChars(jChemin, chemin);
    }
    if (rv == CKR_HOST_MEMORY) {
        ecritLog(env, obj, NIVEAU_ERREUR, "Librairie non chargee pour cause de memoire insuffisante");
        throwPKCS11Exception(env, CKR_HOST_MEMORY);
        return;
    }
    librairiePKCS11 = module;
    if (librairiePKCS11 == nullptr) {
        signaleEchecChargement(env, obj, raison.texte);
        throwPKCS11Exception(env, CKR_TS_LIBRAIRIE_NON_CHARGEE);
        return;
    }
    ecritLog(env, obj, NIVEAU_INFO, "Librairie chargee avec succes!");
    CK_FUNCTION_LIST_PTR pFonctions = nullptr;
    rv = getPointeurFonctionsP11(&pFonctions);
    testCodeRetourOK(env, rv);

    // Each connecte gets a fresh context; the one it replaces is released,
    // since no call can still be using it (the guard is held).
    ContexteTS* ancien = g_pContexteTS;
    g_pContexteTS = static_cast<ContexteTS*>(alloueNatifZero(1, sizeof(ContexteTS)));
    if (ancien != nullptr) {
        libereInstantane(&ancien->instantaneLecteurs);
        libereNatif(ancien);
    }
    if (g_pContexteTS == nullptr) {
        throwPKCS11Exception(env, CKR_HOST_MEMORY);
        return;
    }
    std::memcpy(g_pContexteTS->nomApplication, NOM_APPLICATION, sizeof NOM_APPLICATION);
    if (rv == CKR_OK) g_pFonctionsP11 = pFonctions;
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    initialiseLibrairie
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_initialiseLibrairie(JNIEnv* env,
                                                                                               jobject) {
    GardeOperation garde;
    if (!garde.prise()) {
        throwPKCS11Exception(env, CKR_TS_OPERATION_EN_COURS);
        return;
    }
    if (librairiePKCS11 == nullptr) {
        throwPKCS11Exception(env, CKR_TS_LIBRAIRIE_NON_CHARGEE);
        return;
    }
    if (g_pFonctionsP11 == nullptr) {
        throwPKCS11Exception(env, CKR_TS_FONCTIONS_P11_ABSENTES);
        return;
    }
    CK_RV rv = g_pFonctionsP11->C_Initialize(nullptr);
    if (rv == CKR_CRYPTOKI_ALREADY_INITIALIZED) return;
    testCodeRetourOK(env, rv);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    etatConnexionCarte
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_etatConnexionCarte(JNIEnv* env,
                                                                                              jobject obj) {
    operationSansValeur(env, obj, OP_ETAT_CONNEXION);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    assistantAuthentification
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_assistantAuthentification(
    JNIEnv* env, jobject obj) {
    operationSansValeur(env, obj, OP_ASSISTANT);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    etatSaisieCodePorteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_etatSaisieCodePorteur(JNIEnv* env,
                                                                                                 jobject obj) {
    operationSansValeur(env, obj, OP_SAISIE_CODE);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    recyclageCodePorteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_recyclageCodePorteur(JNIEnv* env,
                                                                                                jobject obj) {
    operationSansValeur(env, obj, OP_RECYCLAGE);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    authentificationApresRetraitCarte
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_authentificationApresRetraitCarte(
    JNIEnv* env, jobject obj) {
    operationSansValeur(env, obj, OP_RETRAIT_CARTE);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    authentificationApresRetraitLecteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_authentificationApresRetraitLecteur(
    JNIEnv* env, jobject obj) {
    operationSansValeur(env, obj, OP_RETRAIT_LECTEUR);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    lectureObjetDonneesApplicatives
 * Signature: ()[B
 */
JNIEXPORT jbyteArray JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_lectureObjetDonneesApplicatives(
    JNIEnv* env, jobject obj) {
    return operationAvecValeur(env, obj, OP_LECTURE_OBJET);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    modificationObjetDonneesApplicatives
 * Signature: ()[B
 */
JNIEXPORT jbyteArray JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_modificationObjetDonneesApplicatives(
    JNIEnv* env, jobject obj) {
    return operationAvecValeur(env, obj, OP_MODIFICATION_OBJET);
}

}  // extern "C"
