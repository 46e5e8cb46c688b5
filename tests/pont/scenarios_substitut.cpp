// The library as a JVM drives it, through the stand-in: the shipped library
// (libtsnative.so, or tsnative_win.dll under Wine) loaded at run time, its
// native methods found by their exported names and called with the
// stand-in's JNIEnv and a scripted host object, against the programmable
// test module (this program is linked to the very file the library loads by
// path, so both see one module). One scenario per process: a row of the
// scenario table, or one of the cases below that only the stand-in can
// stage (a JNI function that fails, a class missing from the class path, a
// native method called from inside a prompt, the library unloaded).
//
// Usage: scenarios_substitut CAS TSNATIVE MODULE SANS_LISTE PAS_UNE_BIBLIOTHEQUE TABLE
//   CAS: table:NAME for a row, or a case's name (--liste: the cases).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "chargement.h"
#include "hote_scripte.h"
#include "jvm_substitut.h"
#include "module_test.h"
#include "scenarios.h"
#ifdef TSNATIVE_MARCHE
#include "materiel_module.h"
#endif

namespace {

constexpr const char* PREFIXE_JNI = "Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_";
constexpr const char* CLASSE_EXCEPTION = "iaik/pkcs/pkcs11/wrapper/PKCS11Exception";

struct Chemins {
    std::string bibliotheque, module, sansListe, pasBibliotheque, table;
};
Chemins chemins;
Bibliotheque bibliotheque = nullptr;

// ---- Results of a case ----
std::vector<std::string> echecs;

void verifie(bool condition, const std::string& quoi, int ligne) {
    if (!condition) echecs.push_back("ligne " + std::to_string(ligne) + ": " + quoi);
}
#define VERIFIE(condition, quoi) verifie((condition), (quoi), __LINE__)

// The script of the case: the host answers from it, and no text typed into
// it (PIN, unblocking code) may come back in a log line or an exception.
ScriptHote* scriptCourant = nullptr;

void utiliseScript(ScriptHote& s) {
    scriptCourant = &s;
    hote_utiliseScript(&s);
}

bool contientSecret(const std::string& texte) {
    if (!scriptCourant) return false;
    for (const std::string& secret : scriptCourant->secrets)
        if (texte.find(secret) != std::string::npos) return true;
    return false;
}

// ---- Native calls ----
using MethodeNative = void (*)();
using MethodeConnecte = void(JNICALL*)(JNIEnv*, jobject, jstring);
using MethodeSimple = void(JNICALL*)(JNIEnv*, jobject);
using MethodeOctets = jbyteArray(JNICALL*)(JNIEnv*, jobject);

MethodeNative methodeNative(const std::string& nom) {
    MethodeNative p = bibliotheque ? fonction<MethodeNative>(bibliotheque, PREFIXE_JNI + nom) : nullptr;
    if (!p) echecs.push_back("methode native non exportee: " + nom);
    return p;
}

// Calls the native method `p` (named `nom`) on `moi`, inside a native call
// already open; its byte[] result, or null.
jobject invoqueNatif(MethodeNative p, const std::string& nom, jobject moi, const std::string* chemin) {
    if (nom == "connecte") {
        jobject jChemin = jvm_refLocale(jvm_nouvelleChaine(*chemin));
        reinterpret_cast<MethodeConnecte>(p)(jvm_env(), moi, static_cast<jstring>(jChemin));
        return nullptr;
    }
    if (nom == "lectureObjetDonneesApplicatives" || nom == "modificationObjetDonneesApplicatives")
        return reinterpret_cast<MethodeOctets>(p)(jvm_env(), moi);
    reinterpret_cast<MethodeSimple>(p)(jvm_env(), moi);
    return nullptr;
}

// One native call as the JVM makes it; what the JNI rules, the local
// references and the secrets say of it goes to `fautes`.
BilanAppelNatif appelleNatif(const std::string& nom, ObjetJava* hote, const std::string* chemin,
                             std::vector<std::string>* fautes) {
    MethodeNative p = methodeNative(nom);
    if (!p) return BilanAppelNatif{};
    jvm_entreAppelNatif();
    jobject retour = invoqueNatif(p, nom, jvm_refLocale(hote), chemin);
    BilanAppelNatif bilan = jvm_sortAppelNatif(retour);
    for (const std::string& v : bilan.violations) fautes->push_back(nom + ": JNI: " + v);
    if (bilan.refsLocalesLaissees > 0)
        fautes->push_back(nom + ": " + std::to_string(bilan.refsLocalesLaissees) + " reference(s) locale(s) laissee(s)");
    if (bilan.exception && contientSecret(bilan.exception->texte))
        fautes->push_back(nom + ": un code saisi figure dans le texte de l'exception");
    if (bilan.maxRefsLocales > 16)
        std::printf("  attention: %s a tenu %u references locales a la fois (16 garanties)\n", nom.c_str(),
                    static_cast<unsigned>(bilan.maxRefsLocales));
    return bilan;
}

BilanAppelNatif appelleNatif(const std::string& nom, ObjetJava* hote, const std::string* chemin = nullptr) {
    return appelleNatif(nom, hote, chemin, &echecs);
}

std::string decritException(const ObjetJava* e) {
    if (!e) return "aucune exception";
    std::string d = e->classe->nom;
    if (e->aCode) d += " code " + std::to_string(e->code);
    if (e->aTexte) d += " \"" + e->texte + "\"";
    return d;
}

bool estCode(const ObjetJava* e, CK_RV code) {
    return e && e->classe->nom == CLASSE_EXCEPTION && e->aCode && e->code == static_cast<jlong>(code);
}

void attendCode(const BilanAppelNatif& b, CK_RV code, const std::string& nom, int ligne) {
    verifie(estCode(b.exception, code),
            nom + ": attendu PKCS11Exception " + scenarios::nomCode(code) + ", recu " + decritException(b.exception),
            ligne);
}

void attendExceptionJava(const BilanAppelNatif& b, const std::string& message, const std::string& nom, int ligne) {
    const bool ok = b.exception && b.exception->classe->nom == "java/lang/Exception" && b.exception->aTexte &&
                    b.exception->texte == message;
    verifie(ok, nom + ": attendu java/lang/Exception \"" + message + "\", recu " + decritException(b.exception),
            ligne);
}

void attendSucces(const BilanAppelNatif& b, const std::string& nom, int ligne) {
    verifie(b.exception == nullptr, nom + ": attendu sans exception, recu " + decritException(b.exception), ligne);
}

#define SUCCES(b, nom) attendSucces((b), (nom), __LINE__)
#define CODE(b, code, nom) attendCode((b), (code), (nom), __LINE__)

void finDeScript(const ScriptHote& s, std::vector<std::string>* fautes) {
    for (const std::string& e : s.erreurs) fautes->push_back("hote: " + e);
    for (const LigneJournal& l : s.journal)
        if (contientSecret(l.texte)) fautes->push_back("un code saisi figure dans une ligne de journal");
    if (!s.reponses.empty())
        fautes->push_back("hote: " + std::to_string(s.reponses.size()) + " reponse(s) du script jamais demandee(s)");
}

void finDeScript(const ScriptHote& s) { finDeScript(s, &echecs); }

// connecte on the module and initialiseLibrairie, both without exception.
bool connecteModule(ObjetJava* hote) {
    SUCCES(appelleNatif("connecte", hote, &chemins.module), "connecte");
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie");
    return echecs.empty();
}

// A reader holding a card.
int carteDeTest() {
    const int carte = mt_creeCarte("TSW");
    mt_insereCarte(carte, mt_brancheLecteur());
    return carte;
}

// The eight card operations.
const char* const OPERATIONS_CARTE[] = {
    "etatConnexionCarte",           "assistantAuthentification",          "etatSaisieCodePorteur",
    "recyclageCodePorteur",         "authentificationApresRetraitCarte", "authentificationApresRetraitLecteur",
    "lectureObjetDonneesApplicatives", "modificationObjetDonneesApplicatives",
};

// ---- The table's rows, through the native methods ----
class CoucheSubstitut : public scenarios::Couche {
public:
    const char* nom() const override { return "substitut"; }
    static bool connait(const std::string&) { return true; }

