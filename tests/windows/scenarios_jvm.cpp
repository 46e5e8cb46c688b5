// End-to-end runs of tsnative_win.dll as a JVM would drive it: the library is
// loaded with LoadLibrary, its native methods found with GetProcAddress and
// called with the stand-in's JNIEnv and a scripted host object, against the
// programmable Cryptoki test module (the same instance the library loads by
// path). Each scenario runs in a process of its own.
//
// Usage: substitut_jvm SCENARIO TSNATIVE_DLL MODULE_DLL DLL_SANS_LISTE FICHIER_NON_DLL
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hote_scripte.h"
#include "jvm_substitut.h"
#include "module_test.h"

namespace {

// What Java reads from PKCS11Exception.getErrorCode(): the code widened with zeros.
constexpr jlong CKR_HOST_MEMORY_JAVA = 2;                // CKR_HOST_MEMORY
// These codes are positive jlong constants because Java widens the 32-bit code with zeros.
// 0x80000001 has to arrive as 2147483649. Sign extension would give -2147483647 and fail the
// equality in attendCode.
constexpr jlong CHOIX_INVALIDE = 2147483649;            // 0x80000001
constexpr jlong LIBRAIRIE_NON_CHARGEE = 2147483650;     // 0x80000002
constexpr jlong C_GETFUNCTIONLIST_ABSENTE = 2147483651; // 0x80000003
constexpr jlong FONCTIONS_P11_ABSENTES = 2147483652;    // 0x80000004
constexpr jlong AUCUN_LECTEUR = 2147483653;             // 0x80000005
constexpr jlong AUTHENTIFICATION_REQUISE = 2147483656;  // 0x80000008
constexpr jlong ANNULATION_PORTEUR = 2147483657;        // 0x80000009
constexpr jlong OPERATION_EN_COURS = 2147483682;        // 0x80000022
constexpr jlong GENERAL_ERROR_JAVA = 5;                 // CKR_GENERAL_ERROR

// Message identifiers as the prompt methods receive them.
constexpr jlong SAISIE_CODE_A = 2147483649;              // 0x80000001
// Message identifiers and error codes are separate number spaces that overlap: 0x80000005 is
// SAISIE_CODE_B here and AUCUN_LECTEUR above. Use this group only against prompt arguments and the
// other only against exceptions. A mix-up compiles and can even pass.
constexpr jlong SAISIE_CODE_B = 2147483653;              // 0x80000005
constexpr jlong SAISIE_CODE_B_ESSAIS_FAIBLES = 2147483654;  // 0x80000006
constexpr jlong SAISIE_DEBLOCAGE = 2147483656;           // 0x80000008
// Expected as the last identifier of a prompt that follows no mistake. It is not zero, whereas the
// two removal scenarios expect a plain 0 in the same place, so the two are not interchangeable.
constexpr jlong AUCUNE_ERREUR = 2147483666;              // 0x80000012
constexpr jlong CODE_FAUX = 2147483669;                  // 0x80000015
constexpr jlong NOUVEAU_CODE = 2147483670;               // 0x80000016

// methodeNative appends the bare method name to this and looks up the result as it stands. The DLL
// therefore has to export the undecorated name, also on 32-bit Windows, where JNICALL is __stdcall
// and would by default gain an @ suffix.
constexpr const char* PREFIXE_JNI = "Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_";
constexpr const char* LIGNE_CHARGEE = "Librairie chargee avec succes!";

// Serial number of the test card, raw 16 bytes: one byte above 0x7F shows
// that it reaches Java widened without sign.
const CK_BYTE SERIE_CARTE[16] = {'T', 'S', 'W', 0xE9, '-', '0', '0', '0', '1', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
// carteDeTest sets only a serial number, so these two codes have to match what the test module
// gives a new card.
constexpr const char* CODE_PORTEUR = "1234";
constexpr const char* CODE_DEBLOCAGE = "12345678";

// The member order matters: main fills this by position from argv[2] to argv[5].
struct Chemins {
    std::string bibliotheque, module, sansListe, pasBibliotheque;
};
Chemins chemins;
// Set by main before the scenario starts. methodeNative looks up each native method in it.
HMODULE bibliotheque = nullptr;

// ---- Results of a scenario ----
std::vector<std::string> echecs;

// Records a failure and returns, so a scenario goes on after a failed check and can report
// several. A scenario passes only if `echecs` is still empty at the end.
void verifie(bool condition, const std::string& quoi, int ligne) {
    if (!condition) echecs.push_back("ligne " + std::to_string(ligne) + ": " + quoi);
}
// __LINE__ expands where the macro is used, so the report points at the scenario. `quoi` is
// evaluated even when the condition holds, so building the message must not depend on the check
// having failed, for instance by reading the first element of an empty journal.
#define VERIFIE(condition, quoi) verifie((condition), (quoi), __LINE__)

// F is deduced from the pointer being filled, so the signature comes from its declaration and is
// not checked against the DLL. A missing symbol leaves `f` null and is recorded as a failure.
template <typename F>
bool lie(HMODULE h, const char* nom, F& f) {
    FARPROC p = GetProcAddress(h, nom);
    // The detour through void (*)() keeps GCC from warning about a cast between incompatible
    // function types.
    f = reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
    if (!p) echecs.push_back(std::string("symbole absent: ") + nom);
    return p != nullptr;
}

// ---- The test module's control functions, in the instance the library loads ----
struct Module {
    // Windows keeps one instance of a DLL per path in a process, so a later load of the same path
    // by tsnative_win.dll gets this same instance. That is why cards created through these
    // pointers are visible to the library under test.
    HMODULE h = nullptr;
    // decltype only takes the type from module_test.h and does not use the function, so this
    // program needs no link-time import of the module. A signature changed in the header is
    // followed here automatically.
    decltype(&mt_reinitialise) reinitialise = nullptr;
    decltype(&mt_brancheLecteur) brancheLecteur = nullptr;
    decltype(&mt_debrancheLecteur) debrancheLecteur = nullptr;
    decltype(&mt_rebrancheLecteur) rebrancheLecteur = nullptr;
    decltype(&mt_creeCarte) creeCarte = nullptr;
    decltype(&mt_carte_numeroSerieBrut) numeroSerieBrut = nullptr;
    decltype(&mt_carte_essais) essais = nullptr;
    decltype(&mt_insereCarte) insereCarte = nullptr;
    decltype(&mt_retireCarte) retireCarte = nullptr;
    decltype(&mt_carte_slot) slotCarte = nullptr;
    decltype(&mt_carte_codePorteur) codePorteur = nullptr;
    decltype(&mt_carte_essaisRestants) essaisRestants = nullptr;
    decltype(&mt_carte_ajouteObjet) ajouteObjet = nullptr;
    decltype(&mt_objet_valeur) valeurObjet = nullptr;
    decltype(&mt_carte_etatConnexion) etatConnexion = nullptr;
    decltype(&mt_journal_compte) compteAppels = nullptr;
    decltype(&mt_journal_taille) tailleJournal = nullptr;
    decltype(&mt_journal_entree) entreeJournal = nullptr;
    // The last three pointers make the module's C_GetFunctionList misbehave: an error result, a
    // null list, or a list with one null entry. connecte_qui_echoue_ne_lie_rien uses them.
    decltype(&mt_resultatGetFunctionList) resultatGetFunctionList = nullptr;
    decltype(&mt_listeNulleGetFunctionList) listeNulleGetFunctionList = nullptr;
    decltype(&mt_entreeNulleGetFunctionList) entreeNulleGetFunctionList = nullptr;
};
// Its pointers are null until chargeModule has returned true. Scenarios that skip chargeModule
// must not touch it, nor call the helpers that go through it, such as carteDeTest, codePorteurEst
// and valeurDansModule.
Module mt;

// Call this first in a scenario that needs the module, and return if it gives false: the reason is
// then already in `echecs`, while some pointers of `mt` may be null.
bool chargeModule() {
    mt.h = LoadLibraryA(chemins.module.c_str());
    if (!mt.h) {
        echecs.push_back("module de test introuvable: " + chemins.module);
        return false;
    }
    bool ok = lie(mt.h, "mt_reinitialise", mt.reinitialise);
    // &= is used rather than && so that each lookup runs even after one has failed, and the report
    // lists all the missing symbols at once.
    ok &= lie(mt.h, "mt_brancheLecteur", mt.brancheLecteur);
    ok &= lie(mt.h, "mt_debrancheLecteur", mt.debrancheLecteur);
    ok &= lie(mt.h, "mt_rebrancheLecteur", mt.rebrancheLecteur);
    ok &= lie(mt.h, "mt_creeCarte", mt.creeCarte);
    ok &= lie(mt.h, "mt_carte_numeroSerieBrut", mt.numeroSerieBrut);
    ok &= lie(mt.h, "mt_carte_essais", mt.essais);
    ok &= lie(mt.h, "mt_insereCarte", mt.insereCarte);
    ok &= lie(mt.h, "mt_retireCarte", mt.retireCarte);
    ok &= lie(mt.h, "mt_carte_slot", mt.slotCarte);
    ok &= lie(mt.h, "mt_carte_codePorteur", mt.codePorteur);
    ok &= lie(mt.h, "mt_carte_essaisRestants", mt.essaisRestants);
    ok &= lie(mt.h, "mt_carte_ajouteObjet", mt.ajouteObjet);
    ok &= lie(mt.h, "mt_objet_valeur", mt.valeurObjet);
    ok &= lie(mt.h, "mt_carte_etatConnexion", mt.etatConnexion);
    ok &= lie(mt.h, "mt_journal_compte", mt.compteAppels);
    ok &= lie(mt.h, "mt_journal_taille", mt.tailleJournal);
    ok &= lie(mt.h, "mt_journal_entree", mt.entreeJournal);
    ok &= lie(mt.h, "mt_resultatGetFunctionList", mt.resultatGetFunctionList);
    ok &= lie(mt.h, "mt_listeNulleGetFunctionList", mt.listeNulleGetFunctionList);
    ok &= lie(mt.h, "mt_entreeNulleGetFunctionList", mt.entreeNulleGetFunctionList);
    // Done before any card or reader is created, since it resets the state the scenario is about
    // to build. It is skipped when a symbol is missing, because this pointer could be the null
    // one.
    if (ok) mt.reinitialise();
    return ok;
}

// A card with the test serial number; `slot` (or none with -1) holds it.
int carteDeTest(CK_SLOT_ID slot) {
    int carte = mt.creeCarte("TSW");
    // The serial number is set before the card goes into a reader, so the library cannot meet the
    // card without it.
    mt.numeroSerieBrut(carte, SERIE_CARTE);
    // CK_SLOT_ID is unsigned, so -1 becomes its largest value, 4294967295 with the 32-bit long of
    // Windows. The cast on both sides keeps the comparison exact; slot 0 stays an ordinary slot.
    if (slot != static_cast<CK_SLOT_ID>(-1)) mt.insereCarte(carte, slot);
    return carte;
}

// The script of the scenario: the host answers from it, and no text typed
// into it (PIN, unblocking code) may come back in a log line or an exception.
ScriptHote* scriptCourant = nullptr;

// The script is registered twice: the host answers from it, and contientSecret reads its secrets.
// Call this before the first native call, or the search for leaked codes finds nothing. The script
// is a local of the scenario and has to outlive every native call made with it.
void utiliseScript(ScriptHote& s) {
    scriptCourant = &s;
    hote_utiliseScript(&s);
}

// This is a plain substring search, so it errs on the strict side: a text with 10000 in it counts
// as showing the code 0000. An empty string among the secrets would match every text.
bool contientSecret(const std::string& texte) {
    if (!scriptCourant) return false;
    for (const std::string& secret : scriptCourant->secrets)
        if (texte.find(secret) != std::string::npos) return true;
    return false;
}

// ---- Native calls ----
using MethodeConnecte = void(JNICALL*)(JNIEnv*, jobject, jstring);
using MethodeSimple = void(JNICALL*)(JNIEnv*, jobject);
using MethodeOctets = jbyteArray(JNICALL*)(JNIEnv*, jobject);

// Returns null after recording the failure; both callers test for that before calling.
FARPROC methodeNative(const std::string& nom) {
    FARPROC p = GetProcAddress(bibliotheque, (PREFIXE_JNI + nom).c_str());
    if (!p) echecs.push_back("methode native non exportee: " + nom);
    return p;
}

// The caller chooses F, and nothing checks it against the export. A wrong signature, or one
// without JNICALL, would unbalance the stack on 32-bit Windows, where the called function removes
// its own arguments.
template <typename F>
F versMethode(FARPROC p) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(p));
}

