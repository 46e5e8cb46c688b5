// Shared declarations of tsnative: the Cryptoki records, the operation context,
// the result codes and message identifiers, the card controller's procedures and
// the native-heap helpers. No JNI here: the card controller builds without it.
#ifndef TSNATIVE_H
#define TSNATIVE_H

#include <cstddef>

// The standard PKCS#11 v2 header. It packs the Cryptoki records to 1 byte on
// Windows and keeps natural alignment elsewhere, as modules lay them out.
#include <p11-kit/pkcs11.h>

// ---------------------------------------------------------------------------
// Result codes: CK_RV values of the vendor-defined range.
// ---------------------------------------------------------------------------
constexpr CK_RV CKR_TS_CHOIX_INVALIDE = 0x80000001UL;
constexpr CK_RV CKR_TS_LIBRAIRIE_NON_CHARGEE = 0x80000002UL;
constexpr CK_RV CKR_TS_C_GETFUNCTIONLIST_ABSENTE = 0x80000003UL;
constexpr CK_RV CKR_TS_FONCTIONS_P11_ABSENTES = 0x80000004UL;
constexpr CK_RV CKR_TS_AUCUN_LECTEUR = 0x80000005UL;
constexpr CK_RV CKR_TS_AUCUNE_CARTE = 0x80000006UL;
constexpr CK_RV CKR_TS_AUTHENTIFIE = 0x80000007UL;
constexpr CK_RV CKR_TS_AUTHENTIFICATION_REQUISE = 0x80000008UL;
constexpr CK_RV CKR_TS_ANNULATION_PORTEUR = 0x80000009UL;
constexpr CK_RV CKR_TS_SAISIE_ABANDONNEE = 0x80000012UL;
constexpr CK_RV CKR_TS_INFO_CARTE_ILLISIBLE = 0x80000013UL;
constexpr CK_RV CKR_TS_CARTE_RETROUVEE = 0x80000014UL;
constexpr CK_RV CKR_TS_CARTE_NON_RETROUVEE = 0x80000015UL;
constexpr CK_RV CKR_TS_ACTION_RETRAIT_INCOHERENTE = 0x80000016UL;
constexpr CK_RV CKR_TS_OBJET_INTROUVABLE = 0x80000017UL;
constexpr CK_RV CKR_TS_OBJET_NON_MODIFIABLE = 0x80000018UL;
constexpr CK_RV CKR_TS_OBJET_INVALIDE = 0x80000019UL;
constexpr CK_RV CKR_TS_CONNEXION_NON_EXIGEE = 0x80000020UL;
constexpr CK_RV CKR_TS_AUTHENTIFICATION_NON_REQUISE = 0x80000021UL;

// ---------------------------------------------------------------------------
// Message identifiers: a vocabulary of its own that shares numbers with the
// result codes (0x80000004 is a result and a message), so a distinct set.
// ---------------------------------------------------------------------------
using IdentifiantMessage = CK_ULONG;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A = 0x80000001UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES = 0x80000002UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI = 0x80000003UL;
constexpr IdentifiantMessage MSG_TS_CODE_BLOQUE = 0x80000004UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B = 0x80000005UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES = 0x80000006UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI = 0x80000007UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE = 0x80000008UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES = 0x80000009UL;
constexpr IdentifiantMessage MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI = 0x80000010UL;
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_BLOQUE = 0x80000011UL;
constexpr IdentifiantMessage MSG_TS_AUCUNE_ERREUR = 0x80000012UL;
constexpr IdentifiantMessage MSG_TS_CODE_LONGUEUR_INCORRECTE = 0x80000013UL;
constexpr IdentifiantMessage MSG_TS_CODE_INVALIDE = 0x80000014UL;
constexpr IdentifiantMessage MSG_TS_CODE_FAUX = 0x80000015UL;
constexpr IdentifiantMessage MSG_TS_NOUVEAU_CODE = 0x80000016UL;
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE = 0x80000017UL;
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_INVALIDE = 0x80000018UL;
constexpr IdentifiantMessage MSG_TS_DEBLOCAGE_FAUX = 0x80000019UL;
constexpr IdentifiantMessage MSG_TS_CONFIRMATION_DIFFERENTE = 0x80000020UL;
constexpr IdentifiantMessage MSG_TS_JEU_A = 0x80000021UL;
constexpr IdentifiantMessage MSG_TS_JEU_B = 0x80000022UL;

// Named tables of both vocabularies, for hosts, logs and tests.
struct NomCode {
    CK_ULONG valeur;
    const char* nom;
};