    bool prepare(bool lier, std::string* erreur) override {
        mt_reinitialise();
        // A scenario of its own: nothing typed in an earlier one is kept.
        script_ = ScriptHote{};
        hote_ = hote_nouveau();
        if (!lier) return true;
        for (const char* m : {"connecte", "initialiseLibrairie"}) {
            scenarios::Issue i = lance(m, &chemins.module);
            if (!i.fait || i.rv != CKR_OK || !i.erreurs.empty()) {
                *erreur = std::string(m) + ": " + scenarios::nomCode(i.rv) + (i.erreurs.empty() ? "" : " " + i.erreurs[0]);
                return false;
            }
        }
        return true;
    }

    scenarios::Issue appelle(const std::string& methode, const std::vector<scenarios::Reponse>& reponses) override {
        script_.reponses.clear();
        for (const scenarios::Reponse& r : reponses) {
            ReponseInvite ri;
            ri.methode = r.methode;
            ri.reponse = r.entier;
            ri.textes = r.textes;
            if (r.valeur) ri.valeur = std::vector<jbyte>(r.valeur->begin(), r.valeur->end());
            ri.effet = r.gestes;
            script_.reponses.push_back(std::move(ri));
        }
        return lance(methode, nullptr);
    }

    scenarios::Issue connecte(const std::string& quoi) override {
        const std::string* chemin = quoi == "module"                 ? &chemins.module
                                    : quoi == "pas-une-bibliotheque" ? &chemins.pasBibliotheque
                                    : quoi == "sans-liste"           ? &chemins.sansListe
                                                                     : nullptr;
        if (!chemin) {
            scenarios::Issue i;
            i.fait = false;
            i.erreurs.push_back("connecte " + quoi);
            return i;
        }
        scenarios::Issue i = lance("connecte", chemin);
        // The loader's reason follows the path (dlerror's text, or the
        // system's message and its number on Windows).
        if (quoi == "pas-une-bibliotheque" && !i.journal.empty()) {
            const std::string debut = "Echec du chargement de la librairie: " + *chemin + ": ";
            if (i.journal[0].second.rfind(debut, 0) != 0 || i.journal[0].second.size() <= debut.size())
                i.erreurs.push_back("sans le chemin et la raison du chargeur: " + i.journal[0].second);
#ifdef _WIN32
            if (i.journal[0].second.find("(erreur ") == std::string::npos)
                i.erreurs.push_back("sans le numero d'erreur du chargeur: " + i.journal[0].second);
#endif
        }
        return i;
    }

