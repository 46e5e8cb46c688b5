/* State of the programmable Cryptoki test module, shared by its Cryptoki entry
 * points (module_p11.cpp) and its control functions (module_controle.cpp).
 * Every entry point and control function holds verrou() while it runs, so a
 * test thread may drive the readers while the library under test calls. */
#ifndef ETAT_MODULE_H
#define ETAT_MODULE_H

#include "module_test.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mt {

constexpr CK_SLOT_ID AUCUN_SLOT = static_cast<CK_SLOT_ID>(-1);
constexpr CK_SESSION_HANDLE AUCUNE_SESSION = static_cast<CK_SESSION_HANDLE>(-1);
constexpr CK_SLOT_ID PREMIER_SLOT = 1;
constexpr CK_SESSION_HANDLE PREMIERE_SESSION = 1;
// Object handles live in another range than session handles, so that a caller
// mixing the two is caught.
constexpr CK_OBJECT_HANDLE PREMIER_OBJET = 0x1001;

enum Connexion { PERSONNE = 0, PORTEUR = 1, RESPONSABLE = 2 };

// Index of a code's counters: CKU_SO (0) is the unblocking code, CKU_USER (1) the PIN.
struct Compteur {
    int essaisMax = 3;
    int essaisRestants = 3;
};

struct Carte {
    CK_BYTE serie[16];
    std::string label = "CARTE TEST";
    bool connexionExigee = true;
    std::string codes[2] = {"12345678", "1234"};
    Compteur compteurs[2];
    CK_ULONG longueurMin = 4, longueurMax = 8;
    CK_FLAGS ajoutes = 0, retires = 0;
    bool compteursMuets = false;
    bool deblocageAInitPIN = false;
    std::string deblocagePresente;  // deblocageAInitPIN: the code C_Login took, for C_InitPIN
    CK_SLOT_ID slot = AUCUN_SLOT;
    Connexion connexion = PERSONNE;
};

struct Lecteur {
    CK_SLOT_ID id;
    bool branche = true;
    int carte = 0;  // 0: empty
    // Whether the module believes the reader plugged in. It follows `branche`
    // at once, except on a module that keeps the slots of readers gone: there
    // it is updated when the slots are counted.
    bool connu = true;
};

struct Objet {
    int carte;
    std::string label;
    std::vector<CK_BYTE> valeur;
    std::vector<CK_BYTE> application;
    bool modifiable = true, surJeton = true, prive = false;
    int alteration = 0;
    CK_ULONG longueurAnnoncee = 0;  // CKA_VALUE length claimed, 0: the real one
    // Session objects made by C_CreateObject die with their session; those
    // the test adds belong to the card (0).
    CK_SESSION_HANDLE createur = 0;
};

struct Session {
    CK_SLOT_ID slot;
    int carte;
    CK_FLAGS drapeaux;
    bool recherche = false;
    std::vector<CK_OBJECT_HANDLE> trouves;
    size_t suivant = 0;
    bool ecriture() const { return (drapeaux & CKF_RW_SESSION) != 0; }
};

struct Injection {
    int fonction;             // -1: any function (global index)
    unsigned long numero;     // call number it fires on
    CK_RV rv;
    bool persistant;
};

// One journal entry: MtAppel without its attributes, which most calls lack
// and which are kept apart.
struct Entree {
    unsigned char fonction, injecte, jetonPresent, listeNulle, notifyNulle, codeNul, nbNotes;
    CK_RV resultat;
    CK_SLOT_ID slot;
    CK_SESSION_HANDLE session;
    CK_FLAGS drapeaux;
    CK_ULONG compte, compteRendu;
    const void* pApplication;
    CK_USER_TYPE typeUtilisateur;
    CK_ULONG longueurCode;
    CK_OBJECT_HANDLE objet;
    CK_ULONG nbAttributs;
    size_t premierAttribut;  // index in Etat::attributsJournal
};

struct Etat {
    bool initialise = false;
    std::vector<Lecteur> lecteurs;           // in plug-in order
    std::map<int, Carte> cartes;
    std::map<CK_SESSION_HANDLE, Session> sessions;
    std::map<CK_OBJECT_HANDLE, Objet> objets; // handle order is creation order
    CK_SLOT_ID prochainSlot = PREMIER_SLOT;
    int prochaineCarte = 1;
    CK_SESSION_HANDLE prochaineSession = PREMIERE_SESSION;
    CK_OBJECT_HANDLE prochainObjet = PREMIER_OBJET;
    CK_ULONG limiteSessions = 0;
    CK_ULONG maxSessions = 0;
    bool rechercheSansFin = false;
    int slotsLecteursRetires = MT_SLOT_RETIRE;

    std::vector<Injection> injections;
    unsigned long appelsParFonction[MT_NB_FONCTIONS] = {};
    unsigned long appelsTotaux = 0;
    unsigned long tropPetitRestants = 0;
    CK_ULONG tropPetitCompte = 0;
    CK_RV resultatGetFunctionList = CKR_OK;
    bool listeNulleGetFunctionList = false;
    int entreeNulleGetFunctionList = -1;  // MtFonction, -1: none

    std::vector<Entree> journal;
    std::vector<MtAttributJournal> attributsJournal;
    unsigned long compteParFonction[MT_NB_FONCTIONS] = {};
};

Etat& etat();
std::mutex& verrou();

Lecteur* lecteur(CK_SLOT_ID slot);          // any reader, plugged or not
Carte* carte(int numero);
Objet* objet(CK_OBJECT_HANDLE h);
// Closes one session: search, session objects, and the login when it was the
// token's last one.
void fermeSession(CK_SESSION_HANDLE h);
// Closes every session on a card (pulled, reader unplugged, C_CloseAllSessions).
void fermeSessionsCarte(int numero);
CK_ULONG sessionsSurCarte(int numero, bool ecritureSeule);
CK_FLAGS drapeauxJeton(const Carte& c);
// Ends the login on a card (logout, last session closed).
void deconnecte(Carte& c);

// Journal: room for one more entry is made before a call acts, so that
// journalise() cannot fail afterwards.
void reserveJournal();
MtAppel appelVide(int fonction);
// Records a template into the call; with `valeurs`, the first bytes of each value too.
void noteAttributs(MtAppel& a, const CK_ATTRIBUTE* modele, CK_ULONG n, bool valeurs);
void journalise(const MtAppel& a) noexcept;
// Counts the call and tells whether an injection answers it, with what.
bool prendInjection(int fonction, CK_RV* rv);

}  // namespace mt

#endif