// Calls the native method `p` (named `nom`) on `moi`, inside a native call
// already open; its byte[] result, or null.
jobject invoqueNatif(FARPROC p, const std::string& nom, jobject moi, const std::string* chemin) {
    // `chemin` is read in this branch only and must not be null here. Other methods ignore it,
    // which is why appelleNatif can default it to null.
    if (nom == "connecte") {
        // The string becomes a local reference of the frame that is open now, so a frame has to
        // exist before this function is entered.
        jobject jChemin = jvm_refLocale(jvm_nouvelleChaine(*chemin));
        versMethode<MethodeConnecte>(p)(jvm_env(), moi, static_cast<jstring>(jChemin));
        return nullptr;
    }
    if (nom == "lectureObjetDonneesApplicatives" || nom == "modificationObjetDonneesApplicatives")
        return versMethode<MethodeOctets>(p)(jvm_env(), moi);
    // Any other name is called as a void method without arguments. A native method with another
    // signature needs its own branch above.
    versMethode<MethodeSimple>(p)(jvm_env(), moi);
    return nullptr;
}

// Runs one complete native call: look up the export, open the frame, call, close the frame, then
// apply the checks common to all calls. What the method should have thrown or returned is left to
// the scenario, through the returned summary.
BilanAppelNatif appelleNatif(const std::string& nom, ObjetJava* hote, const std::string* chemin = nullptr) {
    FARPROC p = methodeNative(nom);
    // An empty summary looks like a success to attendSucces, but methodeNative has already
    // recorded the missing export, so the scenario still fails.
    if (!p) return BilanAppelNatif{};
    // The order is fixed: the frame must be open before the host becomes a local reference, and
    // the result must be handed to jvm_sortAppelNatif while its reference is still alive, since
    // closing the frame ends it.
    jvm_entreAppelNatif();
    jobject retour = invoqueNatif(p, nom, jvm_refLocale(hote), chemin);
    BilanAppelNatif bilan = jvm_sortAppelNatif(retour);
    // JNI misuse fails the scenario here even when the method gave the expected result, so
    // scenarios need not look at `violations` themselves.
    for (const std::string& v : bilan.violations) echecs.push_back(nom + ": JNI: " + v);
    if (bilan.exception && contientSecret(bilan.exception->texte))
        echecs.push_back(nom + ": un code saisi figure dans le texte de l'exception");
    // 16 is the number of local references JNI guarantees to a native method without a capacity
    // request. Holding 17 only prints a notice and does not fail the scenario.
    if (bilan.maxRefsLocales > 16)
        std::printf("  attention: %s a tenu %u references locales a la fois (16 garanties)\n", nom.c_str(),
                    static_cast<unsigned>(bilan.maxRefsLocales));
    return bilan;
}

