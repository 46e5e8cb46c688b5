// Cryptoki entry points of the test module: a small but strict PKCS#11 v2.40
// token state machine over the readers, cards and objects a test has built.
#include "etat_module.h"

#include <cstring>
#include <new>

using namespace mt;

namespace {

// ---- Journal and injection around every call ----

// Runs one Cryptoki call: `note` records the arguments, then an injected
// result is answered or `corps` runs; the call is journaled whatever happens.
// No C++ exception leaves it.
template <typename Note, typename Corps>
CK_RV appel(int fonction, Note note, Corps corps) noexcept {
    // The lock is taken inside the try, not by the constructor, so that a failure of lock()
    // becomes a return code; an exception leaving this noexcept function would end the process.
    // The lock is then held to the return, so arguments, state change and journal entry of one
    // call cannot mix with those of another.
    std::unique_lock<std::mutex> garde(verrou(), std::defer_lock);
    try {
        garde.lock();
        reserveJournal();  // the entry of a call that acted must not fail to be written
    } catch (...) {
        // Two steps can throw, and owning the lock tells them apart: without it lock() failed,
        // with it reserveJournal() did. In both cases the call has changed nothing and is not
        // journaled.
        return garde.owns_lock() ? CKR_HOST_MEMORY : CKR_CANT_LOCK;
    }
    MtAppel a = appelVide(fonction);
    // Runs before the body because some bodies overwrite what they were given, such as the count
    // of C_GetSlotList. It stands outside both try blocks, so a `note` must not throw.
    note(a);
    CK_RV rv = CKR_OK;
    // An injected result replaces the body entirely: no state changes, no output is written, and
    // even the initialisation check is passed over.
    if (prendInjection(fonction, &rv)) {
        a.injecte = 1;
    } else {
        try {
            // One check here serves all the functions that go through appel, so the bodies do not
            // repeat it. C_Initialize is exempt, being the call that sets the flag.
            if (!etat().initialise && fonction != MT_C_Initialize)
                rv = CKR_CRYPTOKI_NOT_INITIALIZED;
            else
                rv = corps(a);
        } catch (const std::bad_alloc&) {
            rv = CKR_HOST_MEMORY;
        } catch (...) {
            rv = CKR_GENERAL_ERROR;
        }
    }
    a.resultat = rv;
    // Written while the lock is still held, after `corps` has filled in its results, so the order
    // of the journal is the order in which the calls took effect.
    journalise(a);
    return rv;
}

// Cryptoki text fields have a fixed width, are padded with blanks and carry no terminating zero.
// "CARTE P11 TEST" has 14 characters, so the 16-byte model field ends with 2 blanks; a text longer
// than the field is cut at its width.
void blancs(CK_UTF8CHAR* dst, size_t taille, const std::string& texte) {
    std::memset(dst, ' ', taille);
    std::memcpy(dst, texte.data(), texte.size() < taille ? texte.size() : taille);
}

// Null for a handle that is not open; the entry points below turn that into
// CKR_SESSION_HANDLE_INVALID before looking at any other argument. The pointer leads into the
// shared table, so it must not be used once the session is closed.
Session* session(CK_SESSION_HANDLE h) {
    auto it = etat().sessions.find(h);
    return it == etat().sessions.end() ? nullptr : &it->second;
}

// How the module sees a slot.
enum class VueSlot {
    INCONNU,  // no such slot (a reader gone from a module that drops its slot)
    SERVI,    // a reader plugged in, and known as such
    GARDE,    // the kept slot of a reader gone, or back but not looked for yet
    PERIME,   // a reader gone that the module has not noticed: listed as it was
};

// Combines two facts, plugged in (`branche`) and noticed (`connu`). Both true gives SERVI.
// Unplugged but still known gives PERIME; not known gives GARDE, plugged in or not. Under
// MT_SLOT_RETIRE the last two do not occur: any slot not served is INCONNU.
VueSlot vueSlot(CK_SLOT_ID slot) {
    const Lecteur* l = lecteur(slot);
    if (l == nullptr) return VueSlot::INCONNU;
    if (l->branche && l->connu) return VueSlot::SERVI;
    // Must come after the SERVI test, or the slots of working readers would vanish too in this
    // mode.
    if (etat().slotsLecteursRetires == MT_SLOT_RETIRE) return VueSlot::INCONNU;
    return l->connu ? VueSlot::PERIME : VueSlot::GARDE;
}

// A reader the module knows and serves, or null.
Lecteur* lecteurBranche(CK_SLOT_ID slot) {
    // Once refusSlotNonServi has answered CKR_OK for the same slot, the result cannot be null, and
    // C_GetTokenInfo and C_OpenSession dereference it on that ground.
    return vueSlot(slot) == VueSlot::SERVI ? lecteur(slot) : nullptr;
}

// The answer of a token or session call on a slot not served (0: served).
CK_RV refusSlotNonServi(CK_SLOT_ID slot) {
    // Callers write `if (CK_RV refus = ...)`, which relies on CKR_OK being zero: any other value
    // is a refusal to pass on as it is.
    switch (vueSlot(slot)) {
    case VueSlot::INCONNU: return CKR_SLOT_ID_INVALID;
    case VueSlot::GARDE: return CKR_TOKEN_NOT_PRESENT;
    case VueSlot::PERIME: return CKR_DEVICE_ERROR;
    case VueSlot::SERVI: break;
    }
    return CKR_OK;
}

// The login belongs to the card and not to the session, so the state is worked out at each call:
// one login changes the state of all the sessions on that card. A read-only session needs no SO
// case, because C_OpenSession and C_Login each refuse to bring the two together.
CK_STATE etatSession(const Session& s) {
    const Connexion c = carte(s.carte)->connexion;
    if (!s.ecriture()) return c == PORTEUR ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
    if (c == PORTEUR) return CKS_RW_USER_FUNCTIONS;
    return c == RESPONSABLE ? CKS_RW_SO_FUNCTIONS : CKS_RW_PUBLIC_SESSION;
}

// Private objects exist only for the logged-in user.
Objet* objetVisible(const Session& s, CK_OBJECT_HANDLE h) {
    Objet* o = objet(h);
    // A handle is only good on the card the session was opened on; an object of another card is
    // answered like one that does not exist.
    if (o == nullptr || o->carte != s.carte) return nullptr;
    // The SO is refused here as well as the public: only PORTEUR sees private objects. Callers get
    // the same null as for an unknown handle, so the answer does not reveal that the object
    // exists.
    if (o->prive && carte(s.carte)->connexion != PORTEUR) return nullptr;
    return o;
}

// The attributes held in one byte. C_CreateObject reads them from the template, while
// C_SetAttributeValue refuses to change them afterwards.
bool estBooleen(CK_ATTRIBUTE_TYPE t) {
    return t == CKA_TOKEN || t == CKA_PRIVATE || t == CKA_MODIFIABLE;
}

// Encoded value of an attribute of a data object; false for a type it lacks.
bool valeurAttribut(const Objet& o, CK_ATTRIBUTE_TYPE t, std::vector<CK_BYTE>& v) {
    // A boolean is encoded as exactly one byte, so a search template giving CKA_TOKEN any other
    // length does not match.
    auto booleen = [&v](bool b) { v.assign(1, b ? CK_TRUE : CK_FALSE); };
    switch (t) {
    case CKA_CLASS: {
        const CK_OBJECT_CLASS classe = CKO_DATA;
        // The class travels as the raw bytes of a CK_OBJECT_CLASS, in the platform's own width and
        // byte order, as a caller's template holds it.
        v.resize(sizeof classe);
        std::memcpy(v.data(), &classe, sizeof classe);
        return true;
    }
    case CKA_TOKEN: booleen(o.surJeton); return true;
    case CKA_PRIVATE: booleen(o.prive); return true;
    case CKA_MODIFIABLE: booleen(o.modifiable); return true;
    case CKA_LABEL: v.assign(o.label.begin(), o.label.end()); return true;
    case CKA_VALUE: v = o.valeur; return true;
    case CKA_APPLICATION: v = o.application; return true;
    // The type is known but its value is always empty, so reading it succeeds with length 0.
    // C_CreateObject accepts the attribute without storing it.
    case CKA_OBJECT_ID: v.clear(); return true;
    default: return false;
    }
}

// An object matches when every attribute of the template equals its own, so an empty template
// matches all objects. modeleLisible must have accepted the template first, since pValue is read
// here without a check.
bool correspond(const Objet& o, const CK_ATTRIBUTE* modele, CK_ULONG n) {
    std::vector<CK_BYTE> v;
    for (CK_ULONG i = 0; i < n; ++i) {
        // The length is compared before the bytes: a template label "AB" does not match an object
        // labelled "ABC", and the comparison below never reads past the caller's value.
        if (!valeurAttribut(o, modele[i].type, v) || v.size() != modele[i].ulValueLen) return false;
        // The comparison is skipped for an empty value, whose pValue may be null.
        if (!v.empty() && std::memcmp(v.data(), modele[i].pValue, v.size()) != 0) return false;
    }
    return true;
}

// A template whose values cannot be read is the caller's fault.
bool modeleLisible(const CK_ATTRIBUTE* modele, CK_ULONG n) {
    // No template at all is allowed only with a count of zero, which C_FindObjectsInit takes as a
    // search for everything. Within a template, a null value is accepted only with length 0.
    if (modele == nullptr) return n == 0;
    for (CK_ULONG i = 0; i < n; ++i)
        if (modele[i].pValue == nullptr && modele[i].ulValueLen != 0) return false;
    return true;
}

// With a null template the count is still journaled, whatever the caller claimed. `valeurs` is
// false for C_GetAttributeValue, whose buffers are there to be filled and hold nothing to record
// yet.
void noteModele(MtAppel& a, const CK_ATTRIBUTE* modele, CK_ULONG n, bool valeurs) {
    if (modele != nullptr) noteAttributs(a, modele, n, valeurs);
    else a.nbAttributs = n;
}

// Checks a code and keeps its try counter; `qui` is CKU_SO or CKU_USER and indexes both the codes
// and the counters. With 3 tries allowed, three wrong codes each answer CKR_PIN_INCORRECT and
// bring the counter to 0; the fourth call answers CKR_PIN_LOCKED, even with the right code.
CK_RV verifieCode(Carte& c, int qui, const CK_UTF8CHAR* code, CK_ULONG longueur) {
    Compteur& k = c.compteurs[qui];
    if (k.essaisRestants <= 0) return CKR_PIN_LOCKED;
    const std::string& attendu = c.codes[qui];
    // Comparing the lengths first keeps memcmp within both buffers. A zero length skips it,
    // because `code` may then be null.
    if (longueur != attendu.size() || (longueur != 0 && std::memcmp(code, attendu.data(), longueur) != 0)) {
        --k.essaisRestants;
        return CKR_PIN_INCORRECT;
    }
    // A right code gives back all the tries, so only consecutive failures lead to a lock.
    k.essaisRestants = k.essaisMax;
    return CKR_OK;
}

// All the functions not implemented share the number MT_C_AUTRE, so the journal shows that one was
// called but not which. Going through appel still gives them injection and the initialisation
// check: before C_Initialize they answer CKR_CRYPTOKI_NOT_INITIALIZED.
CK_RV nonPrisEnCharge() {
    return appel(MT_C_AUTRE, [](MtAppel&) {}, [](MtAppel&) { return CKR_FUNCTION_NOT_SUPPORTED; });
}

}  // namespace