constexpr NomCode codesRetourTS[] = {
    {CKR_TS_CHOIX_INVALIDE, "CKR_TS_CHOIX_INVALIDE"},
    {CKR_TS_LIBRAIRIE_NON_CHARGEE, "CKR_TS_LIBRAIRIE_NON_CHARGEE"},
    {CKR_TS_C_GETFUNCTIONLIST_ABSENTE, "CKR_TS_C_GETFUNCTIONLIST_ABSENTE"},
    {CKR_TS_FONCTIONS_P11_ABSENTES, "CKR_TS_FONCTIONS_P11_ABSENTES"},
    {CKR_TS_AUCUN_LECTEUR, "CKR_TS_AUCUN_LECTEUR"},
    {CKR_TS_AUCUNE_CARTE, "CKR_TS_AUCUNE_CARTE"},
    {CKR_TS_AUTHENTIFIE, "CKR_TS_AUTHENTIFIE"},
    {CKR_TS_AUTHENTIFICATION_REQUISE, "CKR_TS_AUTHENTIFICATION_REQUISE"},
    {CKR_TS_ANNULATION_PORTEUR, "CKR_TS_ANNULATION_PORTEUR"},
    {CKR_TS_SAISIE_ABANDONNEE, "CKR_TS_SAISIE_ABANDONNEE"},
    {CKR_TS_INFO_CARTE_ILLISIBLE, "CKR_TS_INFO_CARTE_ILLISIBLE"},
    {CKR_TS_CARTE_RETROUVEE, "CKR_TS_CARTE_RETROUVEE"},
    {CKR_TS_CARTE_NON_RETROUVEE, "CKR_TS_CARTE_NON_RETROUVEE"},
    {CKR_TS_ACTION_RETRAIT_INCOHERENTE, "CKR_TS_ACTION_RETRAIT_INCOHERENTE"},
    {CKR_TS_OBJET_INTROUVABLE, "CKR_TS_OBJET_INTROUVABLE"},
    {CKR_TS_OBJET_NON_MODIFIABLE, "CKR_TS_OBJET_NON_MODIFIABLE"},
    {CKR_TS_OBJET_INVALIDE, "CKR_TS_OBJET_INVALIDE"},
    {CKR_TS_CONNEXION_NON_EXIGEE, "CKR_TS_CONNEXION_NON_EXIGEE"},
    {CKR_TS_AUTHENTIFICATION_NON_REQUISE, "CKR_TS_AUTHENTIFICATION_NON_REQUISE"},
};

constexpr NomCode messagesTS[] = {
    {MSG_TS_SAISIE_CODE_A, "MSG_TS_SAISIE_CODE_A"},
    {MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES, "MSG_TS_SAISIE_CODE_A_ESSAIS_FAIBLES"},
    {MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI, "MSG_TS_SAISIE_CODE_A_DERNIER_ESSAI"},
    {MSG_TS_CODE_BLOQUE, "MSG_TS_CODE_BLOQUE"},
    {MSG_TS_SAISIE_CODE_B, "MSG_TS_SAISIE_CODE_B"},
    {MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES, "MSG_TS_SAISIE_CODE_B_ESSAIS_FAIBLES"},
    {MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI, "MSG_TS_SAISIE_CODE_B_DERNIER_ESSAI"},
    {MSG_TS_SAISIE_DEBLOCAGE, "MSG_TS_SAISIE_DEBLOCAGE"},
    {MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES, "MSG_TS_SAISIE_DEBLOCAGE_ESSAIS_FAIBLES"},
    {MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI, "MSG_TS_SAISIE_DEBLOCAGE_DERNIER_ESSAI"},
    {MSG_TS_DEBLOCAGE_BLOQUE, "MSG_TS_DEBLOCAGE_BLOQUE"},
    {MSG_TS_AUCUNE_ERREUR, "MSG_TS_AUCUNE_ERREUR"},
    {MSG_TS_CODE_LONGUEUR_INCORRECTE, "MSG_TS_CODE_LONGUEUR_INCORRECTE"},
    {MSG_TS_CODE_INVALIDE, "MSG_TS_CODE_INVALIDE"},
    {MSG_TS_CODE_FAUX, "MSG_TS_CODE_FAUX"},
    {MSG_TS_NOUVEAU_CODE, "MSG_TS_NOUVEAU_CODE"},
    {MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE, "MSG_TS_DEBLOCAGE_LONGUEUR_INCORRECTE"},
    {MSG_TS_DEBLOCAGE_INVALIDE, "MSG_TS_DEBLOCAGE_INVALIDE"},
    {MSG_TS_DEBLOCAGE_FAUX, "MSG_TS_DEBLOCAGE_FAUX"},
    {MSG_TS_CONFIRMATION_DIFFERENTE, "MSG_TS_CONFIRMATION_DIFFERENTE"},
    {MSG_TS_JEU_A, "MSG_TS_JEU_A"},
    {MSG_TS_JEU_B, "MSG_TS_JEU_B"},
};

// ---------------------------------------------------------------------------
// Operation context
// ---------------------------------------------------------------------------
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