// Accepts null, so failure messages can be built without a test. aCode and aTexte tell an absent
// code or message from a code of 0 or an empty text. A typical result ends in "PKCS11Exception
// code 2147483653".
std::string decritException(const ObjetJava* e) {
    if (!e) return "aucune exception";
    std::string d = e->classe->nom;
    if (e->aCode) d += " code " + std::to_string(e->code);
    if (e->aTexte) d += " \"" + e->texte + "\"";
    return d;
}

void attendSucces(const BilanAppelNatif& b, const std::string& nom, int ligne) {
    verifie(b.exception == nullptr, nom + ": attendu sans exception, recu " + decritException(b.exception), ligne);
}

// The class name is compared exactly, so a subclass or another exception carrying the same number
// fails. The && chain tests the pointer first and the presence of a code before its value.
void attendCode(const BilanAppelNatif& b, jlong code, const std::string& nom, int ligne) {
    const bool ok = b.exception && b.exception->classe->nom == "iaik/pkcs/pkcs11/wrapper/PKCS11Exception" &&
                    b.exception->aCode && b.exception->code == code;
    verifie(ok, nom + ": attendu PKCS11Exception " + std::to_string(code) + ", recu " + decritException(b.exception),
            ligne);
}

// Only java/lang/Exception itself is accepted, not a class derived from it, so a PKCS11Exception
// with the same message would fail.
void attendExceptionJava(const BilanAppelNatif& b, const std::string& message, const std::string& nom, int ligne) {
    const bool ok = b.exception && b.exception->classe->nom == "java/lang/Exception" && b.exception->aTexte &&
                    b.exception->texte == message;
    verifie(ok, nom + ": attendu java/lang/Exception \"" + message + "\", recu " + decritException(b.exception),
            ligne);
}

#define SUCCES(b, nom) attendSucces((b), (nom), __LINE__)
#define CODE(b, code, nom) attendCode((b), (code), (nom), __LINE__)

// ---- Scripts ----
ReponseInvite reponse(const std::string& methode, jint valeur) {
    // Fields not set here keep the defaults of ReponseInvite. saisieCode, action and the scenarios
    // start from this and add typed texts, an effect or a byte value.
    ReponseInvite r;
    r.methode = methode;
    r.reponse = valeur;
    return r;
}

// The typed code travels in `textes`, while 0 is the numeric answer the scenarios give for a
// prompt the user went through with.
ReponseInvite saisieCode(const char* code) {
    ReponseInvite r = reponse("demandeSaisieCodePorteur", 0);
    r.textes = {std::string(code)};
    return r;
}

// `effet` runs while the library waits inside the prompt, so the card or reader has already moved
// when the native code goes on. Without it the library would find the module unchanged.
ReponseInvite action(std::function<void()> effet) {
    ReponseInvite r = reponse("demandeActionLecteurCarte", 0);
    r.effet = std::move(effet);
    return r;
}

// SansObjet skips the check of the serial number, Nulle requires that Java received null, and
// Carte requires the 16 bytes of SERIE_CARTE.
enum class Serie { SansObjet, Nulle, Carte };
// Scenarios fill this by position and leave out trailing members, so a new member belongs at the
// end with a default.
struct InviteAttendue {
    std::string methode;
    std::vector<jlong> identifiants;
    Serie serie = Serie::SansObjet;
    // Compared only for demandeActionLecteurCarte; a value given for another prompt has no effect.
    jint action = 0;
};

// The prompts made, in order, with their arguments as Java received them.
void attendInvites(const ScriptHote& s, const std::vector<InviteAttendue>& attendues, int ligne) {
    // A wrong count is recorded but does not stop the comparison. The loop then covers the prompts
    // both lists have, so the report also shows where the sequences diverge.
    verifie(s.invites.size() == attendues.size(),
            "invites: " + std::to_string(s.invites.size()) + " recues, " + std::to_string(attendues.size()) +
                " attendues",
            ligne);
    // CK_BYTE is unsigned, so the byte 0xE9 becomes the jchar 0x00E9 (233). A library that widened
    // it through a signed char would deliver 0xFFE9 (65513) and fail the comparison below.
    const std::vector<jchar> serieCarte(SERIE_CARTE, SERIE_CARTE + 16);
    for (size_t i = 0; i < s.invites.size() && i < attendues.size(); ++i) {
        const InviteRecue& r = s.invites[i];
        const InviteAttendue& a = attendues[i];
        const std::string ou = "invite " + std::to_string(i + 1) + " (" + a.methode + ")";
        verifie(r.methode == a.methode, ou + ": recu " + r.methode, ligne);
        std::string ids;
        for (jlong id : r.identifiants) ids += " " + std::to_string(id);
        // The identifiers have to match in number and order as well as in value: {SAISIE_CODE_B,
        // AUCUNE_ERREUR} differs from the same two swapped.
        verifie(r.identifiants == a.identifiants, ou + ": identifiants recus" + ids, ligne);
        if (a.methode == "demandeActionLecteurCarte")
            verifie(r.action == a.action, ou + ": action " + std::to_string(r.action), ligne);
        if (a.serie == Serie::Nulle) verifie(r.serieNulle, ou + ": numero de serie non nul", ligne);
        if (a.serie == Serie::Carte)
            verifie(!r.serieNulle && r.serie == serieCarte,
                    ou + ": numero de serie different des 16 octets de la carte (longueur " +
                        std::to_string(r.serie.size()) + ")",
                    ligne);
    }
}