extern "C" {

// ---- General ----

CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    return appel(MT_C_Initialize, [](MtAppel&) {}, [&](MtAppel&) -> CK_RV {
        // A second call without C_Finalize in between is refused before its arguments are looked
        // at.
        if (etat().initialise) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
        if (pInitArgs != nullptr) {
            const CK_C_INITIALIZE_ARGS* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
            // Counts the callbacks supplied. Cryptoki wants all four or none: CreateMutex and
            // LockMutex alone give 2, which is refused.
            const int mutex = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                              (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
            if (args->pReserved != nullptr || (mutex != 0 && mutex != 4)) return CKR_ARGUMENTS_BAD;
            // No locking is needed: the module keeps no thread of its own and the
            // library under test calls it from one thread at a time.
        }
        etat().initialise = true;
        return CKR_OK;
    });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    return appel(MT_C_Finalize, [](MtAppel&) {}, [&](MtAppel&) -> CK_RV {
        if (pReserved != nullptr) return CKR_ARGUMENTS_BAD;
        // Sessions are closed card by card, while the module still counts as initialised. The
        // cards themselves are not removed here, so what a test has built can serve after another
        // C_Initialize.
        for (auto& c : etat().cartes) fermeSessionsCarte(c.first);
        etat().initialise = false;
        return CKR_OK;
    });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    return appel(MT_C_GetInfo, [](MtAppel&) {}, [&](MtAppel&) -> CK_RV {
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        // The same version heads listeFonctions at the end of the file; the two should change
        // together.
        pInfo->cryptokiVersion = {2, 40};
        blancs(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "TARVEL TEST");
        pInfo->flags = 0;
        blancs(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "MODULE P11 TEST");
        pInfo->libraryVersion = {1, 0};
        return CKR_OK;
    });
}

// ---- Slots and tokens ----

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return appel(MT_C_GetSlotList,
        [&](MtAppel& a) {
            a.jetonPresent = tokenPresent ? 1 : 0;
            a.listeNulle = pSlotList == nullptr;
            // *pulCount is both input and output: the capacity the caller announces is noted here,
            // and the count it gets back goes into compteRendu. The pointer is tested because the
            // body has not yet refused a null one.
            a.compte = pulCount != nullptr ? *pulCount : 0;
        },
        [&](MtAppel& a) -> CK_RV {
            if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
            Etat& e = etat();
            // A module that keeps the slots of readers gone looks for readers
            // when its slots are counted.
            if (pSlotList == nullptr)
                for (Lecteur& l : e.lecteurs) l.connu = l.branche;
            // Since only a counting call refreshes `connu`, a listing call works on what the last
            // count saw. Take a reader pulled out with its card on a module that keeps slots: a
            // listing still shows it as PERIME, the next count turns it into GARDE. A reader just
            // plugged in is likewise not served until a count.
            std::vector<CK_SLOT_ID> liste;
            for (const Lecteur& l : e.lecteurs) {
                switch (vueSlot(l.id)) {
                case VueSlot::SERVI:
                case VueSlot::PERIME:  // as it was, card included
                    // With tokenPresent set, only slots whose reader holds a card are listed; a
                    // `carte` of 0 means that there is none.
                    if (!tokenPresent || l.carte != 0) liste.push_back(l.id);
                    break;
                case VueSlot::GARDE:
                    // A kept slot has no usable token, so it shows only when the caller asks for
                    // all slots.
                    if (!tokenPresent) liste.push_back(l.id);
                    break;
                case VueSlot::INCONNU:
                    break;
                }
            }
            CK_RV rv = CKR_OK;
            // Counting calls are left alone: the simulated race needs a count that succeeds and a
            // listing that then fails. Each failing listing uses up one of the planned refusals,
            // so a caller that retries gets through in the end.
            if (pSlotList != nullptr && e.tropPetitRestants > 0) {
                // A reader appearing between the count and the listing, as the test asked.
                --e.tropPetitRestants;
                *pulCount = e.tropPetitCompte;
                // The body has run, unlike with the injection in appel, but the result was asked
                // for by the test, so the journal marks it the same way.
                a.injecte = 1;
                rv = CKR_BUFFER_TOO_SMALL;
            } else if (pSlotList != nullptr && *pulCount < liste.size()) {
                *pulCount = liste.size();
                // Nothing is copied, and the count now tells the size needed: with 3 slots and
                // room for 2, the caller gets 3 back and can retry with a larger array.
                rv = CKR_BUFFER_TOO_SMALL;
            } else {
                // Extra room is no error: the count set below is the number actually written.
                if (pSlotList != nullptr) std::copy(liste.begin(), liste.end(), pSlotList);
                *pulCount = liste.size();
            }
            a.compteRendu = *pulCount;
            return rv;
        });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return appel(MT_C_GetSlotInfo, [&](MtAppel& a) { a.slot = slotID; }, [&](MtAppel&) -> CK_RV {
        const VueSlot vue = vueSlot(slotID);
        // The slot is judged before pInfo, so a bad slot with a null pointer answers for the slot.
        if (vue == VueSlot::INCONNU) return CKR_SLOT_ID_INVALID;
        // A dead reader not noticed yet; or a kept slot, on a module that says so.
        if (vue == VueSlot::PERIME ||
            (vue == VueSlot::GARDE && etat().slotsLecteursRetires == MT_SLOT_GARDE_EN_ERREUR))
            return CKR_GENERAL_ERROR;
        // Null at this point means a kept slot, on a module that still describes it without error;
        // the flags below then show no token present.
        const Lecteur* l = lecteurBranche(slotID);
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        blancs(pInfo->slotDescription, sizeof pInfo->slotDescription, "LECTEUR TEST " + std::to_string(slotID));
        blancs(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "TARVEL TEST");
        pInfo->flags = CKF_REMOVABLE_DEVICE | CKF_HW_SLOT | (l != nullptr && l->carte != 0 ? CKF_TOKEN_PRESENT : 0);
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 0};
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return appel(MT_C_GetTokenInfo, [&](MtAppel& a) { a.slot = slotID; }, [&](MtAppel&) -> CK_RV {
        if (CK_RV refus = refusSlotNonServi(slotID)) return refus;
        // Not null, since the slot has just been found to be served.
        const Lecteur* l = lecteurBranche(slotID);
        if (l->carte == 0) return CKR_TOKEN_NOT_PRESENT;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        const Carte& c = *carte(l->carte);
        // A limit of 0 in the state means none was set. The same figure is given for all sessions
        // and for read/write ones, as C_OpenSession keeps no separate limit for the latter.
        const CK_ULONG limite = etat().limiteSessions != 0 ? etat().limiteSessions : CK_EFFECTIVELY_INFINITE;
        blancs(pInfo->label, sizeof pInfo->label, c.label);
        blancs(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "TARVEL TEST");
        blancs(pInfo->model, sizeof pInfo->model, "CARTE P11 TEST");
        // Copied without padding, unlike the text fields: `serie` must fill the whole width of
        // serialNumber.
        std::memcpy(pInfo->serialNumber, c.serie, sizeof pInfo->serialNumber);
        pInfo->flags = drapeauxJeton(c);
        pInfo->ulMaxSessionCount = limite;
        // The second argument chooses what is counted: false for all the sessions on the card,
        // true for the read/write ones only. C_Login compares the two to detect a read-only
        // session.
        pInfo->ulSessionCount = sessionsSurCarte(l->carte, false);
        pInfo->ulMaxRwSessionCount = limite;
        pInfo->ulRwSessionCount = sessionsSurCarte(l->carte, true);
        // These are the very bounds that C_InitPIN and C_SetPIN apply to a new code.
        pInfo->ulMaxPinLen = c.longueurMax;
        pInfo->ulMinPinLen = c.longueurMin;
        pInfo->ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
        pInfo->hardwareVersion = {1, 0};
        pInfo->firmwareVersion = {1, 0};
        blancs(pInfo->utcTime, sizeof pInfo->utcTime, "");
        return CKR_OK;
    });
}

// ---- Sessions ----

CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                    CK_SESSION_HANDLE_PTR phSession) {
    return appel(MT_C_OpenSession,
        [&](MtAppel& a) {
            a.slot = slotID;
            a.drapeaux = flags;
            a.pApplication = pApplication;
            a.notifyNulle = Notify == nullptr;
        },
        [&](MtAppel& a) -> CK_RV {
            Etat& e = etat();
            if (CK_RV refus = refusSlotNonServi(slotID)) return refus;
            const Lecteur* l = lecteurBranche(slotID);
            if (l->carte == 0) return CKR_TOKEN_NOT_PRESENT;
            // Cryptoki requires this flag in every call, parallel sessions being a thing of the
            // past; without it the session is refused whatever the other flags say.
            if ((flags & CKF_SERIAL_SESSION) == 0) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
            if (phSession == nullptr) return CKR_ARGUMENTS_BAD;
            // The SO may not coexist with a read-only session. This is one half of the rule;
            // C_Login holds the other, refusing the SO while such a session is open. etatSession
            // relies on both.
            if ((flags & CKF_RW_SESSION) == 0 && carte(l->carte)->connexion == RESPONSABLE)
                return CKR_SESSION_READ_WRITE_SO_EXISTS;
            // The limit covers the whole module, all cards together, and not each card on its own.
            if (e.limiteSessions != 0 && e.sessions.size() >= e.limiteSessions) return CKR_SESSION_COUNT;
            Session s;
            s.slot = slotID;
            // The session is tied to the card as well as to the slot. Login state, visible objects
            // and codes are all reached through the card.
            s.carte = l->carte;
            // Other flags are dropped, so C_GetSessionInfo gives back only these two.
            s.drapeaux = flags & (CKF_RW_SESSION | CKF_SERIAL_SESSION);
            const CK_SESSION_HANDLE h = e.prochaineSession;
            // The counter moves on only after the insertion: if memory runs out here, appel
            // answers CKR_HOST_MEMORY and no handle has been used up.
            e.sessions.emplace(h, std::move(s));
            ++e.prochaineSession;
            // Keeps the highest number of sessions open at the same time; nothing in the entry
            // points lowers it.
            if (e.sessions.size() > e.maxSessions) e.maxSessions = e.sessions.size();
            *phSession = h;
            a.session = h;
            return CKR_OK;
        });
}

CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    return appel(MT_C_CloseSession, [&](MtAppel& a) { a.session = hSession; }, [&](MtAppel&) -> CK_RV {
        if (session(hSession) == nullptr) return CKR_SESSION_HANDLE_INVALID;
        fermeSession(hSession);
        return CKR_OK;
    });
}

CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return appel(MT_C_CloseAllSessions, [&](MtAppel& a) { a.slot = slotID; }, [&](MtAppel&) -> CK_RV {
        const VueSlot vue = vueSlot(slotID);
        if (vue == VueSlot::GARDE || vue == VueSlot::PERIME) return CKR_OK;  // its sessions went with the reader
        const Lecteur* l = lecteurBranche(slotID);
        // Kept and stale slots have been answered above, so a null reader here means an unknown
        // slot.
        if (l == nullptr) return CKR_SLOT_ID_INVALID;
        if (l->carte == 0) return CKR_TOKEN_NOT_PRESENT;
        // Acts on the card now in the reader.
        fermeSessionsCarte(l->carte);
        return CKR_OK;
    });
}

CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    return appel(MT_C_GetSessionInfo, [&](MtAppel& a) { a.session = hSession; }, [&](MtAppel&) -> CK_RV {
        const Session* s = session(hSession);
        if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
        pInfo->slotID = s->slot;
        // Computed at the moment of the call, so it reflects a login or logout made through
        // another session of the same card.
        pInfo->state = etatSession(*s);
        pInfo->flags = s->drapeaux;
        pInfo->ulDeviceError = 0;
        return CKR_OK;
    });
}