    scenarios::Issue initialise() override { return lance("initialiseLibrairie", nullptr); }

private:
    ScriptHote script_;
    ObjetJava* hote_ = nullptr;

    scenarios::Issue lance(const std::string& methode, const std::string* chemin) {
        scenarios::Issue issue;
        script_.invites.clear();
        script_.journal.clear();
        script_.erreurs.clear();
        utiliseScript(script_);
        const size_t avant = echecs.size();
        BilanAppelNatif b = appelleNatif(methode, hote_, chemin, &issue.erreurs);
        // A method the library does not export.
        if (echecs.size() != avant) {
            issue.erreurs.insert(issue.erreurs.end(), echecs.begin() + static_cast<std::ptrdiff_t>(avant), echecs.end());
            echecs.resize(avant);
            issue.fait = false;
            return issue;
        }
        if (b.exception) {
            if (b.exception->classe->nom == CLASSE_EXCEPTION && b.exception->aCode) {
                issue.rv = static_cast<CK_RV>(b.exception->code);
            } else {
                issue.fait = false;
                issue.erreurs.push_back(methode + ": " + decritException(b.exception));
            }
            if (b.retour) issue.erreurs.push_back(methode + ": un resultat avec une exception");
        }
        if (b.retour) {
            if (b.retour->genre == GenreObjet::TableauOctets)
                issue.valeur = std::vector<CK_BYTE>(b.retour->octets.begin(), b.retour->octets.end());
            else
                issue.erreurs.push_back(methode + ": un resultat qui n'est pas un byte[]");
        }
        for (const InviteRecue& r : script_.invites) {
            scenarios::InviteVue v;
            v.methode = r.methode;
            for (jlong id : r.identifiants) v.messages.push_back(static_cast<CK_ULONG>(id));
            v.action = r.action;
            if (!r.serieNulle) {
                std::string serie;
                for (jchar c : r.serie) {
                    // Each byte widened without sign: never above 0xFF.
                    if (c > 0xFF) issue.erreurs.push_back(r.methode + ": numero de serie au-dela de U+00FF");
                    serie += static_cast<char>(c & 0xFF);
                }
                v.serie = serie;
            }
            if (r.methode == "demandeModificationObjetDonneesApplicatives" && !r.valeurNulle)
                v.valeur = std::vector<CK_BYTE>(r.valeur.begin(), r.valeur.end());
            issue.invites.push_back(std::move(v));
        }
        for (const LigneJournal& l : script_.journal) issue.journal.emplace_back(l.niveau, l.texte);
        finDeScript(script_, &issue.erreurs);
        script_.reponses.clear();
        return issue;
    }
};

void ligneDeTable(const std::string& nom) {
    std::string erreur;
    const std::vector<scenarios::Scenario> table = scenarios::lit(chemins.table, &erreur);
    for (const scenarios::Scenario& s : table) {
        if (s.nom != nom) continue;
        if (!scenarios::executable(s, "substitut", CoucheSubstitut::connait)) {
            echecs.push_back(nom + ": pas pour le substitut");
            return;
        }
        CoucheSubstitut couche;
        scenarios::deroule(s, couche, &echecs);
        return;
    }
    echecs.push_back(erreur.empty() ? "scenario absent de la table: " + nom : erreur);
}

// ---- Cases ----
std::map<std::string, void (*)()>& cas() {
    static std::map<std::string, void (*)()> c;
    return c;
}
struct Enregistrement {
    Enregistrement(const char* nom, void (*f)()) { cas()[nom] = f; }
};
#define CAS(nom)                                                 \
    void cas_##nom();                                            \
    const Enregistrement enregistrement_##nom(#nom, cas_##nom); \
    void cas_##nom()
// A case that only Windows has (its wide-character loader, FreeLibrary).
#define CAS_WINDOWS(nom) CAS(nom)

// A library never bound: every card operation refuses, nothing is logged.
CAS(avant_connecte) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    for (const char* m : OPERATIONS_CARTE) {
        BilanAppelNatif b = appelleNatif(m, hote);
        CODE(b, CKR_TS_FONCTIONS_P11_ABSENTES, m);
        VERIFIE(b.retour == nullptr, std::string(m) + ": resultat non nul avec une exception");
    }
    CODE(appelleNatif("initialiseLibrairie", hote), CKR_TS_LIBRAIRIE_NON_CHARGEE, "initialiseLibrairie");
    VERIFIE(s.journal.empty(), "ligne de journal avant connecte");
    finDeScript(s);
}