// Callback slots. Every prompt answers -1 when the user gives up.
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
    PfDemandeConnecteLecteur pfDemandeConnecteLecteur;
    PfDemandeIntroCarte pfDemandeIntroCarte;
    PfDemandeNbEssaisPossiblesAvantBlocageCodePorteur pfDemandeNbEssaisPossiblesAvantBlocageCodePorteur;
    PfDemandeCodePorteur pfDemandeCodePorteur;
    PfDemandeRecyclage pfDemandeRecyclage;
    PfDemandeActionLecteurCarte pfDemandeActionLecteurCarte;
    PfDeclencheAlerteCarteRetrouvee pfDeclencheAlerteCarteRetrouvee;
    PfDemandeModificationObjet pfDemandeModificationObjet;
};

// ---------------------------------------------------------------------------
// Preparation of the context for a native operation: one row per operation,
// shared by the native layer and the tests that run flows as it does.
// ---------------------------------------------------------------------------
enum RappelOperation : unsigned {
    PF_CONNECTE_LECTEUR = 1U << 0,
    PF_INTRO_CARTE = 1U << 1,
    PF_NB_ESSAIS = 1U << 2,
    PF_CODE_PORTEUR = 1U << 3,
    PF_RECYCLAGE = 1U << 4,
    PF_ACTION_LECTEUR_CARTE = 1U << 5,
    PF_ALERTE_CARTE_RETROUVEE = 1U << 6,
    PF_MODIFICATION_OBJET = 1U << 7,
};

struct PreparationOperation {
    CK_BYTE sessionEcriture;
    CK_BYTE controleConformiteCode;
    CK_BYTE infoEssaisCode;
    unsigned rappels;        // RappelOperation bits: the callback slots filled
    bool authentification;   // CKR_TS_AUTHENTIFIE is reported as success
};

constexpr unsigned PFS_ASSISTANT = PF_CONNECTE_LECTEUR | PF_INTRO_CARTE | PF_CODE_PORTEUR;
constexpr unsigned PFS_RETRAIT = PFS_ASSISTANT | PF_ACTION_LECTEUR_CARTE | PF_ALERTE_CARTE_RETROUVEE;

constexpr PreparationOperation PREPARATION_ETAT_CONNEXION = {0, 0, 0, 0, false};
constexpr PreparationOperation PREPARATION_ASSISTANT = {0, 1, 1, PFS_ASSISTANT, true};
constexpr PreparationOperation PREPARATION_SAISIE_CODE = {0, 1, 1, PF_NB_ESSAIS | PF_CODE_PORTEUR, true};
constexpr PreparationOperation PREPARATION_RECYCLAGE = {1, 0, 1, PF_RECYCLAGE, false};
constexpr PreparationOperation PREPARATION_RETRAIT = {0, 1, 1, PFS_RETRAIT, true};
constexpr PreparationOperation PREPARATION_LECTURE_OBJET = {0, 1, 1, PFS_ASSISTANT, false};
constexpr PreparationOperation PREPARATION_MODIFICATION_OBJET = {1, 1, 1, PFS_ASSISTANT | PF_MODIFICATION_OBJET,
                                                                 false};

// Clears the context except its application text (the snapshot of an earlier
// removal procedure is released, not just forgotten), then sets the function
// list, the row's flags and, taken from `rappels`, the callback slots the row
// names; the others stay empty.
void prepareContexte(ContexteTS* ctx, CK_FUNCTION_LIST_PTR pFonctions, const PreparationOperation& preparation,
                     const ContexteTS& rappels);

// ---------------------------------------------------------------------------
// Native heap. Every block the library hands from one unit to another (texts
// typed in Java, data-object values, slot lists) comes from here, so that a
// test can fail any allocation and watch every release.
// ---------------------------------------------------------------------------
void* alloueNatif(size_t taille);
void* alloueNatifZero(size_t nombre, size_t taille);
void* realloueNatif(void* bloc, size_t taille);
void libereNatif(void* bloc);

// Overwrites n bytes with zeros in a way the compiler may not remove.
void effaceSecret(void* bloc, size_t n);
// Wipes a zero-terminated text up to its terminator, releases it, sets it to null.
void libereTexteSecret(char*& texte);

// Test seam: `echoueAllocation` (may be null) decides, per request, whether an
// allocation fails; `avantLiberation` (may be null) sees every block just
// before it is released.
struct CrochetsAllocationNative {
    bool (*echoueAllocation)(size_t taille);
    void (*avantLiberation)(void* bloc);
};
void installeCrochetsAllocationNative(const CrochetsAllocationNative* crochets);  // null: none

// A zero-terminated secret text owned by a procedure: wiped, then released,
// when it is replaced or goes out of scope.
class TexteSecret {
public:
    TexteSecret() = default;
    ~TexteSecret() { libere(); }
    TexteSecret(const TexteSecret&) = delete;
    TexteSecret& operator=(const TexteSecret&) = delete;

