/* Control interface of the programmable Cryptoki test module.
 *
 * The module is a shared library that exports C_GetFunctionList like any
 * PKCS#11 v2 module, plus the functions below (C linkage) with which a test
 * builds readers and cards, injects results and reads the journal of calls.
 * Loading the same file twice (a test linking it, then the library under test
 * loading it by path) gives one instance, so both see the same state.
 *
 * Identifiers: a reader is a slot, known by its slot ID (never reused while the
 * module lives); a card is known by the number mt_creeCarte gave it.
 *
 * Return convention of the int control functions: 0 on success, -1 on a bad
 * argument (unknown card, slot or handle, or a state that forbids it), except
 * where a comment says otherwise (mt_creeCarte: the card number, >= 1;
 * mt_journal_entree: 1 when an entry was copied, 0 when there is none;
 * mt_carte_essaisRestants and mt_carte_etatConnexion: their value).
 */
#ifndef MODULE_TEST_H
#define MODULE_TEST_H

#include <p11-kit/pkcs11.h>

#ifdef _WIN32
#define MT_EXPORT __declspec(dllexport)
#else
#define MT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A yes or no: 0 for no. (Java sees a boolean.) */
typedef int MtBooleen;

/* Cryptoki functions of the list, numbered for injection and the journal. */
enum MtFonction {
    MT_C_Initialize = 0,
    MT_C_Finalize,
    MT_C_GetInfo,
    MT_C_GetSlotList,
    MT_C_GetSlotInfo,
    MT_C_GetTokenInfo,
    MT_C_OpenSession,
    MT_C_CloseSession,
    MT_C_CloseAllSessions,
    MT_C_GetSessionInfo,
    MT_C_Login,
    MT_C_Logout,
    MT_C_InitPIN,
    MT_C_SetPIN,
    MT_C_FindObjectsInit,
    MT_C_FindObjects,
    MT_C_FindObjectsFinal,
    MT_C_GetAttributeValue,
    MT_C_SetAttributeValue,
    MT_C_CreateObject,
    MT_C_DestroyObject,
    MT_C_AUTRE, /* any other entry of the list: answers CKR_FUNCTION_NOT_SUPPORTED */
    MT_NB_FONCTIONS
};

/* Name of a function ("C_Login"), or "?" */
MT_EXPORT const char* mt_nomFonction(int fonction);

/* Back to nothing: no reader, no card, no session, not initialised, journal
 * and injections cleared, session cap off, ID counters restarted. */
MT_EXPORT void mt_reinitialise(void);

/* The slot IDs, session handles and object handles handed out from now on
 * count up from these (0: that counter goes on as it is), as a module whose
 * handles lie above 2^31 gives them out: on 32 bits such a word read as a
 * signed int turns negative. -1 when one of them is the all-ones word, the
 * module's "none". Counters start again at 1, 1 and 0x1001 on mt_reinitialise. */
MT_EXPORT int mt_premiersIdentifiants(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE objet);

/* ---- Readers ---- */
/* Plugs in a new reader; returns its slot ID. Slots are listed in the order
 * they were plugged in. */
MT_EXPORT CK_SLOT_ID mt_brancheLecteur(void);
/* Unplugs a reader: its slot disappears (CKR_SLOT_ID_INVALID), the card in it
 * stays in it, its sessions are closed and the login state ends. */
MT_EXPORT int mt_debrancheLecteur(CK_SLOT_ID slot);
/* Plugs an unplugged reader back in under the same slot ID, with its card. */
MT_EXPORT int mt_rebrancheLecteur(CK_SLOT_ID slot);
/* What becomes of the slot of an unplugged reader. */
enum MtSlotsLecteursRetires {
    /* It disappears (CKR_SLOT_ID_INVALID, out of every listing): the default. */
    MT_SLOT_RETIRE = 0,
    /* It stays, as OpenSC keeps it: listed with tokenPresent FALSE and
     * answering as an empty reader (C_GetSlotInfo CKR_OK without
     * CKF_TOKEN_PRESENT, C_GetTokenInfo and C_OpenSession
     * CKR_TOKEN_NOT_PRESENT, C_CloseAllSessions CKR_OK), never
     * CKR_SLOT_ID_INVALID. Such a module looks for readers only when its slots
     * are counted (C_GetSlotList with a NULL list): until then a reader
     * unplugged is still listed as it was, with its card, while C_GetSlotInfo
     * on it answers CKR_GENERAL_ERROR and its token and session calls
     * CKR_DEVICE_ERROR (a dead reader the module has not noticed); and a reader
     * plugged back in stays a kept slot. */
    MT_SLOT_GARDE_VIDE = 1,
    /* The same, but C_GetSlotInfo on a kept slot answers CKR_GENERAL_ERROR
     * even once the module noticed the reader gone, as seen through a proxy. */
    MT_SLOT_GARDE_EN_ERREUR = 2
};
MT_EXPORT int mt_slotsLecteursRetires(int mode);

