// Native methods of fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation:
// binding of the Cryptoki module, the library's global state, the preparation
// of the operation context and the trampolines that route the controller's
// prompts to the Java object of the call in progress.
//
// The library is single-user: one native method at a time, and none called
// from inside a prompt method. It starts no thread and takes no lock.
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

CK_RV getPointeurFonctionsP11() {
    if (librairiePKCS11 == nullptr) return CKR_TS_LIBRAIRIE_NON_CHARGEE;
    CK_C_GetFunctionList pC_GetFunctionList = chercheGetFunctionList(librairiePKCS11);
    if (pC_GetFunctionList == nullptr) return CKR_TS_C_GETFUNCTIONLIST_ABSENTE;
    // What a module writes while it reports a failure is no function list:
    // the bound list changes only on success.
    CK_FUNCTION_LIST_PTR pFonctions = nullptr;
    CK_RV rv = pC_GetFunctionList(&pFonctions);
    if (rv == CKR_OK && pFonctions != nullptr) g_pFonctionsP11 = pFonctions;
    return rv;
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
constexpr ContexteTS trampolines() {
    ContexteTS rappels{};
    rappels.pfDemandeConnecteLecteur = demandeConnecteLecteur;
    rappels.pfDemandeIntroCarte = demandeIntroCarte;
    rappels.pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur = demandeNbEssaisPossiblesAvantBlocageCodePorteur;
    rappels.pfDemandeCodePorteur = demandeCodePorteur;
    rappels.pfDemandeRecyclage = demandeRecyclage;
    rappels.pfDemandeActionLecteurCarte = demandeActionLecteurCarte;
    rappels.pfDeclencheAlerteCarteRetrouvee = declencheAlerteCarteRetrouvee;
    rappels.pfDemandeModificationObjet = demandeModificationObjet;
    return rappels;
}
constexpr ContexteTS TRAMPOLINES = trampolines();

// Prepares the one context for an operation, with the bound function list.
void prepareOperation(const PreparationOperation& preparation) {
    prepareContexte(g_pContexteTS, g_pFonctionsP11, preparation, TRAMPOLINES);
}

// The guard of every card operation. A function list bound by a connecte
// that could not allocate the context leaves nothing to prepare: such an
// operation is refused with CKR_HOST_MEMORY, the failure that caused it.
bool operationPossible(JNIEnv* env) {
    if (g_pFonctionsP11 == nullptr) {
        throwPKCS11Exception(env, CKR_TS_FONCTIONS_P11_ABSENTES);
        return false;
    }
    if (g_pContexteTS == nullptr) {
        throwPKCS11Exception(env, CKR_HOST_MEMORY);
        return false;
    }
    return true;
}

CK_RV resultatOperation(CK_RV rv, const PreparationOperation& preparation) {
    return preparation.authentification && rv == CKR_TS_AUTHENTIFIE ? CKR_OK : rv;
}

using Flux = CK_RV (*)(ContexteTS*);
using FluxObjet = CK_RV (*)(ContexteTS*, CK_ATTRIBUTE_PTR, CK_ULONG*);

// The card operations with no Java result: prepare, run the flow with the
// host object reachable by the trampolines, report. After every flow the
// sessions it abandoned are closed but the newest open one of each slot,
// which carries the holder's login on to the next operation.
void lanceOperation(JNIEnv* env, jobject obj, const PreparationOperation& preparation, Flux flux) {
    if (!operationPossible(env)) return;
    tmpEnv = env;
    tmpObj = obj;
    prepareOperation(preparation);
    CK_RV rv = resultatOperation(flux(g_pContexteTS), preparation);
    fermeSessionsAbandonnees(g_pContexteTS->pFonctionsP11);
    tmpEnv = nullptr;
    tmpObj = nullptr;
    testCodeRetourOK(env, rv);
}

// The data-object operations: the flow fills a one-entry CKA_VALUE template,
// whose value becomes the Java result when the flow succeeds.
jbyteArray lanceOperationObjet(JNIEnv* env, jobject obj, const PreparationOperation& preparation, FluxObjet flux) {
    CK_ATTRIBUTE modele = {CKA_VALUE, nullptr, 0};
    CK_ULONG nbAttributs = 1;
    jbyteArray resultat = nullptr;
    if (!operationPossible(env)) return nullptr;
    tmpEnv = env;
    tmpObj = obj;
    prepareOperation(preparation);
    CK_RV rv = flux(g_pContexteTS, &modele, &nbAttributs);
    fermeSessionsAbandonnees(g_pContexteTS->pFonctionsP11);
    if (rv == CKR_OK)
        resultat = ckByteArrayToJByteArray(env, static_cast<const CK_BYTE*>(modele.pValue), modele.ulValueLen);
    tmpEnv = nullptr;
    tmpObj = nullptr;
    if (modele.pValue != nullptr) libereNatif(modele.pValue);
    testCodeRetourOK(env, rv);
    return resultat;
}

CK_RV fluxRetraitCarte(ContexteTS* ctx) {
    CK_RV rv = TS_authentificationApresRetrait(ctx, RETRAIT_CARTE);
    // Nothing reads the snapshot once the procedure has returned.
    libereInstantane(&ctx->instantaneLecteurs);
    return rv;
}

CK_RV fluxRetraitLecteur(ContexteTS* ctx) {
    CK_RV rv = TS_authentificationApresRetrait(ctx, RETRAIT_LECTEUR);
    libereInstantane(&ctx->instantaneLecteurs);
    return rv;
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
    testCodeRetourOK(env, getPointeurFonctionsP11());

    // Each connecte gets a fresh context; the one it replaces is released,
    // since no call can still be using it (one native method at a time).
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
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    initialiseLibrairie
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_initialiseLibrairie(JNIEnv* env,
                                                                                               jobject) {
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
                                                                                              jobject) {
    // Its flow prompts for nothing: no host object for the trampolines.
    if (!operationPossible(env)) return;
    prepareOperation(PREPARATION_ETAT_CONNEXION);
    CK_RV rv = TS_etatConnexionCarte(g_pContexteTS);
    fermeSessionsAbandonnees(g_pContexteTS->pFonctionsP11);
    testCodeRetourOK(env, rv);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    assistantAuthentification
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_assistantAuthentification(
    JNIEnv* env, jobject obj) {
    lanceOperation(env, obj, PREPARATION_ASSISTANT, TS_assistantAuthentification);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    etatSaisieCodePorteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_etatSaisieCodePorteur(JNIEnv* env,
                                                                                                 jobject obj) {
    lanceOperation(env, obj, PREPARATION_SAISIE_CODE, TS_etatSaisieCodePorteur);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    recyclageCodePorteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_recyclageCodePorteur(JNIEnv* env,
                                                                                                jobject obj) {
    lanceOperation(env, obj, PREPARATION_RECYCLAGE, TS_recyclageCodePorteur);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    authentificationApresRetraitCarte
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_authentificationApresRetraitCarte(
    JNIEnv* env, jobject obj) {
    lanceOperation(env, obj, PREPARATION_RETRAIT, fluxRetraitCarte);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    authentificationApresRetraitLecteur
 * Signature: ()V
 */
JNIEXPORT void JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_authentificationApresRetraitLecteur(
    JNIEnv* env, jobject obj) {
    lanceOperation(env, obj, PREPARATION_RETRAIT, fluxRetraitLecteur);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    lectureObjetDonneesApplicatives
 * Signature: ()[B
 */
JNIEXPORT jbyteArray JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_lectureObjetDonneesApplicatives(
    JNIEnv* env, jobject obj) {
    return lanceOperationObjet(env, obj, PREPARATION_LECTURE_OBJET, TS_lectureObjetDonneesApplicatives);
}

/*
 * Class:     fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation
 * Method:    modificationObjetDonneesApplicatives
 * Signature: ()[B
 */
JNIEXPORT jbyteArray JNICALL
Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_modificationObjetDonneesApplicatives(
    JNIEnv* env, jobject obj) {
    return lanceOperationObjet(env, obj, PREPARATION_MODIFICATION_OBJET, TS_modificationObjetDonneesApplicatives);
}

}  // extern "C"