// ---- Login and codes ----

CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return appel(MT_C_Login,
        [&](MtAppel& a) {
            a.session = hSession;
            a.typeUtilisateur = userType;
            // Only the length of the code, and whether its pointer was null, go into the journal;
            // the code itself is not noted.
            a.longueurCode = ulPinLen;
            a.codeNul = pPin == nullptr;
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            // Only these two types go further, which also keeps the index given to verifieCode
            // within the codes of the user and the SO.
            if (userType != CKU_USER && userType != CKU_SO) return CKR_USER_TYPE_INVALID;
            if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
            Carte& c = *carte(s->carte);
            const Connexion voulue = userType == CKU_USER ? PORTEUR : RESPONSABLE;
            // The login is held by the card, so it may well have been made through another
            // session. The two results tell the caller whether the same user or the other one is
            // in place; the code is not checked and no try is lost.
            if (c.connexion == voulue) return CKR_USER_ALREADY_LOGGED_IN;
            if (c.connexion != PERSONNE) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
            // All sessions against read/write ones: 3 open of which 2 can write means that one is
            // read-only, and the SO is refused. The user may log in whatever the mix.
            if (voulue == RESPONSABLE && sessionsSurCarte(s->carte, false) != sessionsSurCarte(s->carte, true))
                return CKR_SESSION_READ_ONLY_EXISTS;
            // In this mode the SO login does not look at the code or its counter: a wrong code, or
            // a locked one, still answers CKR_OK. The failure appears only at C_InitPIN, which a
            // caller must be ready for.
            if (voulue == RESPONSABLE && c.deblocageAInitPIN) {
                // Taken on trust, for C_InitPIN to check.
                if (pPin != nullptr) c.deblocagePresente.assign(reinterpret_cast<const char*>(pPin), ulPinLen);
                else c.deblocagePresente.clear();
                c.connexion = RESPONSABLE;
                return CKR_OK;
            }
            const CK_RV rv = verifieCode(c, static_cast<int>(userType), pPin, ulPinLen);
            // Set on the card, so every session open on it is logged in at once. After a wrong
            // code nobody is logged in, and only the counter has changed.
            if (rv == CKR_OK) c.connexion = voulue;
            return rv;
        });
}

CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return appel(MT_C_Logout, [&](MtAppel& a) { a.session = hSession; }, [&](MtAppel&) -> CK_RV {
        const Session* s = session(hSession);
        if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
        Carte& c = *carte(s->carte);
        // Either user can be logged out, and from any session on the card, not just the one that
        // logged in.
        if (c.connexion == PERSONNE) return CKR_USER_NOT_LOGGED_IN;
        deconnecte(c);
        return CKR_OK;
    });
}

CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return appel(MT_C_InitPIN,
        [&](MtAppel& a) {
            a.session = hSession;
            a.longueurCode = ulPinLen;
            a.codeNul = pPin == nullptr;
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            // Checked before the login, so a read-only session gets this answer whoever is logged
            // in.
            if (!s->ecriture()) return CKR_SESSION_READ_ONLY;
            Carte& c = *carte(s->carte);
            if (c.connexion != RESPONSABLE) return CKR_USER_NOT_LOGGED_IN;
            if (pPin == nullptr && ulPinLen != 0) return CKR_ARGUMENTS_BAD;
            // The length is judged before the unlocking code is checked, so a new PIN of the wrong
            // length costs the SO no try.
            if (ulPinLen < c.longueurMin || ulPinLen > c.longueurMax) return CKR_PIN_LEN_RANGE;
            // Here the code kept by C_Login is finally checked, against the SO's own counter. With
            // a wrong one, C_Login has answered CKR_OK, this call answers CKR_PIN_INCORRECT with
            // one SO try less, and the user PIN stays as it was.
            if (c.deblocageAInitPIN) {
                const std::string& code = c.deblocagePresente;
                const CK_RV rv = verifieCode(c, CKU_SO, reinterpret_cast<const CK_UTF8CHAR*>(code.data()),
                                             static_cast<CK_ULONG>(code.size()));
                if (rv != CKR_OK) return rv;
            }
            c.codes[CKU_USER].assign(reinterpret_cast<const char*>(pPin), ulPinLen);
            // Giving back all the tries is what unlocks a blocked user PIN; setting the new code
            // alone would leave verifieCode answering CKR_PIN_LOCKED.
            c.compteurs[CKU_USER].essaisRestants = c.compteurs[CKU_USER].essaisMax;
            return CKR_OK;
        });
}

// Changes the SO's code when the SO is logged in, else the user PIN.
CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin,
               CK_ULONG ulNewLen) {
    return appel(MT_C_SetPIN,
        [&](MtAppel& a) {
            a.session = hSession;
            // The journal takes the length of the new code; nothing is noted about the old one.
            a.longueurCode = ulNewLen;
            a.codeNul = pNewPin == nullptr;
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            if (!s->ecriture()) return CKR_SESSION_READ_ONLY;
            if ((pOldPin == nullptr && ulOldLen != 0) || (pNewPin == nullptr && ulNewLen != 0))
                return CKR_ARGUMENTS_BAD;
            Carte& c = *carte(s->carte);
            // No login is required: with nobody logged in, the old PIN is the proof of right, and
            // it is the user PIN that changes.
            const int qui = c.connexion == RESPONSABLE ? static_cast<int>(CKU_SO) : static_cast<int>(CKU_USER);
            // Must stay ahead of verifieCode, so that a new code of the wrong length does not use
            // up a try on the old one.
            if (ulNewLen < c.longueurMin || ulNewLen > c.longueurMax) return CKR_PIN_LEN_RANGE;
            // The old code goes through the same counter as a login: a wrong one costs a try and
            // can lock the code, a right one restores all the tries.
            const CK_RV rv = verifieCode(c, qui, pOldPin, ulOldLen);
            if (rv == CKR_OK) c.codes[qui].assign(reinterpret_cast<const char*>(pNewPin), ulNewLen);
            return rv;
        });
}

// ---- Objects ----

CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    return appel(MT_C_FindObjectsInit,
        [&](MtAppel& a) {
            a.session = hSession;
            noteModele(a, pTemplate, ulCount, true);
        },
        [&](MtAppel&) -> CK_RV {
            Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            // A session runs one search at a time; it must be ended with C_FindObjectsFinal before
            // another can start, even when all the results have been read.
            if (s->recherche) return CKR_OPERATION_ACTIVE;
            if (!modeleLisible(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
            // The result is built aside and moved into the session at the end: if memory runs out
            // on the way, the session is left with no search active. It is a snapshot of handles,
            // so an object created later will not appear in this search.
            std::vector<CK_OBJECT_HANDLE> trouves;
            for (const auto& o : etat().objets)
                if (objetVisible(*s, o.first) != nullptr && correspond(o.second, pTemplate, ulCount))
                    trouves.push_back(o.first);
            s->trouves = std::move(trouves);
            s->suivant = 0;
            s->recherche = true;
            return CKR_OK;
        });
}

CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                    CK_ULONG_PTR pulObjectCount) {
    return appel(MT_C_FindObjects,
        [&](MtAppel& a) {
            a.session = hSession;
            a.compte = ulMaxObjectCount;
        },
        [&](MtAppel& a) -> CK_RV {
            Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            // Tells a search never started, or already ended, from one that has run out, which
            // answers CKR_OK with a count of 0.
            if (!s->recherche) return CKR_OPERATION_NOT_INITIALIZED;
            if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
            CK_ULONG n = 0;
            // Simulates a module that never reports the end of a search. With 2 objects found and
            // room for 3, the first call gives the first, second and first again, the next one
            // goes on from the second. The output is then full, so the normal loop below does not
            // run.
            if (etat().rechercheSansFin && !s->trouves.empty()) {
                // The cursor never reaches the end: round and round the objects found.
                for (; n < ulMaxObjectCount; ++n) phObject[n] = s->trouves[s->suivant++ % s->trouves.size()];
            }
            // The cursor stays in the session from one call to the next. With 5 objects found and
            // room for 2, successive calls return 2, 2, 1 and then 0, and that 0 is how the caller
            // knows it is done.
            while (n < ulMaxObjectCount && s->suivant < s->trouves.size()) {
                const CK_OBJECT_HANDLE h = s->trouves[s->suivant++];
                // The check also drops private objects when the user has logged out since the
                // search began. A skipped handle takes no place in the output, so a short or empty
                // answer still means that the end was reached.
                if (objetVisible(*s, h) != nullptr) phObject[n++] = h;  // skips those destroyed since
            }
            *pulObjectCount = n;
            a.compteRendu = n;
            // Of the handles returned, the journal keeps only the last.
            if (n > 0) a.objet = phObject[n - 1];
            return CKR_OK;
        });
}

CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    return appel(MT_C_FindObjectsFinal, [&](MtAppel& a) { a.session = hSession; }, [&](MtAppel&) -> CK_RV {
        Session* s = session(hSession);
        if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
        if (!s->recherche) return CKR_OPERATION_NOT_INITIALIZED;
        // Also allowed before the results have been read to the end. The cursor needs no reset
        // here, as C_FindObjectsInit sets it back to 0.
        s->recherche = false;
        s->trouves.clear();
        return CKR_OK;
    });
}

CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return appel(MT_C_GetAttributeValue,
        [&](MtAppel& a) {
            a.session = hSession;
            a.objet = hObject;
            noteModele(a, pTemplate, ulCount, false);
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            const Objet* o = objetVisible(*s, hObject);
            if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
            if (pTemplate == nullptr && ulCount != 0) return CKR_ARGUMENTS_BAD;
            // Failures are remembered and not returned at once: Cryptoki wants every attribute of
            // the template processed, so the caller gets all the values that can be given even
            // when one fails.
            bool typeInconnu = false, tropPetit = false;
            std::vector<CK_BYTE> v;
            for (CK_ULONG k = 0; k < ulCount; ++k) {
                CK_ATTRIBUTE& a = pTemplate[k];
                if (!valeurAttribut(*o, a.type, v)) {
                    a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                    typeInconnu = true;
                    continue;
                }
                // A nonzero longueurAnnoncee makes the module lie about the length of CKA_VALUE,
                // to show how the caller copes; 0 gives the true length. The other attributes are
                // always truthful.
                const CK_ULONG longueur =
                    a.type == CKA_VALUE && o->longueurAnnoncee != 0 ? o->longueurAnnoncee : v.size();
                // A null buffer asks for the length only, and that is not an error. Callers
                // usually do this first, then come back with a buffer of that size.
                if (a.pValue == nullptr) {
                    a.ulValueLen = longueur;
                } else if (a.ulValueLen < longueur) {
                    // The length is replaced by the "unavailable" mark and not by the size needed,
                    // so a caller has to ask again with a null buffer to learn it.
                    a.ulValueLen = CK_UNAVAILABLE_INFORMATION;
                    tropPetit = true;
                } else {
                    // A claim shorter than the value writes no further than the buffer.
                    const size_t n = v.size() < a.ulValueLen ? v.size() : static_cast<size_t>(a.ulValueLen);
                    if (n > 0) std::memcpy(a.pValue, v.data(), n);
                    a.ulValueLen = longueur;
                }
            }
            // Several failures may apply at once; the unknown type is the one reported.
            if (typeInconnu) return CKR_ATTRIBUTE_TYPE_INVALID;
            return tropPetit ? CKR_BUFFER_TOO_SMALL : CKR_OK;
        });
}

CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                          CK_ULONG ulCount) {
    return appel(MT_C_SetAttributeValue,
        [&](MtAppel& a) {
            a.session = hSession;
            a.objet = hObject;
            noteModele(a, pTemplate, ulCount, true);
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            // A private object is out of reach (invalid handle) until the user logs in.
            Objet* o = objetVisible(*s, hObject);
            if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
            if (!modeleLisible(pTemplate, ulCount)) return CKR_ARGUMENTS_BAD;
            // A session object can be changed from a read-only session; only token objects need a
            // read/write one.
            if (o->surJeton && !s->ecriture()) return CKR_SESSION_READ_ONLY;
            if (!o->modifiable) return CKR_ATTRIBUTE_READ_ONLY;
            // All or nothing: every attribute is checked before any is written.
            for (CK_ULONG k = 0; k < ulCount; ++k) {
                const CK_ATTRIBUTE_TYPE t = pTemplate[k].type;
                // These are known attributes that are fixed at creation, hence a different answer
                // from the one for a type that cannot be set at all.
                if (t == CKA_CLASS || estBooleen(t)) return CKR_ATTRIBUTE_READ_ONLY;
                if (t != CKA_VALUE && t != CKA_LABEL && t != CKA_APPLICATION) return CKR_ATTRIBUTE_TYPE_INVALID;
            }
            bool valeurEcrite = false;
            for (CK_ULONG k = 0; k < ulCount; ++k) {
                const CK_BYTE* p = static_cast<const CK_BYTE*>(pTemplate[k].pValue);
                const CK_ULONG n = pTemplate[k].ulValueLen;
                switch (pTemplate[k].type) {
                case CKA_VALUE: o->valeur.assign(p, p + n); valeurEcrite = true; break;
                case CKA_LABEL: o->label.assign(reinterpret_cast<const char*>(p), n); break;
                // Only CKA_APPLICATION can arrive here, because the loop above has turned away
                // every other type. A type added to that check needs its own case.
                default: o->application.assign(p, p + n); break;
                }
            }
            // Simulates a card that stores something other than what it was sent, while the call
            // still answers CKR_OK: a first byte 0x12 becomes 0xED. Only reading the value back
            // can reveal it. Done after the loop, so it applies once even if the template gives
            // CKA_VALUE twice.
            if (valeurEcrite && o->alteration == 1 && !o->valeur.empty()) o->valeur[0] ^= 0xFF;
            // The other kind of alteration makes the value one byte longer, which shows in its
            // length and applies to an empty value as well.
            if (valeurEcrite && o->alteration == 2) o->valeur.push_back(0x5A);
            return CKR_OK;
        });
}

CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                     CK_OBJECT_HANDLE_PTR phObject) {
    return appel(MT_C_CreateObject,
        [&](MtAppel& a) {
            a.session = hSession;
            noteModele(a, pTemplate, ulCount, true);
        },
        [&](MtAppel& a) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            if (!modeleLisible(pTemplate, ulCount) || phObject == nullptr) return CKR_ARGUMENTS_BAD;
            // The object is built locally and enters the table only once every check has passed,
            // so a refused template leaves nothing behind.
            Objet o;
            o.carte = s->carte;
            o.surJeton = false;  // session object unless CKA_TOKEN says otherwise
            bool classeDonnee = false;
            for (CK_ULONG k = 0; k < ulCount; ++k) {
                const CK_ATTRIBUTE& t = pTemplate[k];
                const CK_BYTE* p = static_cast<const CK_BYTE*>(t.pValue);
                if (t.type == CKA_CLASS) {
                    CK_OBJECT_CLASS classe;
                    // The exact length is required before the copy below; modeleLisible has
                    // already made sure that a value with a length has a pointer.
                    if (t.ulValueLen != sizeof classe) return CKR_ATTRIBUTE_VALUE_INVALID;
                    // Copied rather than read through a cast, because nothing guarantees that the
                    // caller's pointer is aligned for a CK_OBJECT_CLASS.
                    std::memcpy(&classe, p, sizeof classe);
                    if (classe != CKO_DATA) return CKR_ATTRIBUTE_VALUE_INVALID;
                    classeDonnee = true;
                } else if (estBooleen(t.type)) {
                    if (t.ulValueLen != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
                    // Picks the field to fill. An attribute given twice is not refused: the last
                    // one wins.
                    bool& champ = t.type == CKA_TOKEN ? o.surJeton : t.type == CKA_PRIVATE ? o.prive : o.modifiable;
                    champ = p[0] != CK_FALSE;
                } else if (t.type == CKA_LABEL) {
                    o.label.assign(reinterpret_cast<const char*>(p), t.ulValueLen);
                } else if (t.type == CKA_VALUE) {
                    o.valeur.assign(p, p + t.ulValueLen);
                } else if (t.type == CKA_APPLICATION) {
                    o.application.assign(p, p + t.ulValueLen);
                } else if (t.type != CKA_OBJECT_ID) {
                    // CKA_OBJECT_ID is the one type accepted without being stored; any other type
                    // not handled above ends the call here.
                    return CKR_ATTRIBUTE_TYPE_INVALID;
                }
            }
            // The class has no default: the caller must state CKO_DATA, even though it is the only
            // class accepted.
            if (!classeDonnee) return CKR_TEMPLATE_INCOMPLETE;
            // These two checks wait for the end of the loop, because CKA_TOKEN and CKA_PRIVATE may
            // come anywhere in the template.
            if (o.surJeton && !s->ecriture()) return CKR_SESSION_READ_ONLY;
            // Without this, the user's absence would let a caller create an object that
            // objetVisible would then hide from it.
            if (o.prive && carte(s->carte)->connexion != PORTEUR) return CKR_USER_NOT_LOGGED_IN;
            // Only a session object records the session that made it; a token object is not tied
            // to one.
            if (!o.surJeton) o.createur = hSession;
            Etat& e = etat();
            const CK_OBJECT_HANDLE h = e.prochainObjet;
            e.objets.emplace(h, std::move(o));
            // Advanced after the insertion, as for sessions, so a failed insertion uses up no
            // handle.
            ++e.prochainObjet;
            *phObject = h;
            a.objet = h;
            return CKR_OK;
        });
}

CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    return appel(MT_C_DestroyObject,
        [&](MtAppel& a) {
            a.session = hSession;
            a.objet = hObject;
        },
        [&](MtAppel&) -> CK_RV {
            const Session* s = session(hSession);
            if (s == nullptr) return CKR_SESSION_HANDLE_INVALID;
            const Objet* o = objetVisible(*s, hObject);
            if (o == nullptr) return CKR_OBJECT_HANDLE_INVALID;
            // A read-only session may destroy session objects but not token objects. Unlike
            // C_SetAttributeValue, this call does not look at `modifiable`.
            if (o->surJeton && !s->ecriture()) return CKR_SESSION_READ_ONLY;
            // `o` points into this table and must not be used after this line. Searches already
            // under way keep the handle in their list, and C_FindObjects skips it.
            etat().objets.erase(hObject);
            return CKR_OK;
        });
}

// ---- Functions the module does not implement ----

#define NON_PRIS(nom, parametres) \
    CK_RV nom parametres { return nonPrisEnCharge(); }