// The JVM out of memory for the path's characters.
CAS(connecte_sans_memoire_pour_le_chemin) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    jvm_refuse("GetStringChars", 1);
    CODE(appelleNatif("connecte", hote, &chemins.module), CKR_HOST_MEMORY, "connecte");
    VERIFIE(s.journal.size() == 1 && s.journal[0].niveau == 4 &&
                s.journal[0].texte == "Librairie non chargee pour cause de memoire insuffisante",
            "journal de connecte: la ligne d'erreur, niveau 4, seule");
    CODE(appelleNatif("initialiseLibrairie", hote), CKR_TS_LIBRAIRIE_NON_CHARGEE, "initialiseLibrairie");
    finDeScript(s);
}

#ifdef _WIN32
// A module in a folder whose name is not ASCII, as a user folder with an
// accent: it loads (the wide-character loader gets the path as Java holds it).
CAS_WINDOWS(connecte_chemin_accentue) {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    const std::wstring dossier = std::wstring(temp, n) + L"tsnative-H\u00e9l\u00e8ne";
    const std::wstring copie = dossier + L"\\module.dll";
    wchar_t origine[MAX_PATH];
    MultiByteToWideChar(CP_ACP, 0, chemins.module.c_str(), -1, origine, MAX_PATH);
    CreateDirectoryW(dossier.c_str(), nullptr);  // kept from an earlier run: fine
    if (!CopyFileW(origine, copie.c_str(), FALSE)) {
        echecs.push_back("copie du module dans le dossier accentue impossible");
        return;
    }
    char utf8[4 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, copie.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    const std::string chemin = utf8;  // as a Java String holds it (no character beyond U+FFFF here)

    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    SUCCES(appelleNatif("connecte", hote, &chemin), "connecte (dossier accentue)");
    std::string vu;
    for (const LigneJournal& l : s.journal) vu += " [" + std::to_string(l.niveau) + "] " + l.texte;
    VERIFIE(s.journal.size() == 1 && s.journal[0].niveau == 2 && s.journal[0].texte == "Librairie chargee avec succes!",
            "journal de connecte: la ligne de succes, niveau 2, seule; vu" + vu);
    VERIFIE(GetModuleHandleW(copie.c_str()) != nullptr, "la copie du dossier accentue n'est pas chargee");
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie");
    // The copy is a module of its own, with no reader yet.
    CODE(appelleNatif("etatConnexionCarte", hote), CKR_TS_AUCUN_LECTEUR, "etatConnexionCarte");
    finDeScript(s);
}
#endif

// Without the wrapper's exception class, the JVM's lookup error is what Java sees.
CAS(classe_pkcs11exception_absente) {
    ScriptHote s;
    utiliseScript(s);
    jvm_retireDuClassPath(CLASSE_EXCEPTION);
    ObjetJava* hote = hote_nouveau();
    for (const char* m : {"etatConnexionCarte", "lectureObjetDonneesApplicatives"}) {
        BilanAppelNatif b = appelleNatif(m, hote);
        VERIFIE(b.exception && b.exception->classe->nom == "java/lang/NoClassDefFoundError",
                std::string(m) + ": attendu NoClassDefFoundError, recu " + decritException(b.exception));
        VERIFIE(b.retour == nullptr, std::string(m) + ": resultat non nul");
    }
    finDeScript(s);
}

// A host class without `log`: the binding goes on, Java sees the missing method.
CAS(methode_log_absente) {
    mt_reinitialise();
    ScriptHote s;
    utiliseScript(s);
    BilanAppelNatif b = appelleNatif("connecte", hote_nouveauSans("log"), &chemins.module);
    attendExceptionJava(b, "Methode log inexistante", "connecte", __LINE__);
    ObjetJava* hote = hote_nouveau();
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie apres connecte");
    CODE(appelleNatif("etatConnexionCarte", hote), CKR_TS_AUCUN_LECTEUR, "etatConnexionCarte");
    finDeScript(s);
}

// A host class without the PIN prompt: the first exception is what Java sees.
CAS(methode_saisie_absente) {
    mt_reinitialise();
    ScriptHote s;
    utiliseScript(s);
    if (!connecteModule(hote_nouveau())) return;
    const int carte = carteDeTest();
    BilanAppelNatif b = appelleNatif("assistantAuthentification", hote_nouveauSans("demandeSaisieCodePorteur"));
    attendExceptionJava(b, "Methode demandeSaisieCodePorteur inexistante", "assistantAuthentification", __LINE__);
    VERIFIE(mt_carte_etatConnexion(carte) == 0, "connecte sans code porteur");
    finDeScript(s);
}

// A connecte that fails after one that worked binds nothing: every card
// operation fails as before any connecte, with no call to the module bound
// earlier, and no list is ever called through a missing entry.
CAS(connecte_qui_echoue_ne_lie_rien) {
    mt_reinitialise();
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    carteDeTest();
    struct Echec {
        const char* nom;
        std::function<void()> prepare;
        const std::string* chemin;
        CK_RV codeConnecte;
        CK_RV codeInitialise;
    };
    const Echec echecsConnecte[] = {
        {"pas une bibliotheque", [] {}, &chemins.pasBibliotheque, CKR_TS_LIBRAIRIE_NON_CHARGEE,
         CKR_TS_LIBRAIRIE_NON_CHARGEE},
        {"sans C_GetFunctionList", [] {}, &chemins.sansListe, CKR_TS_C_GETFUNCTIONLIST_ABSENTE,
         CKR_TS_FONCTIONS_P11_ABSENTES},
        {"C_GetFunctionList en erreur", [] { mt_resultatGetFunctionList(CKR_GENERAL_ERROR); }, &chemins.module,
         CKR_GENERAL_ERROR, CKR_TS_FONCTIONS_P11_ABSENTES},
        {"CKR_OK sans liste", [] { mt_listeNulleGetFunctionList(); }, &chemins.module, CKR_TS_FONCTIONS_P11_ABSENTES,
         CKR_TS_FONCTIONS_P11_ABSENTES},
        {"liste sans C_Login", [] { mt_entreeNulleGetFunctionList(MT_C_Login); }, &chemins.module,
         CKR_TS_FONCTIONS_P11_ABSENTES, CKR_TS_FONCTIONS_P11_ABSENTES},
        {"liste sans C_Initialize", [] { mt_entreeNulleGetFunctionList(MT_C_Initialize); }, &chemins.module,
         CKR_TS_FONCTIONS_P11_ABSENTES, CKR_TS_FONCTIONS_P11_ABSENTES},
    };
    for (const Echec& e : echecsConnecte) {
        const std::string quoi = std::string(" (") + e.nom + ")";
        if (!connecteModule(hote)) return;
        CODE(appelleNatif("etatConnexionCarte", hote), CKR_TS_AUTHENTIFICATION_REQUISE, "etatConnexionCarte lie" + quoi);
        e.prepare();
        CODE(appelleNatif("connecte", hote, e.chemin), e.codeConnecte, "connecte" + quoi);
        const unsigned long appelsModule = mt_journal_taille();
        for (const char* operation : OPERATIONS_CARTE) {
            BilanAppelNatif b = appelleNatif(operation, hote);
            CODE(b, CKR_TS_FONCTIONS_P11_ABSENTES, operation + quoi);
            VERIFIE(b.retour == nullptr, std::string(operation) + ": resultat non nul" + quoi);
        }
        CODE(appelleNatif("initialiseLibrairie", hote), e.codeInitialise, "initialiseLibrairie" + quoi);
        VERIFIE(mt_journal_taille() == appelsModule, "un appel au module apres un connecte manque" + quoi);
    }
    VERIFIE(s.invites.empty(), "une invite apres un connecte manque");
    finDeScript(s);
}

// A native method called from inside a prompt method, as a Java host may:
// refused at once with CKR_TS_OPERATION_EN_COURS, no module call, and the
// running operation goes on as without it.
CAS(appel_imbrique_refuse) {
    mt_reinitialise();
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    const int carte = carteDeTest();
    int refus = 0;
    ReponseInvite saisie;
    saisie.methode = "demandeSaisieCodePorteur";
    saisie.textes = {std::string(scenarios::codeDuLit("PORTEUR"))};
    saisie.effet = [&] {
        // From "Java", inside the running native call: the host calls the
        // library again and catches what it throws.
        std::vector<std::string> natives = {"connecte", "initialiseLibrairie"};
        natives.insert(natives.end(), std::begin(OPERATIONS_CARTE), std::end(OPERATIONS_CARTE));
        for (const std::string& nom : natives) {
            MethodeNative p = methodeNative(nom);
            if (!p) continue;
            const unsigned long appelsModule = mt_journal_taille();
            VERIFIE(invoqueNatif(p, nom, jvm_refLocale(hote), &chemins.module) == nullptr,
                    nom + " imbrique: un resultat");
            const ObjetJava* e = jvm_exceptionEnAttente();
            VERIFIE(estCode(e, CKR_TS_OPERATION_EN_COURS),
                    nom + " imbrique: attendu PKCS11Exception CKR_TS_OPERATION_EN_COURS, recu " + decritException(e));
            VERIFIE(mt_journal_taille() == appelsModule, nom + " imbrique: un appel au module");
            jvm_effaceException();
            ++refus;
        }
    };
    s.reponses = {saisie};
    SUCCES(appelleNatif("assistantAuthentification", hote), "assistantAuthentification");
    VERIFIE(refus == 10, "les dix methodes natives appelees depuis l'invite");
    VERIFIE(mt_carte_etatConnexion(carte) == 1, "le porteur n'est pas connecte dans le module");
    // Released on the way out: the next native method runs.
    SUCCES(appelleNatif("etatConnexionCarte", hote), "etatConnexionCarte apres l'assistant");
    finDeScript(s);
}

#ifdef _WIN32
// What a JVM does at its end: the library unloaded (FreeLibrary) after it
// ran operations, then the process exits. The library has no unload hook and
// never unloads its module, so the module outlives it and still answers; the
// process must end cleanly, run after run in parallel (tests/windows/rafale.sh).
CAS_WINDOWS(dechargement) {
    mt_reinitialise();
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    const int carte = carteDeTest();
    const CK_BYTE valeur[] = {'K', 'O', 'R'};
    VERIFIE(mt_carte_ajouteObjet(carte, "KOR_DATA", valeur, sizeof valeur, 1, 1, 1) != 0, "objet KOR_DATA non cree");

    CODE(appelleNatif("etatConnexionCarte", hote), CKR_TS_AUTHENTIFICATION_REQUISE, "etatConnexionCarte");
    ReponseInvite saisie;
    saisie.methode = "demandeSaisieCodePorteur";
    saisie.textes = {std::string(scenarios::codeDuLit("PORTEUR"))};
    s.reponses = {saisie};
    SUCCES(appelleNatif("assistantAuthentification", hote), "assistantAuthentification");
    // The assistant's login holds: the read asks for no PIN.
    BilanAppelNatif lu = appelleNatif("lectureObjetDonneesApplicatives", hote);
    SUCCES(lu, "lectureObjetDonneesApplicatives");
    VERIFIE(lu.retour && lu.retour->octets == std::vector<jbyte>(valeur, valeur + sizeof valeur),
            "lecture: byte[] different de la valeur de l'objet");

    HMODULE h = reinterpret_cast<HMODULE>(bibliotheque);
    char nomBibliotheque[MAX_PATH] = {};
    GetModuleFileNameA(h, nomBibliotheque, MAX_PATH);
    VERIFIE(dechargeBibliotheque(bibliotheque), "FreeLibrary de la bibliotheque refuse");
    VERIFIE(GetModuleHandleA(nomBibliotheque) == nullptr, "la bibliotheque reste chargee apres FreeLibrary");
    bibliotheque = nullptr;

    // No unload hook: the module was never finalized, and it (this program's
    // and the library's) still answers.
    VERIFIE(mt_journal_compte(MT_C_Finalize) == 0, "C_Finalize au dechargement de la bibliotheque");
    CK_FUNCTION_LIST_PTR liste = nullptr;
    CK_ULONG nbSlots = 0;
    VERIFIE(C_GetFunctionList(&liste) == CKR_OK && liste && liste->C_GetSlotList(CK_TRUE, nullptr, &nbSlots) == CKR_OK &&
                nbSlots == 1,
            "le module ne repond plus apres le dechargement de la bibliotheque");
    finDeScript(s);
}
#endif

}  // namespace