/* ---- Cards ---- */
/* Creates a card outside any reader. serie: up to 16 chars, blank-padded.
 * Defaults: label "CARTE TEST", CKF_LOGIN_REQUIRED set, PIN "1234",
 * unblocking code "12345678", PIN length 4..8, 3 tries for each code. */
MT_EXPORT int mt_creeCarte(const char* serie);
MT_EXPORT int mt_carte_codes(int carte, const char* codePorteur, const char* codeDeblocage);
MT_EXPORT int mt_carte_longueursCode(int carte, CK_ULONG min, CK_ULONG max);
MT_EXPORT int mt_carte_connexionExigee(int carte, MtBooleen oui);
/* Tries allowed before lock, and tries left now. Flags follow the PKCS#11
 * definitions: fewer left than allowed (a wrong code since the last good
 * one): COUNT_LOW, kept while the code is locked; one left: FINAL_TRY; none:
 * LOCKED. A good code or C_InitPIN gives every try back. */
MT_EXPORT int mt_carte_essais(int carte, CK_USER_TYPE qui, int essaisMax, int essaisRestants);
/* The card counts and locks as above but reports none of the six counter
 * flags, as tpm2-pkcs11 does: C_Login answers CKR_PIN_LOCKED while the flags
 * never say so. */
MT_EXPORT int mt_carte_compteursMuets(int carte, MtBooleen oui);
/* The unblocking code is checked by C_InitPIN, not by C_Login, as OpenSC does
 * with user_pin_unblock_style = init_pin_in_so_session: C_Login as SO takes
 * any code (nothing spent) and logs the SO in; C_InitPIN then checks it,
 * answering CKR_PIN_INCORRECT (one try spent) or CKR_PIN_LOCKED, the SO
 * staying logged in. */
MT_EXPORT int mt_carte_deblocageAInitPIN(int carte, MtBooleen oui);
/* Extra CKF_ bits ORed into the token flags reported (may set counter flags
 * directly, whatever the counters say); and bits cleared from them. */
MT_EXPORT int mt_carte_drapeauxForces(int carte, CK_FLAGS ajoutes, CK_FLAGS retires);
/* Raw serial number (16 bytes, no padding applied). */
MT_EXPORT int mt_carte_numeroSerieBrut(int carte, const CK_BYTE serie[16]);
MT_EXPORT int mt_insereCarte(int carte, CK_SLOT_ID slot);
/* Pulls a card out of its reader: its sessions are closed, the login ends. */
MT_EXPORT int mt_retireCarte(int carte);
/* Slot holding the card, or (CK_SLOT_ID)-1 */
MT_EXPORT CK_SLOT_ID mt_carte_slot(int carte);
/* The user PIN now set on the card (after C_InitPIN), copied to buf. */
MT_EXPORT int mt_carte_codePorteur(int carte, char* buf, CK_ULONG taille);
MT_EXPORT int mt_carte_essaisRestants(int carte, CK_USER_TYPE qui);

/* ---- Data objects (CKO_DATA) ---- */
/* Returns the object handle (never 0) or 0 on failure. */
MT_EXPORT CK_OBJECT_HANDLE mt_carte_ajouteObjet(int carte, const char* label, const CK_BYTE* valeur,
                                                CK_ULONG longueur, MtBooleen modifiable,
                                                MtBooleen surJeton, MtBooleen prive);
MT_EXPORT int mt_objet_valeur(CK_OBJECT_HANDLE h, CK_BYTE* buf, CK_ULONG* pLongueur);
/* After each C_SetAttributeValue of CKA_VALUE, the object keeps what was written,
 * then: 0 nothing else; 1 flips the first byte; 2 appends one byte (0x5A). */
MT_EXPORT int mt_objet_alterationEcriture(CK_OBJECT_HANDLE h, int mode);
/* C_GetAttributeValue of CKA_VALUE claims this length (0: the real one), as a
 * module reading a broken card may: the size query answers it; a buffer at
 * least that long gets the real value and the claimed length back; a shorter
 * one CKR_BUFFER_TOO_SMALL. */
MT_EXPORT int mt_objet_longueurAnnoncee(CK_OBJECT_HANDLE h, CK_ULONG longueur);

