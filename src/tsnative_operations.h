// The eight card operations as the library runs them: how the context is
// prepared for each, the flow it runs, and the one runner that every caller
// goes through (the native methods, the fault sweep, the fuzzer, the bench),
// with the guard that lets one native method run at a time.
#ifndef TSNATIVE_OPERATIONS_H
#define TSNATIVE_OPERATIONS_H

#include "tsnative_contexte.h"

// ---------------------------------------------------------------------------
// Preparation of the context for an operation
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
                     const RappelsTS& rappels);

// ---------------------------------------------------------------------------
// The operations
// ---------------------------------------------------------------------------
enum OperationCarte : unsigned {
    OP_ETAT_CONNEXION,
    OP_ASSISTANT,
    OP_SAISIE_CODE,
    OP_RECYCLAGE,
    OP_RETRAIT_CARTE,
    OP_RETRAIT_LECTEUR,
    OP_LECTURE_OBJET,
    OP_MODIFICATION_OBJET,
    NB_OPERATIONS
};

// Every flow seen with one signature; only the data-object flows use the
// CKA_VALUE template.
using FluxOperation = CK_RV (*)(ContexteTS* ctx, CK_ATTRIBUTE_PTR modele, CK_ULONG* pNbAttributs);

struct DescriptionOperation {
    const char* nom;  // the Java method
    PreparationOperation preparation;
    FluxOperation flux;
    bool rendValeur;  // a byte[] method: hands back the object's value
};

// The row of one operation (`op` below NB_OPERATIONS).
const DescriptionOperation& descriptionOperation(OperationCarte op);

// ---------------------------------------------------------------------------
// One native method at a time
//
// One process-wide flag, taken by test-and-set at the entry of every native
// method and released on every way out. A call that finds it taken is
// refused at once (CKR_TS_OPERATION_EN_COURS): never a lock or a wait, since
// the running method may be waiting for a person typing a PIN. The module is
// initialised with C_Initialize(NULL) and so does no locking of its own: the
// flag is also what keeps its calls on one thread at a time, hence the
// acquire/release ordering, which hands everything the last holder wrote to
// the next one.
// ---------------------------------------------------------------------------
class GardeOperation {
public:
    GardeOperation();
    ~GardeOperation();
    GardeOperation(const GardeOperation&) = delete;
    GardeOperation& operator=(const GardeOperation&) = delete;

    // False: another native method holds the flag; nothing may be done.
    bool prise() const { return prise_; }

private:
    bool prise_;
};

// ---------------------------------------------------------------------------
// The runner
// ---------------------------------------------------------------------------

// What the caller of an operation provides: where the bound function list
// and the one context are (read only once the guard is held, so that a
// connecte on another thread is refused rather than raced with), the callback
// slots to install, and what to do just around the flow (the native layer
// makes its host object reachable by the trampolines there). Either hook may
// be null.
struct CadreOperation {
    CK_FUNCTION_LIST_PTR const* ppFonctionsP11;
    ContexteTS* const* ppContexteTS;
    const RappelsTS* rappels;
    void (*avantFlux)(void* donnees);
    void (*apresFlux)(void* donnees);
    void* donnees;
};

// The value a data-object operation hands back on success: from the native
// heap, owned by the caller (libereNatif). An empty value is a block of its
// own with length 0; no value is null.
struct ValeurOperation {
    CK_BYTE* octets;
    CK_ULONG longueur;
};

// Runs one operation: takes the guard, checks that a function list is bound
// (CKR_TS_FONCTIONS_P11_ABSENTES) and a context exists (CKR_HOST_MEMORY),
// prepares the context, runs the flow between the two hooks, releases the
// removal snapshot, closes the sessions the flow abandoned, reports
// CKR_TS_AUTHENTIFIE as success for the authentications, and hands the value
// back (`pValeur` may be null for the operations without one). A refused call
// (CKR_TS_OPERATION_EN_COURS, or one of the checks) calls no hook, touches
// no state and calls nothing in the module.
CK_RV executeOperation(OperationCarte op, const CadreOperation& cadre, ValeurOperation* pValeur);

// Whether a function list has every entry the library calls: a list lacking
// one is no usable list (a call through null would follow).
bool listeFonctionsUtilisable(const CK_FUNCTION_LIST* pFonctions);

#endif