// Call this last, once the final native call has returned: it looks for leaked codes in the whole
// journal and treats answers still queued as failures. A leftover answer means the library asked
// for fewer prompts than the scenario planned.
void finDeScript(const ScriptHote& s) {
    for (const std::string& e : s.erreurs) echecs.push_back("hote: " + e);
    for (const LigneJournal& l : s.journal)
        if (contientSecret(l.texte)) echecs.push_back("un code saisi figure dans une ligne de journal");
    if (!s.reponses.empty())
        echecs.push_back("hote: " + std::to_string(s.reponses.size()) + " reponse(s) du script jamais demandee(s)");
}

// The whole journal has to match, so one extra line fails as much as a missing one. Comparing the
// sizes first also keeps the indexing below within bounds.
bool journalEst(const ScriptHote& s, const std::vector<LigneJournal>& attendu) {
    if (s.journal.size() != attendu.size()) return false;
    for (size_t i = 0; i < attendu.size(); ++i)
        if (s.journal[i].niveau != attendu[i].niveau || s.journal[i].texte != attendu[i].texte) return false;
    return true;
}

std::vector<jbyte> valeurDansModule(CK_OBJECT_HANDLE h) {
    CK_BYTE tampon[256];
    // `n` goes in as the capacity of the buffer and comes back as the length of the value. A value
    // the module cannot deliver in 256 bytes gives an empty vector, which the caller's comparison
    // with a non-empty value then rejects.
    CK_ULONG n = sizeof tampon;
    if (mt.valeurObjet(h, tampon, &n) != 0) return {};
    return std::vector<jbyte>(tampon, tampon + n);
}

bool codePorteurEst(int carte, const char* attendu) {
    // Zeroed so that strcmp meets a terminator even if the module writes nothing.
    char tampon[32] = {};
    mt.codePorteur(carte, tampon, sizeof tampon);
    return std::strcmp(tampon, attendu) == 0;
}

// connecte on the module and initialiseLibrairie, both without exception.
bool connecteModule(ObjetJava* hote) {
    SUCCES(appelleNatif("connecte", hote, &chemins.module), "connecte");
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie");
    // This looks at the whole failure list, not just the two calls above. A check that failed
    // earlier in the scenario therefore also makes it return false and ends the scenario.
    return echecs.empty();
}

// ---- Scenarios ----
std::map<std::string, void (*)()>& scenarios() {
    // A static inside the function is built on first use. The Enregistrement objects call this
    // during static initialisation, before main, and must find the map ready. Being a std::map, it
    // also makes --liste print the names in alphabetical order.
    static std::map<std::string, void (*)()> s;
    return s;
}
struct Enregistrement {
    Enregistrement(const char* nom, void (*f)()) { scenarios()[nom] = f; }
};
// Declares the function, registers it under its name as text, then opens its definition so that
// the braces after the macro become the body. SCENARIO(avant_connecte) yields
// scenario_avant_connecte, run by the command-line argument "avant_connecte". Adding a scenario
// needs no other list to be updated.
#define SCENARIO(nom)                                            \
    void scenario_##nom();                                       \
    const Enregistrement enregistrement_##nom(#nom, scenario_##nom); \
    void scenario_##nom()

// The test module is not loaded here, so these answers come from the library's own state. The ten
// native methods other than connecte split into two codes: nine report missing functions,
// initialiseLibrairie a library that is not loaded.
SCENARIO(avant_connecte) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    for (const char* m : {"etatConnexionCarte", "assistantAuthentification", "etatSaisieCodePorteur",
                          "recyclageCodePorteur", "authentificationApresRetraitCarte",
                          "authentificationApresRetraitLecteur"})
        CODE(appelleNatif(m, hote), FONCTIONS_P11_ABSENTES, m);
    for (const char* m : {"lectureObjetDonneesApplicatives", "modificationObjetDonneesApplicatives"}) {
        BilanAppelNatif b = appelleNatif(m, hote);
        CODE(b, FONCTIONS_P11_ABSENTES, m);
        VERIFIE(b.retour == nullptr, std::string(m) + ": resultat non nul avec une exception");
    }
    // initialiseLibrairie answers differently because it tells "nothing loaded" from "loaded
    // without a function list". The failing connecte scenarios use this difference to see how far
    // connecte got.
    CODE(appelleNatif("initialiseLibrairie", hote), LIBRAIRIE_NON_CHARGEE, "initialiseLibrairie");
    // Checked after all the calls above, so it covers each of them.
    VERIFIE(s.journal.empty(), "ligne de journal avant connecte");
    finDeScript(s);
}

SCENARIO(connecte_fichier_non_bibliotheque) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    CODE(appelleNatif("connecte", hote, &chemins.pasBibliotheque), LIBRAIRIE_NON_CHARGEE, "connecte");
    // One error line: the loader's message (FormatMessage of GetLastError), with the path.
    const std::string debut = "Echec du chargement de la librairie: " + chemins.pasBibliotheque + ": ";
    // rfind with position 0 is a prefix test. The loader's own wording after the path is not
    // compared; only "(erreur " has to follow somewhere. The size test comes first so that
    // journal[0] exists.
    VERIFIE(s.journal.size() == 1 && s.journal[0].niveau == 4 && s.journal[0].texte.rfind(debut, 0) == 0 &&
                s.journal[0].texte.find("(erreur ") != std::string::npos,
            "journal de connecte: la raison du chargeur, niveau 4, seule" +
                (s.journal.empty() ? std::string() : ": " + s.journal[0].texte));
    CODE(appelleNatif("etatConnexionCarte", hote), FONCTIONS_P11_ABSENTES, "etatConnexionCarte");
    finDeScript(s);
}