// Each line defines a complete function whose parameters are unnamed and ignored, so no output is
// ever written. The inner parentheses keep the whole parameter list as one macro argument in spite
// of its commas. The signatures must match the Cryptoki header exactly, or the list below will not
// compile.
NON_PRIS(C_GetMechanismList, (CK_SLOT_ID, CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR))
NON_PRIS(C_GetMechanismInfo, (CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR))
NON_PRIS(C_InitToken, (CK_SLOT_ID, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR))
NON_PRIS(C_GetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_SetOperationState, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE))
NON_PRIS(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NON_PRIS(C_GetObjectSize, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR))
NON_PRIS(C_EncryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_Encrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_EncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_EncryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DecryptInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_Decrypt, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DecryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DecryptFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DigestInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR))
NON_PRIS(C_Digest, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
NON_PRIS(C_DigestFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_SignInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_Sign, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_SignUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_SignFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_VerifyInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_Verify, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_VerifyRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
NON_PRIS(C_VerifyRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
NON_PRIS(C_GenerateKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NON_PRIS(C_GenerateKeyPair, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR,
                             CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR))
NON_PRIS(C_WrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE, CK_BYTE_PTR,
                     CK_ULONG_PTR))
NON_PRIS(C_UnwrapKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_BYTE_PTR, CK_ULONG,
                       CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
NON_PRIS(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                       CK_OBJECT_HANDLE_PTR))
NON_PRIS(C_SeedRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_GenerateRandom, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
NON_PRIS(C_GetFunctionStatus, (CK_SESSION_HANDLE))
NON_PRIS(C_CancelFunction, (CK_SESSION_HANDLE))
NON_PRIS(C_WaitForSlotEvent, (CK_FLAGS, CK_SLOT_ID_PTR, CK_VOID_PTR))

// ---- The function list ----

static CK_FUNCTION_LIST listeFonctions = {
    {2, 40},
    C_Initialize, C_Finalize, C_GetInfo, C_GetFunctionList, C_GetSlotList, C_GetSlotInfo, C_GetTokenInfo,
    C_GetMechanismList, C_GetMechanismInfo, C_InitToken, C_InitPIN, C_SetPIN, C_OpenSession, C_CloseSession,
    C_CloseAllSessions, C_GetSessionInfo, C_GetOperationState, C_SetOperationState, C_Login, C_Logout,
    C_CreateObject, C_CopyObject, C_DestroyObject, C_GetObjectSize, C_GetAttributeValue, C_SetAttributeValue,
    C_FindObjectsInit, C_FindObjects, C_FindObjectsFinal, C_EncryptInit, C_Encrypt, C_EncryptUpdate,
    C_EncryptFinal, C_DecryptInit, C_Decrypt, C_DecryptUpdate, C_DecryptFinal, C_DigestInit, C_Digest,
    C_DigestUpdate, C_DigestKey, C_DigestFinal, C_SignInit, C_Sign, C_SignUpdate, C_SignFinal,
    C_SignRecoverInit, C_SignRecover, C_VerifyInit, C_Verify, C_VerifyUpdate, C_VerifyFinal,
    C_VerifyRecoverInit, C_VerifyRecover, C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey, C_GenerateKeyPair, C_WrapKey, C_UnwrapKey, C_DeriveKey,
    C_SeedRandom, C_GenerateRandom, C_GetFunctionStatus, C_CancelFunction, C_WaitForSlotEvent,
};

// The list handed out with one entry missing (mt_entreeNulleGetFunctionList).
// It lives as long as the module, as the real list does.
static CK_FUNCTION_LIST listeAmputee;

// Clears one entry of the given list. Each member has its own function pointer type, which is why
// they are named one by one rather than indexed. A number without a case, MT_C_AUTRE included,
// leaves the list whole, so a function given its own number later needs a case here as well.
static void retireEntree(CK_FUNCTION_LIST& liste, int fonction) {
    switch (fonction) {
    case MT_C_Initialize: liste.C_Initialize = nullptr; break;
    case MT_C_Finalize: liste.C_Finalize = nullptr; break;
    case MT_C_GetInfo: liste.C_GetInfo = nullptr; break;
    case MT_C_GetSlotList: liste.C_GetSlotList = nullptr; break;
    case MT_C_GetSlotInfo: liste.C_GetSlotInfo = nullptr; break;
    case MT_C_GetTokenInfo: liste.C_GetTokenInfo = nullptr; break;
    case MT_C_OpenSession: liste.C_OpenSession = nullptr; break;
    case MT_C_CloseSession: liste.C_CloseSession = nullptr; break;
    case MT_C_CloseAllSessions: liste.C_CloseAllSessions = nullptr; break;
    case MT_C_GetSessionInfo: liste.C_GetSessionInfo = nullptr; break;
    case MT_C_Login: liste.C_Login = nullptr; break;
    case MT_C_Logout: liste.C_Logout = nullptr; break;
    case MT_C_InitPIN: liste.C_InitPIN = nullptr; break;
    case MT_C_SetPIN: liste.C_SetPIN = nullptr; break;
    case MT_C_FindObjectsInit: liste.C_FindObjectsInit = nullptr; break;
    case MT_C_FindObjects: liste.C_FindObjects = nullptr; break;
    case MT_C_FindObjectsFinal: liste.C_FindObjectsFinal = nullptr; break;
    case MT_C_GetAttributeValue: liste.C_GetAttributeValue = nullptr; break;
    case MT_C_SetAttributeValue: liste.C_SetAttributeValue = nullptr; break;
    case MT_C_CreateObject: liste.C_CreateObject = nullptr; break;
    case MT_C_DestroyObject: liste.C_DestroyObject = nullptr; break;
    default: break;
    }
}

// Not journaled: it has no number among the functions of the list.
CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
    // This function does its own locking because it does not go through appel. It must also work
    // before C_Initialize, since a caller gets the address of C_Initialize from this very list.
    std::unique_lock<std::mutex> garde(verrou(), std::defer_lock);
    try {
        garde.lock();
    } catch (...) {
        return CKR_CANT_LOCK;
    }
    Etat& e = etat();
    // The three faults a test can plan are tried in a fixed order, and each is cleared as it is
    // served. With all of them set, the first call returns the error, the second a null list, the
    // third a list with a gap, and the fourth the full list.
    if (e.resultatGetFunctionList != CKR_OK) {
        const CK_RV rv = e.resultatGetFunctionList;
        e.resultatGetFunctionList = CKR_OK;
        return rv;
    }
    if (ppFunctionList == nullptr) return CKR_ARGUMENTS_BAD;
    // Success with a null list: a caller that checks only the return code would go on to use a
    // null pointer.
    if (e.listeNulleGetFunctionList) {
        e.listeNulleGetFunctionList = false;
        *ppFunctionList = nullptr;
        return CKR_OK;
    }
    // A negative value means that no entry is to be removed, which is why it is set back to -1 and
    // not to 0.
    if (e.entreeNulleGetFunctionList >= 0) {
        // Starts again from the full list, so an entry removed for an earlier call does not stay
        // missing. The storage is shared: a caller still holding the previous incomplete list sees
        // it change.
        listeAmputee = listeFonctions;
        retireEntree(listeAmputee, e.entreeNulleGetFunctionList);
        e.entreeNulleGetFunctionList = -1;
        *ppFunctionList = &listeAmputee;
        return CKR_OK;
    }
    *ppFunctionList = &listeFonctions;
    return CKR_OK;
}

}  // extern "C"
