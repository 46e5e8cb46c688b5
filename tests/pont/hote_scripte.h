// The Java host object of the stand-in runs: an instance of
// fr/tarvel/kor3/exemple/modele/jni/TraitementsSpecifiquesImplementation whose
// prompt methods answer from a script, in order, and record their arguments.
#ifndef HOTE_SCRIPTE_H
#define HOTE_SCRIPTE_H

#include "jvm_substitut.h"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One prompt as the Java method received it.
struct InviteRecue {
    std::string methode;
    std::vector<jlong> identifiants;  // message identifiers (the J arguments)
    jint action = 0;                  // demandeActionLecteurCarte
    bool serieNulle = true;
    std::vector<jchar> serie;
    bool valeurNulle = true;          // demandeModificationObjetDonneesApplicatives
    std::vector<jbyte> valeur;
};

// One scripted answer. Texts become the char[] elements 1.. of an Object[]
// answer (nullopt: a null element); `valeur` the byte[] element 1.
struct ReponseInvite {
    std::string methode;
    jint reponse = 0;
    std::vector<std::optional<std::string>> textes;
    std::optional<std::vector<jbyte>> valeur;
    std::function<void()> effet;  // what the user does before answering (pull the card...)
};

struct LigneJournal {
    jint niveau;
    std::string texte;
};

struct ScriptHote {
    std::deque<ReponseInvite> reponses;
    std::vector<InviteRecue> invites;
    std::vector<LigneJournal> journal;
    std::vector<std::string> erreurs;  // prompts out of script, malformed calls
    std::vector<std::string> secrets;  // every text the host typed in
};

// The script the host methods answer from.
void hote_utiliseScript(ScriptHote* script);

// Host classes: the full one, and variants lacking one method (same class
// name, as a second class loader would give).
ObjetJava* hote_nouveau();
ObjetJava* hote_nouveauSans(const std::string& methodeAbsente);

std::vector<jchar> hote_caracteres(const std::string& octets);

#endif