SCENARIO(connecte_sans_c_getfunctionlist) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    CODE(appelleNatif("connecte", hote, &chemins.sansListe), C_GETFUNCTIONLIST_ABSENTE, "connecte");
    // The success line is expected although connecte throws: it is written once the DLL is loaded,
    // and the missing export is found afterwards.
    VERIFIE(journalEst(s, {{2, LIGNE_CHARGEE}}), "journal de connecte: la ligne de succes, niveau 2, seule");
    // Loaded but unbound: the module handle is set, the function list is not.
    CODE(appelleNatif("initialiseLibrairie", hote), FONCTIONS_P11_ABSENTES, "initialiseLibrairie");
    CODE(appelleNatif("etatConnexionCarte", hote), FONCTIONS_P11_ABSENTES, "etatConnexionCarte");
    finDeScript(s);
}

// The JVM out of memory for the path's characters.
SCENARIO(connecte_sans_memoire_pour_le_chemin) {
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    // Set right before the call with a count of 1, so it is the first request for a string's
    // characters during connecte that fails. Requests after that work again.
    jvm_refuseCaracteresChaine(1);
    CODE(appelleNatif("connecte", hote, &chemins.module), CKR_HOST_MEMORY_JAVA, "connecte");
    VERIFIE(journalEst(s, {{4, "Librairie non chargee pour cause de memoire insuffisante"}}),
            "journal de connecte: la ligne d'erreur, niveau 4, seule");
    // Shows that connecte gave up before loading anything: a loaded but unbound module would give
    // FONCTIONS_P11_ABSENTES here.
    CODE(appelleNatif("initialiseLibrairie", hote), LIBRAIRIE_NON_CHARGEE, "initialiseLibrairie");
    finDeScript(s);
}

// A module in a folder whose name is not ASCII, as a user folder with an
// accent: it loads (the wide-character loader gets the path as Java holds it).
SCENARIO(connecte_chemin_accentue) {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    const std::wstring dossier = std::wstring(temp, n) + L"tsnative-H\u00e9l\u00e8ne";
    const std::wstring copie = dossier + L"\\module.dll";
    wchar_t origine[MAX_PATH];
    // The path came in through the narrow argv of main, hence the ANSI code page rather than
    // UTF-8. The -1 makes the conversion include the terminator.
    MultiByteToWideChar(CP_ACP, 0, chemins.module.c_str(), -1, origine, MAX_PATH);
    CreateDirectoryW(dossier.c_str(), nullptr);  // kept from an earlier run: fine
    // FALSE lets the copy overwrite the one left by an earlier run.
    if (!CopyFileW(origine, copie.c_str(), FALSE)) {
        echecs.push_back("copie du module dans le dossier accentue impossible");
        return;
    }
    // A UTF-16 unit takes at most three bytes in UTF-8, so four per unit leaves room for the
    // terminator as well. The accented e, U+00E9, becomes the two bytes C3 A9.
    char utf8[4 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, copie.c_str(), -1, utf8, sizeof utf8, nullptr, nullptr);
    const std::string chemin = utf8;  // as a Java String holds it (no character beyond U+FFFF here)

    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    SUCCES(appelleNatif("connecte", hote, &chemin), "connecte (dossier accentue)");
    VERIFIE(journalEst(s, {{2, LIGNE_CHARGEE}}), "journal de connecte: la ligne de succes, niveau 2, seule");
    // GetModuleHandleW finds a module already in the process and does not load one, so a handle
    // proves that connecte loaded this very copy.
    VERIFIE(GetModuleHandleW(copie.c_str()) != nullptr, "la copie du dossier accentue n'est pas chargee");
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie");
    // The copy is a module of its own, with no reader yet.
    CODE(appelleNatif("etatConnexionCarte", hote), AUCUN_LECTEUR, "etatConnexionCarte");
    finDeScript(s);
}

SCENARIO(connecte_module) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    // Checked before the second connecte further down, while the journal can hold only what the
    // first one wrote.
    VERIFIE(journalEst(s, {{2, LIGNE_CHARGEE}}), "journal de connecte: la ligne de succes, niveau 2, seule");
    // Initialised already: the module's 0x191 is no failure.
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie (2e)");
    // The library drove the instance this program loaded.
    VERIFIE(mt.compteAppels(MT_C_Initialize) == 2, "C_Initialize non vu deux fois par le module charge ici");
    MtAppel dernier{};
    // Entries count from 0, so size - 1 is the latest call. This has to run before the next native
    // call, which may add entries of its own.
    VERIFIE(mt.entreeJournal(mt.tailleJournal() - 1, &dernier) && dernier.fonction == MT_C_Initialize &&
                dernier.resultat == CKR_CRYPTOKI_ALREADY_INITIALIZED,
            "second C_Initialize: CKR_CRYPTOKI_ALREADY_INITIALIZED attendu");

    CODE(appelleNatif("etatConnexionCarte", hote), AUCUN_LECTEUR, "etatConnexionCarte sans lecteur");
    // One reader with a card in it, so the answer moves from "no reader" to "login required"
    // without another connecte or initialisation.
    carteDeTest(mt.brancheLecteur());
    CODE(appelleNatif("etatConnexionCarte", hote), AUTHENTIFICATION_REQUISE, "etatConnexionCarte sans login");
    // A second connecte on the same path binds the same module again.
    SUCCES(appelleNatif("connecte", hote, &chemins.module), "connecte (2e)");
    CODE(appelleNatif("etatConnexionCarte", hote), AUTHENTIFICATION_REQUISE, "etatConnexionCarte apres 2e connecte");
    finDeScript(s);
}

SCENARIO(assistant_code_faux_puis_bon) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    CK_SLOT_ID lecteur = mt.brancheLecteur();
    // The card is created outside any reader while an empty reader is plugged in. That is what
    // leads the assistant to ask for an insertion first.
    int carte = carteDeTest(static_cast<CK_SLOT_ID>(-1));

    ReponseInvite insertion = reponse("demandeInsertionCarte", 0);
    // Captures copies of the card and slot numbers. `mt` is a global, so it is reached directly
    // and not captured.
    insertion.effet = [=] { mt.insereCarte(carte, lecteur); };
    // The answers are used in order: insertion, a wrong code, then the right one. Any of them
    // still queued at the end fails in finDeScript.
    s.reponses = {insertion, saisieCode("0000"), saisieCode(CODE_PORTEUR)};
    SUCCES(appelleNatif("assistantAuthentification", hote), "assistantAuthentification");
    attendInvites(s,
                  {{"demandeInsertionCarte", {}, Serie::SansObjet},
                   {"demandeSaisieCodePorteur", {SAISIE_CODE_B, AUCUNE_ERREUR}, Serie::Carte},
                   {"demandeSaisieCodePorteur", {SAISIE_CODE_B_ESSAIS_FAIBLES, CODE_FAUX}, Serie::Carte}},
                  __LINE__);
    // Asks the module rather than the library, so a success the library merely reported would not
    // be enough.
    VERIFIE(mt.etatConnexion(carte) == 1, "le porteur n'est pas connecte dans le module");
    // The assistant's session stays open, logged in.
    SUCCES(appelleNatif("etatConnexionCarte", hote), "etatConnexionCarte apres l'assistant");
    finDeScript(s);
}

