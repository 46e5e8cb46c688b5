// The operation context every card procedure works on, its callback slots
// and the answers the Java host gives through them.
#ifndef TSNATIVE_CONTEXTE_H
#define TSNATIVE_CONTEXTE_H

#include <cstddef>

#include "tsnative_codes.h"

constexpr CK_ULONG TAILLE_NUMERO_SERIE = 16;  // CK_TOKEN_INFO.serialNumber
constexpr CK_SLOT_ID AUCUN_SLOT = ~static_cast<CK_SLOT_ID>(0);
constexpr CK_SESSION_HANDLE AUCUNE_SESSION = ~static_cast<CK_SESSION_HANDLE>(0);

struct ElementInstantane {
    CK_SLOT_ID idSlot;
    CK_BYTE numeroSerie[TAILLE_NUMERO_SERIE];
};

struct InstantaneLecteurs {
    ElementInstantane** elements;
    CK_ULONG nbElements;
};

// ---------------------------------------------------------------------------
// Answers of the Java host, as its own class names them.
// ---------------------------------------------------------------------------
// Every prompt: the user gives up.
constexpr int REPONSE_ABANDON = -1;
// The PIN prompt: the user abandons the entry.
constexpr int REPONSE_SAISIE_ABANDONNEE = 3;
// The message-set choice.
constexpr int CHOIX_JEU_B = 1;
constexpr int CHOIX_JEU_A = 2;
// Action numbers of the removal prompt.
constexpr int ACTION_RETIRER_CARTE = 1;
constexpr int ACTION_REMETTRE_CARTE = 2;
constexpr int ACTION_DEBRANCHER_LECTEUR = 3;
constexpr int ACTION_REBRANCHER_LECTEUR = 4;

// ---------------------------------------------------------------------------
// Callback slots. Every prompt answers REPONSE_ABANDON when the user gives up.
// ---------------------------------------------------------------------------
using PfDemandeConnecteLecteur = int (*)();
using PfDemandeIntroCarte = int (*)();
using PfDemandeNbEssaisPossiblesAvantBlocageCodePorteur = int (*)();
// (prompt id, error id, place for the new PIN text, 16-byte serial number)
using PfDemandeCodePorteur = int (*)(CK_ULONG msgSaisie, CK_ULONG msgErreur, char** ppCode,
                                     const CK_BYTE* numeroSerie);
// (unblocking prompt id, new-PIN prompt id, error id, three text places, serial number)
using PfDemandeRecyclage = int (*)(CK_ULONG msgDeblocage, CK_ULONG msgNouveauCode, CK_ULONG msgErreur,
                                   char** ppDeblocage, char** ppNouveauCode, char** ppConfirmation,
                                   const CK_BYTE* numeroSerie);
// (action 1..4, 16-byte serial number or nullptr)
using PfDemandeActionLecteurCarte = int (*)(int action, const CK_BYTE* numeroSerie);
using PfDeclencheAlerteCarteRetrouvee = void (*)();
// (current value, its length, place for the new value, place for its length)
using PfDemandeModificationObjet = int (*)(const CK_BYTE* valeur, CK_ULONG longueur, CK_BYTE** ppNouvelleValeur,
                                           CK_ULONG* pLongueurNouvelleValeur);

// One function for each callback slot of the context: what a runner of
// operations installs (the native layer's trampolines, a test's scripted
// prompts). A preparation copies only the slots its operation uses.
struct RappelsTS {
    PfDemandeConnecteLecteur pfDemandeConnecteLecteur;
    PfDemandeIntroCarte pfDemandeIntroCarte;
    PfDemandeNbEssaisPossiblesAvantBlocageCodePorteur pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur;
    PfDemandeCodePorteur pfDemandeCodePorteur;
    PfDemandeRecyclage pfDemandeRecyclage;
    PfDemandeActionLecteurCarte pfDemandeActionLecteurCarte;
    PfDeclencheAlerteCarteRetrouvee pfDeclencheAlerteCarteRetrouvee;
    PfDemandeModificationObjet pfDemandeModificationObjet;
};

constexpr size_t TAILLE_NOM_APPLICATION = 32;
constexpr char NOM_APPLICATION[] = "ApplicationVexor";

struct ContexteTS {
    CK_FUNCTION_LIST_PTR pFonctionsP11;
    CK_SLOT_ID idSlot;
    CK_SESSION_HANDLE hSession;
    CK_SESSION_INFO infoSession;
    CK_OBJECT_HANDLE hObjetDonnees;
    CK_TOKEN_INFO infoToken;
    char nomApplication[TAILLE_NOM_APPLICATION];
    InstantaneLecteurs instantaneLecteurs;
    CK_BYTE sessionEcriture;
    CK_BYTE controleConformiteCode;
    CK_BYTE infoEssaisCode;
    CK_ULONG jeuMessagesCode;
    CK_ULONG msgSaisieCode;
    CK_ULONG msgSaisieDeblocage;
    CK_ULONG msgErreurCode;
    CK_ULONG msgNouveauCode;
    // The callback slots, in the order of RappelsTS.
    PfDemandeConnecteLecteur pfDemandeConnecteLecteur;
    PfDemandeIntroCarte pfDemandeIntroCarte;
    PfDemandeNbEssaisPossiblesAvantBlocageCodePorteur pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur;
    PfDemandeCodePorteur pfDemandeCodePorteur;
    PfDemandeRecyclage pfDemandeRecyclage;
    PfDemandeActionLecteurCarte pfDemandeActionLecteurCarte;
    PfDeclencheAlerteCarteRetrouvee pfDeclencheAlerteCarteRetrouvee;
    PfDemandeModificationObjet pfDemandeModificationObjet;
};

#endif