/* C_FindObjects never runs dry: every batch is filled, going round the
 * objects the search found again and again (a search that found none still
 * answers empty batches), as a module that never moves its cursor would. */
MT_EXPORT void mt_rechercheSansFin(MtBooleen oui);

/* ---- Sessions ---- */
/* At most this many sessions open in the module at once (0: no cap);
 * C_OpenSession answers CKR_SESSION_COUNT beyond it. */
MT_EXPORT void mt_limiteSessions(CK_ULONG max);
/* Open sessions on a slot ((CK_SLOT_ID)-1: in all), and the most ever open at once. */
MT_EXPORT CK_ULONG mt_sessionsOuvertes(CK_SLOT_ID slot);
MT_EXPORT CK_ULONG mt_maxSessionsOuvertes(void);
/* Login state of the card: 0 none, 1 user, 2 SO. */
MT_EXPORT int mt_carte_etatConnexion(int carte);

/* ---- Injection ---- */
/* The nth call (1: the next one) of `fonction` counted from now answers rv
 * without doing anything else; with persistant != 0, that call and every
 * later one do. Several injections may be queued. */
MT_EXPORT void mt_injecte(int fonction, unsigned long nieme, CK_RV rv, MtBooleen persistant);
/* The nth call from now of any function answers rv (index into the journal
 * as it grows from here: n = 1 is the next entry). */
MT_EXPORT void mt_injecteAppelGlobal(unsigned long nieme, CK_RV rv);
MT_EXPORT void mt_annuleInjections(void);
/* C_GetSlotList with a list: answers CKR_BUFFER_TOO_SMALL and writes this
 * count for the next n calls (0 = off), whatever the real count is. */
MT_EXPORT void mt_forceTropPetit(unsigned long n, CK_ULONG compte);
/* Whether C_GetFunctionList is exported is fixed; but C_GetFunctionList may be
 * made to answer rv (0: normal) once. */
MT_EXPORT void mt_resultatGetFunctionList(CK_RV rv);
/* The next C_GetFunctionList answers CKR_OK and hands out NULL, once. */
MT_EXPORT void mt_listeNulleGetFunctionList(void);
/* The next C_GetFunctionList hands out, once, a copy of the list whose entry
 * for `fonction` (an MtFonction of the list, not MT_C_AUTRE) is NULL. */
MT_EXPORT int mt_entreeNulleGetFunctionList(int fonction);

/* ---- Journal ---- */
#define MT_NB_ATTRIBUTS_JOURNAL 4
#define MT_TAILLE_VALEUR_JOURNAL 32
struct MtAttributJournal {
    CK_ATTRIBUTE_TYPE type;
    CK_ULONG longueur;            /* ulValueLen given */
    int valeurNulle;              /* pValue was NULL */
    CK_BYTE valeur[MT_TAILLE_VALEUR_JOURNAL]; /* first bytes given (input templates) */
};
struct MtAppel {
    int fonction;                 /* MtFonction */
    CK_RV resultat;               /* what the call answered */
    int injecte;                  /* the result came from an injection */
    CK_SLOT_ID slot;              /* slot argument, or -1 */
    CK_SESSION_HANDLE session;    /* session argument or the session opened, or -1 */
    CK_FLAGS drapeaux;            /* C_OpenSession flags */
    int jetonPresent;             /* C_GetSlotList tokenPresent */
    int listeNulle;               /* C_GetSlotList: list pointer NULL */
    CK_ULONG compte;              /* C_GetSlotList: count given in; C_FindObjects: max */
    CK_ULONG compteRendu;         /* count given back (slots, objects found) */
    const void* pApplication;     /* C_OpenSession application pointer */
    int notifyNulle;              /* C_OpenSession: notify callback NULL */
    CK_USER_TYPE typeUtilisateur; /* C_Login */
    CK_ULONG longueurCode;        /* C_Login / C_InitPIN PIN length */
    int codeNul;                  /* C_Login / C_InitPIN: PIN pointer NULL */
    CK_OBJECT_HANDLE objet;       /* object argument; C_FindObjects: last handle given */
    CK_ULONG nbAttributs;         /* template count */
    struct MtAttributJournal attributs[MT_NB_ATTRIBUTS_JOURNAL];
};
MT_EXPORT void mt_journal_efface(void);
MT_EXPORT unsigned long mt_journal_taille(void);
/* Copies entry i (0-based); returns 0 if there is none. */
MT_EXPORT int mt_journal_entree(unsigned long i, struct MtAppel* appel);
/* Number of journal entries for one function. */
MT_EXPORT unsigned long mt_journal_compte(int fonction);

#ifdef __cplusplus
}
#endif

#endif