SCENARIO(saisie_code_porteur) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    carteDeTest(mt.brancheLecteur());

    // Choice 2 selects message set A.
    s.reponses = {reponse("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", 2), saisieCode(CODE_PORTEUR)};
    SUCCES(appelleNatif("etatSaisieCodePorteur", hote), "etatSaisieCodePorteur");
    attendInvites(s,
                  {{"demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", {}, Serie::SansObjet},
                   {"demandeSaisieCodePorteur", {SAISIE_CODE_A, AUCUNE_ERREUR}, Serie::Carte}},
                  __LINE__);

    // Answers that end the entry before any PIN prompt.
    struct {
        // -1 is the user's cancellation and 0 a choice that is not on offer; each has its own
        // error code.
        jint choix;
        jlong code;
    } const fins[] = {{-1, ANNULATION_PORTEUR}, {0, CHOIX_INVALIDE}};
    for (const auto& f : fins) {
        // Prompts pile up in the script, so they are cleared to let the count below concern this
        // call alone.
        s.invites.clear();
        s.reponses = {reponse("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", f.choix)};
        CODE(appelleNatif("etatSaisieCodePorteur", hote), f.code,
             "etatSaisieCodePorteur, choix " + std::to_string(f.choix));
        // The single prompt expected is the choice itself; a second one would mean that the
        // library went on to ask for the PIN.
        VERIFIE(s.invites.size() == 1, "une invite de saisie apres le choix " + std::to_string(f.choix));
    }
    finDeScript(s);
}

SCENARIO(recyclage_code_porteur) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    int carte = carteDeTest(mt.brancheLecteur());
    mt.essais(carte, CKU_USER, 3, 0);  // PIN locked

    ReponseInvite r = reponse("demandeRecyclageCodePorteur", 0);
    // The unblocking code comes first, then the new PIN twice.
    r.textes = {std::string(CODE_DEBLOCAGE), std::string("4321"), std::string("4321")};
    s.reponses = {r};
    SUCCES(appelleNatif("recyclageCodePorteur", hote), "recyclageCodePorteur");
    attendInvites(s, {{"demandeRecyclageCodePorteur", {SAISIE_DEBLOCAGE, NOUVEAU_CODE, AUCUNE_ERREUR}, Serie::Carte}},
                  __LINE__);
    VERIFIE(codePorteurEst(carte, "4321"), "le nouveau code porteur n'est pas celui de la carte");
    // The counter stood at 0 before the call, so 3 shows that the unblocking restored it as well
    // as changing the PIN.
    VERIFIE(mt.essaisRestants(carte, CKU_USER) == 3, "compteur du code porteur non remis a 3");

    // The new PIN opens the card.
    s.invites.clear();
    s.reponses = {saisieCode("4321")};
    SUCCES(appelleNatif("assistantAuthentification", hote), "assistantAuthentification avec le nouveau code");
    attendInvites(s, {{"demandeSaisieCodePorteur", {SAISIE_CODE_B, AUCUNE_ERREUR}, Serie::Carte}}, __LINE__);
    finDeScript(s);
}

SCENARIO(objet_donnees_lecture_modification) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    int carte = carteDeTest(mt.brancheLecteur());
    // These bytes catch common conversion errors: 0x00 in front would cut short a value handled as
    // a C string, and 0x80 and 0xFF are negative as jbyte, -128 and -1.
    const CK_BYTE valeur[] = {0x00, 0x7F, 0x80, 0xFF, 'K'};
    CK_OBJECT_HANDLE objet = mt.ajouteObjet(carte, "KOR_DATA", valeur, sizeof valeur, 1, 1, 1);
    VERIFIE(objet != 0, "objet KOR_DATA non cree");
    const std::vector<jbyte> attendue(valeur, valeur + sizeof valeur);

    s.reponses = {saisieCode(CODE_PORTEUR)};
    BilanAppelNatif lu = appelleNatif("lectureObjetDonneesApplicatives", hote);
    SUCCES(lu, "lectureObjetDonneesApplicatives");
    // The pointer and the kind of object are tested before the contents, so a null or another kind
    // of object is reported rather than read as a byte array.
    VERIFIE(lu.retour && lu.retour->genre == GenreObjet::TableauOctets && lu.retour->octets == attendue,
            "lecture: byte[] different de la valeur de l'objet");

    // The read closed its session, which ended the login: the PIN comes again.
    std::vector<jbyte> nouvelle;
    // Gives 40 bytes starting 0xF0, 0xE9, 0xE2. From i = 35 the number is negative (-5, stored as
    // 0xFB), and the last one is -33, or 0xDF. The new value is longer than the 5 bytes it
    // replaces, so the write has to change the length too.
    for (int i = 0; i < 40; ++i) nouvelle.push_back(static_cast<jbyte>(0xF0 - 7 * i));
    ReponseInvite modif = reponse("demandeModificationObjetDonneesApplicatives", 0);
    modif.valeur = nouvelle;
    s.invites.clear();
    s.reponses = {saisieCode(CODE_PORTEUR), modif};
    BilanAppelNatif ecrit = appelleNatif("modificationObjetDonneesApplicatives", hote);
    SUCCES(ecrit, "modificationObjetDonneesApplicatives");
    VERIFIE(ecrit.retour && ecrit.retour->octets == nouvelle, "modification: byte[] rendu different du nouveau");
    // Compared with the module's own copy, since the returned array alone could be right without
    // anything having been written.
    VERIFIE(valeurDansModule(objet) == nouvelle, "modification: valeur de l'objet dans le module");
    // invites[0] is the PIN prompt, so the modification prompt is invites[1]; the size test makes
    // that index valid. The user must be shown the value as it was before the change.
    VERIFIE(s.invites.size() == 2 && s.invites[1].methode == "demandeModificationObjetDonneesApplicatives" &&
                !s.invites[1].valeurNulle && s.invites[1].valeur == attendue,
            "l'invite de modification n'a pas recu la valeur courante");
    finDeScript(s);
}