    void libere() { libereTexteSecret(texte_); }
    // Releases what is held and hands out the empty place for a prompt to fill.
    char** place() {
        libere();
        return &texte_;
    }
    const char* texte() const { return texte_; }

private:
    char* texte_ = nullptr;
};

// ---------------------------------------------------------------------------
// Card controller
// ---------------------------------------------------------------------------

// The most start-overs any loop of the controller makes on transient module
// answers without passing through a prompt to the user. When it is reached
// the procedure ends with the last module result.
constexpr int NB_MAX_REPRISES = 8;

// The most batches the data object's search reads. A card holds a handful of
// data objects; a module still filling its batches after 512 handles is going
// round the same ones (a cursor that never moves) and would hold the native
// call for ever. The search then stops where it is, on the last handle given:
// every handle the module gave matches the template, so that object is a
// KOR_DATA object like the others, and the search is ended as usual.
constexpr int NB_MAX_LOTS_RECHERCHE = 256;

// Login classes answered by `login`.
constexpr int LOGIN_CONNECTE = 0;
constexpr int LOGIN_ECHEC = 1;
constexpr int LOGIN_CODE_REFUSE = 2;
constexpr int LOGIN_SESSION_PERDUE = 3;

// Removal kinds and observed removals.
constexpr int RETRAIT_CARTE = 0;
constexpr int RETRAIT_LECTEUR = 1;
constexpr int RETRAIT_AUCUN = 0;
constexpr int RETRAIT_CARTE_OBSERVE = 1;
// The card is gone, and the module cannot tell whether its reader went too.
constexpr int RETRAIT_INDISTINCT = 2;
constexpr int RETRAIT_LECTEUR_OBSERVE = 3;

bool estCodeRepriseAccesCarte(CK_RV rv);
bool estCodeRepriseSession(CK_RV rv);

void reinitialiseIdentifiantsEtInfosContexteTraitementsSpecifiques(ContexteTS* ctx);
CK_RV recuperePremiereCarte(ContexteTS* ctx);
CK_RV ouvreSession(ContexteTS* ctx);
CK_RV ouvreSessionSurPremiereCarte(ContexteTS* ctx);

// Sessions the controller opened and has not closed, in opening order, for
// one function list. The flows abandon sessions for fresh ones; at the end of
// each native operation all of them but the newest one still open on each
// slot are closed, so that the holder's login outlasts the operation while
// the module's sessions stay bounded. A call with another list than the one
// remembered (none included) forgets every session without closing any.
void noteSessionOuverte(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_SESSION_HANDLE hSession);
// After C_CloseSession / C_CloseAllSessions, with the module's answer: only a
// closing the module acknowledged forgets; a session that may still be open
// stays remembered.
void noteSessionFermee(CK_FUNCTION_LIST_PTR pFonctions, CK_SESSION_HANDLE hSession, CK_RV rvFermeture);
void noteSessionsSlotFermees(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_RV rvFermeture);
void fermeSessionsAbandonnees(CK_FUNCTION_LIST_PTR pFonctions);

CK_RV authentification(ContexteTS* ctx);
int authentificationNecessaire(ContexteTS* ctx, CK_RV* pResultat);
CK_RV infoNbEssaisCode(CK_USER_TYPE typeCode, ContexteTS* ctx);
CK_RV infoConformiteCode(ContexteTS* ctx, const char* code);
int login(ContexteTS* ctx, CK_RV* pResultat, CK_USER_TYPE typeUtilisateur, const char* code);
CK_RV TS_etatConnexionCarte(ContexteTS* ctx);

CK_RV TS_assistantAuthentification(ContexteTS* ctx);
CK_RV TS_etatSaisieCodePorteur(ContexteTS* ctx);

CK_RV TS_recyclageCodePorteur(ContexteTS* ctx);

CK_RV instantane(CK_FUNCTION_LIST_PTR pFonctions, InstantaneLecteurs* pInstantane);
int identifieTypeActionRetrait(ContexteTS* ctx, CK_BYTE* numeroSerie, size_t nbCaracteres);
CK_RV chercheLecteurContenantCarte(CK_FUNCTION_LIST_PTR pFonctions, const CK_BYTE* numeroSerie,
                                   CK_SLOT_ID* pIdSlot);
CK_RV TS_authentificationApresRetrait(ContexteTS* ctx, int typeRetrait);
// Releases the snapshot's entries and array (the context keeps it until then).
void libereInstantane(InstantaneLecteurs* pInstantane);

CK_RV recuperationIdentifiantObjetDonneesApplicatives(ContexteTS* ctx);
CK_RV litAttributValeurObjet(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);
CK_RV TS_lectureObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);
CK_RV TS_modificationObjetDonneesApplicatives(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);

#endif