#ifdef TSNATIVE_MARCHE
// The random walk (tests/marche) through this layer, on the test module:
// the same host object and native calls as the table's rows.
int marcheSubstitut(int argc, char** argv) {
    marche::Options options;
    std::string erreur;
    if (!marche::litOptions(std::vector<std::string>(argv + 7, argv + argc), &options, &erreur)) {
        std::fprintf(stderr, "marche: %s\n", erreur.c_str());
        return 2;
    }
    // The stand-in keeps every object Java would collect: each walk starts
    // on a machine afresh, so that millions of steps hold no more memory
    // than one walk's (the library keeps no JNI reference between calls).
    class CoucheMarche : public CoucheSubstitut {
    public:
        bool prepare(bool lier, std::string* erreur) override {
            jvm_reinitialise();
            return CoucheSubstitut::prepare(lier, erreur);
        }
    };
    CoucheMarche couche;
    marche::MaterielModule materiel;
    return marche::lance(couche, materiel, options);
}
#endif

int main(int argc, char** argv) {
#ifdef TSNATIVE_MARCHE
    if (argc >= 7 && std::strcmp(argv[1], "marche") == 0) {
        chemins = Chemins{argv[2], argv[3], argv[4], argv[5], argv[6]};
        bibliotheque = chargeBibliotheque(chemins.bibliotheque);
        if (!bibliotheque) {
            std::printf("marche: %s ne se charge pas (%s)\n", argv[2], erreurChargement().c_str());
            return 2;
        }
        return marcheSubstitut(argc, argv);
    }
#endif
    if (argc == 2 && std::strcmp(argv[1], "--liste") == 0) {
        for (const auto& c : cas()) std::printf("%s\n", c.first.c_str());
        return 0;
    }
    if (argc != 7) {
        std::fprintf(stderr, "usage: %s CAS TSNATIVE MODULE SANS_LISTE PAS_UNE_BIBLIOTHEQUE TABLE\n", argv[0]);
        return 2;
    }
    const std::string nom = argv[1];
    const bool ligne = nom.rfind("table:", 0) == 0;
    auto it = cas().find(nom);
    if (!ligne && it == cas().end()) {
        std::fprintf(stderr, "cas inconnu: %s\n", argv[1]);
        return 2;
    }
    chemins = Chemins{argv[2], argv[3], argv[4], argv[5], argv[6]};
    bibliotheque = chargeBibliotheque(chemins.bibliotheque);
    if (!bibliotheque) {
        std::printf("[ECHEC] %s: %s ne se charge pas (%s)\n", argv[1], argv[2], erreurChargement().c_str());
        return 1;
    }
    if (ligne)
        ligneDeTable(nom.substr(6));
    else
        it->second();
    hote_utiliseScript(nullptr);
    if (echecs.empty()) {
        std::printf("[ OK ] %s\n", argv[1]);
        return 0;
    }
    std::printf("[ECHEC] %s\n", argv[1]);
    for (const std::string& e : echecs) std::printf("  %s\n", e.c_str());
    return 1;
}