SCENARIO(retrait_carte) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    CK_SLOT_ID premier = mt.brancheLecteur();
    CK_SLOT_ID second = mt.brancheLecteur();
    int carte = carteDeTest(premier);

    // The card comes back in the other reader.
    s.reponses = {action([=] { mt.retireCarte(carte); }), action([=] { mt.insereCarte(carte, second); }),
                  reponse("alerteCarteRetrouvee", 0), saisieCode(CODE_PORTEUR)};
    SUCCES(appelleNatif("authentificationApresRetraitCarte", hote), "authentificationApresRetraitCarte");
    // Action 1 goes with the removal and 2 with the insertion. The serial number is null in the
    // first prompt and is the card's in the second, so the user is told which card to bring back.
    attendInvites(s,
                  {{"demandeActionLecteurCarte", {}, Serie::Nulle, 1},
                   {"demandeActionLecteurCarte", {}, Serie::Carte, 2},
                   {"alerteCarteRetrouvee", {}, Serie::SansObjet},
                   {"demandeSaisieCodePorteur", {SAISIE_CODE_B, 0}, Serie::Carte}},
                  __LINE__);
    // The slot is checked as well as the login: it proves that the card was found in a reader
    // other than the one it left.
    VERIFIE(mt.slotCarte(carte) == second && mt.etatConnexion(carte) == 1,
            "le porteur n'est pas connecte sur la carte remise dans le second lecteur");
    finDeScript(s);
}

SCENARIO(retrait_lecteur) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    CK_SLOT_ID lecteur = mt.brancheLecteur();
    int carte = carteDeTest(lecteur);

    // Only the reader moves; the card is left in it. The same slot number is used to plug the
    // reader back in, so the card is expected to reappear where it was.
    s.reponses = {action([=] { mt.debrancheLecteur(lecteur); }), action([=] { mt.rebrancheLecteur(lecteur); }),
                  reponse("alerteCarteRetrouvee", 0), saisieCode(CODE_PORTEUR)};
    SUCCES(appelleNatif("authentificationApresRetraitLecteur", hote), "authentificationApresRetraitLecteur");
    // Same sequence as for a removed card, but with action 3 for unplugging the reader and 4 for
    // plugging it back in.
    attendInvites(s,
                  {{"demandeActionLecteurCarte", {}, Serie::Nulle, 3},
                   {"demandeActionLecteurCarte", {}, Serie::Carte, 4},
                   {"alerteCarteRetrouvee", {}, Serie::SansObjet},
                   {"demandeSaisieCodePorteur", {SAISIE_CODE_B, 0}, Serie::Carte}},
                  __LINE__);
    VERIFIE(mt.etatConnexion(carte) == 1, "le porteur n'est pas connecte apres le retour du lecteur");
    finDeScript(s);
}

// Without the wrapper's exception class, the JVM's lookup error is what Java sees.
SCENARIO(classe_pkcs11exception_absente) {
    ScriptHote s;
    utiliseScript(s);
    // Done before any native call, so the library's first lookup of the class already fails. No
    // module is needed, because both methods throw for want of a function list.
    jvm_retireDuClassPath("iaik/pkcs/pkcs11/wrapper/PKCS11Exception");
    ObjetJava* hote = hote_nouveau();
    // One void method and one returning byte[], so that the null result is also checked where
    // there is a result to give.
    for (const char* m : {"etatConnexionCarte", "lectureObjetDonneesApplicatives"}) {
        BilanAppelNatif b = appelleNatif(m, hote);
        VERIFIE(b.exception && b.exception->classe->nom == "java/lang/NoClassDefFoundError",
                std::string(m) + ": attendu NoClassDefFoundError, recu " + decritException(b.exception));
        VERIFIE(b.retour == nullptr, std::string(m) + ": resultat non nul");
    }
    finDeScript(s);
}

// A host class without `log`: the binding goes on, Java sees the missing method.
SCENARIO(methode_log_absente) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    BilanAppelNatif b = appelleNatif("connecte", hote_nouveauSans("log"), &chemins.module);
    attendExceptionJava(b, "Methode log inexistante", "connecte", __LINE__);
    // A second, complete host. That initialiseLibrairie works with it shows that the binding lives
    // in the library and not in the host object passed to connecte.
    ObjetJava* hote = hote_nouveau();
    SUCCES(appelleNatif("initialiseLibrairie", hote), "initialiseLibrairie apres connecte");
    CODE(appelleNatif("etatConnexionCarte", hote), AUCUN_LECTEUR, "etatConnexionCarte");
    finDeScript(s);
}

// A host class without the PIN prompt: the first exception is what Java sees.
SCENARIO(methode_saisie_absente) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    // Connected through a complete host, so the only thing missing in the next call is the prompt
    // method.
    if (!connecteModule(hote_nouveau())) return;
    int carte = carteDeTest(mt.brancheLecteur());
    BilanAppelNatif b = appelleNatif("assistantAuthentification", hote_nouveauSans("demandeSaisieCodePorteur"));
    attendExceptionJava(b, "Methode demandeSaisieCodePorteur inexistante", "assistantAuthentification", __LINE__);
    // With no way to ask for the PIN, the library must leave the card logged out.
    VERIFIE(mt.etatConnexion(carte) == 0, "connecte sans code porteur");
    finDeScript(s);
}

// The eight card operations.
const char* const OPERATIONS_CARTE[] = {
    "etatConnexionCarte",           "assistantAuthentification",          "etatSaisieCodePorteur",
    "recyclageCodePorteur",         "authentificationApresRetraitCarte", "authentificationApresRetraitLecteur",
    "lectureObjetDonneesApplicatives", "modificationObjetDonneesApplicatives",
};

