// Prompt methods of the scripted host.
#include "hote_scripte.h"

namespace {

// Written with slashes, the form in which JNI names classes.
constexpr const char* NOM_CLASSE_HOTE = "fr/tarvel/kor3/exemple/modele/jni/TraitementsSpecifiquesImplementation";

// Not owned. While it is null, prompts are not recorded, error texts are dropped and every prompt
// is answered with -1.
ScriptHote* script = nullptr;

// Errors are only collected here, never thrown or printed: a test sees them by reading erreurs in
// its script.
void erreur(const std::string& texte) {
    if (script) script->erreurs.push_back(texte);
}

// A null array and an empty one stay distinct: null sets serieNulle and leaves serie untouched,
// while an empty array gives an empty serie with serieNulle false.
void litSerie(const ValeurJava& a, InviteRecue& invite) {
    invite.serieNulle = a.objet == nullptr;
    if (a.objet) invite.serie = a.objet->caracteres;
}

// Takes the next scripted answer; a prompt out of order or beyond the script
// is an error of the run and answers -1, which ends every flow.
ReponseInvite prochaineReponse(const std::string& methode) {
    if (!script || script->reponses.empty()) {
        erreur("invite hors script: " + methode);
        ReponseInvite r;
        r.reponse = -1;
        return r;
    }
    ReponseInvite r = script->reponses.front();
    // The answer that does not match stays at the head of the queue, so it can still serve if the
    // expected prompt comes later.
    if (r.methode != methode) {
        erreur("invite " + methode + " alors que le script attend " + r.methode);
        ReponseInvite abandon;
        abandon.reponse = -1;
        return abandon;
    }
    // r is a copy, so it survives the removal of the queue's first element.
    script->reponses.pop_front();
    // Only texts of answers really given out reach secrets; absent and empty ones are skipped.
    for (const auto& t : r.textes)
        if (t && !t->empty()) script->secrets.push_back(*t);
    // Runs once the answer has left the queue but before the native code receives it, so whatever
    // it changes has already happened when the prompt returns. It may alter the remaining answers
    // without touching this one.
    if (r.effet) r.effet();
    return r;
}

// The prompt methods call this before prochaineReponse, so a prompt outside the script is recorded
// too.
void enregistre(const InviteRecue& invite) {
    if (script) script->invites.push_back(invite);
}

ValeurJava entier(jint v) {
    ValeurJava r;
    r.v.i = v;
    return r;
}

// Object[]: the Integer answer, then the texts as char[].
ValeurJava tableauReponse(const ReponseInvite& r, size_t nbTextes) {
    // The array has 1 + nbTextes elements whatever the script gives: with nbTextes 3 and a single
    // text it is {Integer, char[], null, null}. Texts beyond nbTextes are ignored, and a refused
    // prompt expecting one text yields {-1, null}.
    std::vector<ObjetJava*> elements{jvm_nouvelEntier(r.reponse)};
    for (size_t i = 0; i < nbTextes; ++i) {
        const bool present = i < r.textes.size() && r.textes[i].has_value();
        elements.push_back(present ? jvm_nouveauTableauCaracteres(hote_caracteres(*r.textes[i])) : nullptr);
    }
    ValeurJava v;
    v.objet = jvm_nouveauTableauObjets(elements);
    return v;
}

// Shared by the prompts without arguments that return an int.
ValeurJava questionSimple(const char* methode) {
    InviteRecue invite;
    invite.methode = methode;
    enregistre(invite);
    return entier(prochaineReponse(methode).reponse);
}

struct MethodeHote {
    const char* nom;
    const char* signature;
    CorpsMethode corps;
};

std::vector<MethodeHote> methodesHote() {
    return {
        {"log", "(ILjava/lang/String;)V",
         [](ObjetJava*, const std::vector<ValeurJava>& a) {
             // A null text is an error of the run, yet the entry is still logged, with an empty
             // string, so the journal keeps its order.
             if (!a[1].objet) erreur("log avec un texte null");
             if (script) script->journal.push_back({a[0].v.i, a[1].objet ? a[1].objet->texte : std::string()});
             return ValeurJava{};
         }},
        {"demandeConnexionLecteur", "()I",
         [](ObjetJava*, const std::vector<ValeurJava>&) { return questionSimple("demandeConnexionLecteur"); }},
        {"demandeInsertionCarte", "()I",
         [](ObjetJava*, const std::vector<ValeurJava>&) { return questionSimple("demandeInsertionCarte"); }},
        {"demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", "()I",
         [](ObjetJava*, const std::vector<ValeurJava>&) {
             return questionSimple("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur");
         }},
        {"demandeSaisieCodePorteur", "(JJ[C)[Ljava/lang/Object;",
         [](ObjetJava*, const std::vector<ValeurJava>& a) {
             InviteRecue invite;
             invite.methode = "demandeSaisieCodePorteur";
             invite.identifiants = {a[0].v.j, a[1].v.j};
             litSerie(a[2], invite);
             enregistre(invite);
             return tableauReponse(prochaineReponse(invite.methode), 1);
         }},
        {"demandeRecyclageCodePorteur", "(JJJ[C)[Ljava/lang/Object;",
         [](ObjetJava*, const std::vector<ValeurJava>& a) {
             InviteRecue invite;
             invite.methode = "demandeRecyclageCodePorteur";
             invite.identifiants = {a[0].v.j, a[1].v.j, a[2].v.j};
             litSerie(a[3], invite);
             enregistre(invite);
             // Up to three texts follow the Integer, against one for demandeSaisieCodePorteur.
             return tableauReponse(prochaineReponse(invite.methode), 3);
         }},
        {"demandeActionLecteurCarte", "(I[C)I",
         [](ObjetJava*, const std::vector<ValeurJava>& a) {
             InviteRecue invite;
             invite.methode = "demandeActionLecteurCarte";
             invite.action = a[0].v.i;
             litSerie(a[1], invite);
             enregistre(invite);
             return entier(prochaineReponse(invite.methode).reponse);
         }},
        {"alerteCarteRetrouvee", "()V",
         [](ObjetJava*, const std::vector<ValeurJava>&) {
             InviteRecue invite;
             invite.methode = "alerteCarteRetrouvee";
             enregistre(invite);
             // The method is void, so the answer is dropped, but the script must still hold an
             // entry for this alert, or the call counts as an error.
             prochaineReponse(invite.methode);
             return ValeurJava{};
         }},
        {"demandeModificationObjetDonneesApplicatives", "([B)[Ljava/lang/Object;",
         [](ObjetJava*, const std::vector<ValeurJava>& a) {
             InviteRecue invite;
             invite.methode = "demandeModificationObjetDonneesApplicatives";
             invite.valeurNulle = a[0].objet == nullptr;
             if (a[0].objet) invite.valeur = a[0].objet->octets;
             enregistre(invite);
             const ReponseInvite r = prochaineReponse(invite.methode);
             // Asking for no text gives an array holding the Integer alone; the byte[] or null
             // added next always makes it two elements long.
             ValeurJava v = tableauReponse(r, 0);
             v.objet->elements.push_back(r.valeur ? jvm_nouveauTableauOctets(*r.valeur) : nullptr);
             return v;
         }},
    };
}

// Defines the host class, leaving out the method named; an empty name leaves out none. A name that
// matches no method also leaves the class complete, without any warning.
ClasseJava* classeHote(const std::string& methodeAbsente) {
    ClasseJava* c = jvm_definitClasse(NOM_CLASSE_HOTE, "java/lang/Object", methodeAbsente.empty());
    for (MethodeHote& m : methodesHote())
        if (methodeAbsente != m.nom) jvm_definitMethode(c, m.nom, m.signature, m.corps);
    return c;
}

}  // namespace

// The caller keeps ownership and must pass null, or another script, before destroying this one.
void hote_utiliseScript(ScriptHote* s) { script = s; }

ObjetJava* hote_nouveau() {
    // One class per machine: a reset forgets it.
    static ClasseJava* classe = nullptr;
    static unsigned generation = 0;
    // The class is built on first use and again whenever the generation has changed; between two
    // resets, all hosts made here share it.
    if (!classe || generation != jvm_generation()) {
        classe = classeHote("");
        generation = jvm_generation();
    }
    return jvm_nouvelleInstance(classe);
}

// Builds the class anew on each call and keeps it out of hote_nouveau's cache, so the incomplete
// class is not handed to later complete hosts.
ObjetJava* hote_nouveauSans(const std::string& methodeAbsente) {
    return jvm_nouvelleInstance(classeHote(methodeAbsente));
}

std::vector<jchar> hote_caracteres(const std::string& octets) {
    std::vector<jchar> c;
    // One char for each byte, with no UTF-8 decoding: byte 0xE9 becomes 0x00E9. Going through
    // unsigned char matters, since a signed char would be extended to 0xFFE9.
    for (unsigned char o : octets) c.push_back(o);
    return c;
}