// A connecte that fails after one that worked binds nothing: every card
// operation fails as before any connecte, with no call to the module bound
// earlier, and no list is ever called through a missing entry.
SCENARIO(connecte_qui_echoue_ne_lie_rien) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    // The card stays in its reader for all the rows of the table, which is why a bound library
    // answers AUTHENTIFICATION_REQUISE at the start of each pass.
    carteDeTest(mt.brancheLecteur());
    struct Echec {
        const char* nom;
        // Run just before the failing connecte; empty for the rows where the path alone causes the
        // failure.
        std::function<void()> prepare;
        const std::string* chemin;
        jlong codeConnecte;
        // LIBRAIRIE_NON_CHARGEE when the file could not be loaded at all, FONCTIONS_P11_ABSENTES
        // when it was loaded but gave no usable list.
        jlong codeInitialise;
    };
    const Echec echecsConnecte[] = {
        {"pas une DLL", [] {}, &chemins.pasBibliotheque, LIBRAIRIE_NON_CHARGEE, LIBRAIRIE_NON_CHARGEE},
        {"sans C_GetFunctionList", [] {}, &chemins.sansListe, C_GETFUNCTIONLIST_ABSENTE, FONCTIONS_P11_ABSENTES},
        {"C_GetFunctionList en erreur", [] { mt.resultatGetFunctionList(CKR_GENERAL_ERROR); }, &chemins.module,
         GENERAL_ERROR_JAVA, FONCTIONS_P11_ABSENTES},
        {"CKR_OK sans liste", [] { mt.listeNulleGetFunctionList(); }, &chemins.module, FONCTIONS_P11_ABSENTES,
         FONCTIONS_P11_ABSENTES},
        {"liste sans C_Login", [] { mt.entreeNulleGetFunctionList(MT_C_Login); }, &chemins.module,
         FONCTIONS_P11_ABSENTES, FONCTIONS_P11_ABSENTES},
        {"liste sans C_Initialize", [] { mt.entreeNulleGetFunctionList(MT_C_Initialize); }, &chemins.module,
         FONCTIONS_P11_ABSENTES, FONCTIONS_P11_ABSENTES},
    };
    for (const Echec& e : echecsConnecte) {
        const std::string quoi = std::string(" (") + e.nom + ")";
        // Each row starts from a working binding, since the point is that a failed connecte undoes
        // it. connecteModule looks at all the failures so far, so the table stops after the first
        // row that fails a check.
        if (!connecteModule(hote)) return;
        CODE(appelleNatif("etatConnexionCarte", hote), AUTHENTIFICATION_REQUISE, "etatConnexionCarte lie" + quoi);
        // The fault has to last for one C_GetFunctionList call only: nothing here undoes it, and
        // the next pass starts with a connecte on the same module that must succeed.
        e.prepare();
        CODE(appelleNatif("connecte", hote, e.chemin), e.codeConnecte, "connecte" + quoi);
        // Taken after connecte, which may reach the module itself. From here to the end of the
        // pass the count must not move, initialiseLibrairie included.
        const unsigned long appelsModule = mt.tailleJournal();
        for (const char* operation : OPERATIONS_CARTE) {
            BilanAppelNatif b = appelleNatif(operation, hote);
            CODE(b, FONCTIONS_P11_ABSENTES, operation + quoi);
            VERIFIE(b.retour == nullptr, std::string(operation) + ": resultat non nul" + quoi);
        }
        CODE(appelleNatif("initialiseLibrairie", hote), e.codeInitialise, "initialiseLibrairie" + quoi);
        VERIFIE(mt.tailleJournal() == appelsModule, "un appel au module apres un connecte manque" + quoi);
    }
    // The prompts are not cleared between rows, so this one check covers the whole table.
    VERIFIE(s.invites.empty(), "une invite apres un connecte manque");
    finDeScript(s);
}

// A native method called from inside a prompt method, as a Java host may:
// refused at once with CKR_TS_OPERATION_EN_COURS, no module call, and the
// running operation goes on as without it.
SCENARIO(appel_imbrique_refuse) {
    if (!chargeModule()) return;
    ScriptHote s;
    utiliseScript(s);
    ObjetJava* hote = hote_nouveau();
    if (!connecteModule(hote)) return;
    const int carte = carteDeTest(mt.brancheLecteur());
    int refus = 0;
    ReponseInvite saisie = saisieCode(CODE_PORTEUR);
    // Captures by reference, which is sound because the effect runs during the appelleNatif call
    // below, while these locals are alive.
    saisie.effet = [&] {
        // From "Java", inside the running native call: the host calls the
        // library again and catches what it throws.
        std::vector<std::string> natives = {"connecte", "initialiseLibrairie"};
        natives.insert(natives.end(), std::begin(OPERATIONS_CARTE), std::end(OPERATIONS_CARTE));
        for (const std::string& nom : natives) {
            FARPROC p = methodeNative(nom);
            if (!p) continue;
            const unsigned long appelsModule = mt.tailleJournal();
            // Uses invoqueNatif and not appelleNatif, which would open and close a frame in the
            // middle of the running call. The references made here stay in the outer frame: ten
            // for the host and one for the path, 11 in all, which may set off the notice about 16
            // references.
            VERIFIE(invoqueNatif(p, nom, jvm_refLocale(hote), &chemins.module) == nullptr,
                    nom + " imbrique: un resultat");
            const ObjetJava* e = jvm_exceptionEnAttente();
            VERIFIE(e && e->classe->nom == "iaik/pkcs/pkcs11/wrapper/PKCS11Exception" && e->aCode &&
                        e->code == OPERATION_EN_COURS,
                    nom + " imbrique: attendu PKCS11Exception " + std::to_string(OPERATION_EN_COURS) + ", recu " +
                        decritException(e));
            VERIFIE(mt.tailleJournal() == appelsModule, nom + " imbrique: un appel au module");
            // Java catches the exception at this point. Left pending, it would make the next JNI
            // calls violations and would surface as the result of the outer operation.
            jvm_effaceException();
            ++refus;
        }
    };
    s.reponses = {saisie};
    SUCCES(appelleNatif("assistantAuthentification", hote), "assistantAuthentification");
    // `refus` grows once for each method found and called, whether or not the checks above held: 2
    // + 8 = 10. It proves that the effect ran once and that no method was skipped.
    VERIFIE(refus == 10, "les dix methodes natives appelees depuis l'invite");
    VERIFIE(mt.etatConnexion(carte) == 1, "le porteur n'est pas connecte dans le module");
    // Released on the way out: the next native method runs.
    SUCCES(appelleNatif("etatConnexionCarte", hote), "etatConnexionCarte apres l'assistant");
    finDeScript(s);
}

}  // namespace

int main(int argc, char** argv) {
    // Prints one scenario name per line, so that a caller can start a process for each.
    if (argc == 2 && std::strcmp(argv[1], "--liste") == 0) {
        for (const auto& s : scenarios()) std::printf("%s\n", s.first.c_str());
        return 0;
    }
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s SCENARIO TSNATIVE_DLL MODULE_DLL DLL_SANS_LISTE FICHIER_NON_DLL\n", argv[0]);
        return 2;
    }
    // Looked up before the library is loaded. An unknown name or a wrong argument count exits with
    // 2, a failed scenario with 1, which lets a caller tell misuse from failure.
    auto it = scenarios().find(argv[1]);
    if (it == scenarios().end()) {
        std::fprintf(stderr, "scenario inconnu: %s\n", argv[1]);
        return 2;
    }
    chemins = Chemins{argv[2], argv[3], argv[4], argv[5]};
    // Loaded before the scenario runs, because methodeNative needs the handle.
    bibliotheque = LoadLibraryA(chemins.bibliotheque.c_str());
    if (!bibliotheque) {
        std::printf("[ECHEC] %s: %s ne se charge pas (erreur %lu)\n", argv[1], argv[2], GetLastError());
        return 1;
    }
    it->second();
    // The script was a local of the scenario and is gone by now, so the host must not keep a
    // pointer to it.
    hote_utiliseScript(nullptr);
    if (echecs.empty()) {
        std::printf("[ OK ] %s\n", argv[1]);
        return 0;
    }
    std::printf("[ECHEC] %s\n", argv[1]);
    for (const std::string& e : echecs) std::printf("  %s\n", e.c_str());
    return 1;
}
