// The test module's hardware and its control API: readers, cards, codes,
// objects, sessions as a test sees them; injections and the journal of calls.
#include "etat_module.h"

#include <algorithm>
#include <cstring>

using namespace mt;

namespace mt {

// Never destroyed: a library may still call the module while the process exits.
Etat& etat() {
    // Construction on the first call is thread-safe, as for any local static, but the contents are
    // not: callers must hold verrou() while they use the reference.
    static Etat* e = new Etat();
    return *e;
}

// The mutex lives outside Etat, so mt_reinitialise() can replace the whole state while holding it.
// Like the state, it is reached through a pointer and has no destructor run at exit.
std::mutex& verrou() {
    static std::mutex* m = new std::mutex();
    return *m;
}

Lecteur* lecteur(CK_SLOT_ID slot) {
    // Slot IDs are handed out in plug-in order from PREMIER_SLOT and readers are
    // never removed from the list, so a reader sits at its place: found at once,
    // as a real module finds its slots, even with hundreds of readers.
    std::vector<Lecteur>& lecteurs = etat().lecteurs;
    // The lower bound comes first because the subtraction is unsigned: slot 0 would wrap to a huge
    // index. The ID is compared too, since mt_premiersIdentifiants() can shift the numbering.
    if (slot >= PREMIER_SLOT && slot - PREMIER_SLOT < lecteurs.size() && lecteurs[slot - PREMIER_SLOT].id == slot)
        return &lecteurs[slot - PREMIER_SLOT];
    // Needed once the numbering no longer starts at PREMIER_SLOT. If the first reader was given ID
    // 100, it sits at index 0 while the test above looks at index 99, so only this scan finds it.
    for (Lecteur& l : lecteurs)
        if (l.id == slot) return &l;
    return nullptr;
}

// The pointer leads into a std::map, so adding other cards leaves it valid; mt_reinitialise() does
// not. Number 0, which a Lecteur uses for "empty", gives nullptr because cards are numbered from
// 1.
Carte* carte(int numero) {
    auto it = etat().cartes.find(numero);
    return it == etat().cartes.end() ? nullptr : &it->second;
}

Objet* objet(CK_OBJECT_HANDLE h) {
    auto it = etat().objets.find(h);
    return it == etat().objets.end() ? nullptr : &it->second;
}

CK_ULONG sessionsSurCarte(int numero, bool ecritureSeule) {
    CK_ULONG n = 0;
    for (const auto& s : etat().sessions)
        if (s.second.carte == numero && (!ecritureSeule || s.second.ecriture())) ++n;
    return n;
}

// An unknown handle is ignored. The login belongs to the card and not to one session, so it ends
// only when no session on that card is left.
void fermeSession(CK_SESSION_HANDLE h) {
    Etat& e = etat();
    auto it = e.sessions.find(h);
    if (it == e.sessions.end()) return;
    // Copied before the erase, which destroys the session that holds it.
    const int numero = it->second.carte;
    e.sessions.erase(it);
    for (auto o = e.objets.begin(); o != e.objets.end();)
        o = o->second.createur == h ? e.objets.erase(o) : std::next(o);
    // The closed session has already left the map, so a count of 0 means it was the last. The
    // dereference relies on every session naming a card that exists.
    if (sessionsSurCarte(numero, false) == 0) deconnecte(*carte(numero));
}

// Also forgets the code kept for C_InitPIN. The characters are overwritten before clear(), which
// by itself only sets the length to 0 and leaves the buffer as it was.
void deconnecte(Carte& c) {
    c.connexion = PERSONNE;
    c.deblocagePresente.assign(c.deblocagePresente.size(), '\0');
    c.deblocagePresente.clear();
}

void fermeSessionsCarte(int numero) {
    // The handles are collected first because fermeSession() erases from the very map this loop
    // walks, which would invalidate its iterator. Closing the last one also logs the card out.
    std::vector<CK_SESSION_HANDLE> handles;
    for (const auto& s : etat().sessions)
        if (s.second.carte == numero) handles.push_back(s.first);
    for (CK_SESSION_HANDLE h : handles) fermeSession(h);
}

// The counter flags as PKCS#11 defines them: COUNT_LOW says a wrong code was
// given since the last good one, so it stays set once the code is locked;
// FINAL_TRY says the next wrong code locks it. (SoftHSM2 only ever sets
// COUNT_LOW; opencryptoki moves from COUNT_LOW to FINAL_TRY to LOCKED, one
// flag at a time; tpm2-pkcs11 sets none: compteursMuets.)
CK_FLAGS drapeauxJeton(const Carte& c) {
    // These three tables are indexed like Carte::compteurs: 0 for CKU_SO, 1 for CKU_USER.
    static constexpr CK_FLAGS BAS[2] = {CKF_SO_PIN_COUNT_LOW, CKF_USER_PIN_COUNT_LOW};
    static constexpr CK_FLAGS FINAL[2] = {CKF_SO_PIN_FINAL_TRY, CKF_USER_PIN_FINAL_TRY};
    static constexpr CK_FLAGS BLOQUE[2] = {CKF_SO_PIN_LOCKED, CKF_USER_PIN_LOCKED};
    CK_FLAGS f = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
    if (c.connexionExigee) f |= CKF_LOGIN_REQUIRED;
    // With compteursMuets the loop does not run at all, so neither code shows a counter flag,
    // whatever its tries.
    for (int qui = 0; qui < 2 && !c.compteursMuets; ++qui) {
        const Compteur& k = c.compteurs[qui];
        // With essaisMax 3: 3 tries left set nothing, 2 set COUNT_LOW, 1 sets COUNT_LOW and
        // FINAL_TRY, 0 sets COUNT_LOW and LOCKED. With essaisMax 1 and its one try left, FINAL_TRY
        // stands alone.
        if (k.essaisRestants < k.essaisMax) f |= BAS[qui];
        if (k.essaisRestants <= 0) f |= BLOQUE[qui];
        else if (k.essaisRestants == 1) f |= FINAL[qui];
    }
    // Removal comes last, so a flag present in both masks ends up cleared. The masks act on the
    // computed flags too, and can make them disagree with the counters.
    return (f | c.ajoutes) & ~c.retires;
}

namespace {
// Ensures room for n more elements, at least doubling the size when it has to grow. Reserving just
// size + n could reallocate on each call and copy the whole journal every time. A full vector of
// 100 asked for 1 more reserves 200; an empty one reserves 1.
template <typename T>
void reservePlace(std::vector<T>& v, size_t n) {
    if (v.capacity() - v.size() < n) v.reserve(v.size() + (v.size() > n ? v.size() : n));
}
}  // namespace

// May throw when memory runs out, which is why it belongs before the call has any effect. It
// reserves the most attributes one call can record, as the real number is not known yet. The lock
// must stay held until journalise(), or another call could use up the room.
void reserveJournal() {
    reservePlace(etat().journal, 1);
    reservePlace(etat().attributsJournal, MT_NB_ATTRIBUTS_JOURNAL);
}

MtAppel appelVide(int fonction) {
    MtAppel a;
    // Clears the attribute array and its value bytes as well, so whatever a call does not fill in
    // reads as zero. Slot and session then get their own "none" values, distinct from 0.
    std::memset(&a, 0, sizeof a);
    a.fonction = fonction;
    a.slot = AUCUN_SLOT;
    a.session = AUCUNE_SESSION;
    return a;
}

// nbAttributs keeps the caller's full count even when the template is longer than the array; only
// the first MT_NB_ATTRIBUTS_JOURNAL entries are detailed. In the same way longueur keeps the
// stated length while the copied bytes are cut at MT_TAILLE_VALEUR_JOURNAL. With `valeurs`, each
// non-null pValue must be readable up to the smaller of those two lengths.
void noteAttributs(MtAppel& a, const CK_ATTRIBUTE* modele, CK_ULONG n, bool valeurs) {
    a.nbAttributs = n;
    for (CK_ULONG k = 0; k < n && k < MT_NB_ATTRIBUTS_JOURNAL; ++k) {
        MtAttributJournal& j = a.attributs[k];
        j.type = modele[k].type;
        j.longueur = modele[k].ulValueLen;
        j.valeurNulle = modele[k].pValue == nullptr;
        if (valeurs && modele[k].pValue != nullptr)
            std::memcpy(j.valeur, modele[k].pValue,
                        j.longueur < MT_TAILLE_VALEUR_JOURNAL ? j.longueur : MT_TAILLE_VALEUR_JOURNAL);
    }
}

// Splits the call into a compact Entree and its attributes, appended to a shared vector.
// reserveJournal() must have run under the same hold of the lock: an allocation failing here would
// end the process, since the function is noexcept. a.fonction must be a valid index, as it selects
// a counter.
void journalise(const MtAppel& a) noexcept {
    Etat& e = etat();
    const auto octet = [](int v) { return static_cast<unsigned char>(v); };
    Entree n;
    n.fonction = octet(a.fonction);
    n.injecte = octet(a.injecte);
    n.jetonPresent = octet(a.jetonPresent);
    n.listeNulle = octet(a.listeNulle);
    n.notifyNulle = octet(a.notifyNulle);
    n.codeNul = octet(a.codeNul);
    // Clamped before it is narrowed to one byte; a large count from a caller would otherwise wrap.
    // The unclamped count is kept in n.nbAttributs.
    n.nbNotes = octet(a.nbAttributs < MT_NB_ATTRIBUTS_JOURNAL ? static_cast<int>(a.nbAttributs)
                                                              : MT_NB_ATTRIBUTS_JOURNAL);
    n.resultat = a.resultat;
    n.slot = a.slot;
    n.session = a.session;
    n.drapeaux = a.drapeaux;
    n.compte = a.compte;
    n.compteRendu = a.compteRendu;
    n.pApplication = a.pApplication;
    n.typeUtilisateur = a.typeUtilisateur;
    n.longueurCode = a.longueurCode;
    n.objet = a.objet;
    n.nbAttributs = a.nbAttributs;
    // Taken before the insertion, so it points at this call's first attribute. An index stays
    // right when the vector later grows and moves, where a pointer would not.
    n.premierAttribut = e.attributsJournal.size();
    // Within the capacity reserveJournal() made: no allocation here.
    e.attributsJournal.insert(e.attributsJournal.end(), a.attributs, a.attributs + n.nbNotes);
    e.journal.push_back(n);
    ++e.compteParFonction[a.fonction];
}

// To be called once per module call: both counters advance even when nothing is injected, and the
// ranks planned by mt_injecte() and mt_injecteAppelGlobal() depend on them. *rv is written only
// when the result is true.
bool prendInjection(int fonction, CK_RV* rv) {
    Etat& e = etat();
    const unsigned long rangFonction = ++e.appelsParFonction[fonction];
    const unsigned long rangGlobal = ++e.appelsTotaux;
    // An injection for any function is measured against the count of all calls, the others against
    // the count of their own function.
    auto rang = [&](const Injection& j) { return j.fonction < 0 ? rangGlobal : rangFonction; };
    auto concerne = [&](const Injection& j) { return j.fonction < 0 || j.fonction == fonction; };
    // A one-shot injection aimed at this very call wins over a persistent one,
    // so that a test can plan one exception inside a run of failures.
    bool pris = false;
    // When several one-shot injections aim at the same call, the first one planned gives the
    // result.
    for (const Injection& j : e.injections)
        if (concerne(j) && !j.persistant && j.numero == rang(j)) {
            *rv = j.rv;
            pris = true;
            break;
        }
    // A persistent injection answers its planned call and every later one, unless a one-shot was
    // taken above. Among several, the earliest planned wins.
    for (size_t k = 0; !pris && k < e.injections.size(); ++k) {
        const Injection& j = e.injections[k];
        if (concerne(j) && j.persistant && j.numero <= rang(j)) {
            *rv = j.rv;
            pris = true;
        }
    }
    // One-shot injections of this call, or passed, can no longer fire.
    for (size_t k = 0; k < e.injections.size();) {
        // After an erase, k stays put because the next element has moved into its place. One-shots
        // that aimed at this call but lost to another are dropped here too, without having fired.
        // Persistent ones stay until mt_annuleInjections() or mt_reinitialise().
        const Injection& j = e.injections[k];
        if (concerne(j) && !j.persistant && j.numero <= rang(j))
            e.injections.erase(e.injections.begin() + static_cast<std::ptrdiff_t>(k));
        else
            ++k;
    }
    return pris;
}

}  // namespace mt

namespace {

// Runs a control function under the lock; an exception (out of memory) gives `echec`.
template <typename R, typename F>
R controle(R echec, F f) noexcept {
    // The lock is taken inside the try because locking can throw as well, and nothing may leave a
    // noexcept function. The mutex is not recursive: f must use helpers such as carte() and
    // lecteur(), and not another mt_ function that takes the lock. Changes made before an
    // exception are not rolled back.
    try {
        std::lock_guard<std::mutex> garde(verrou());
        return f(etat());
    } catch (...) {
        return echec;
    }
}

// Form for control functions without a result; the number of arguments selects it. A failure is
// swallowed, so the caller cannot tell that the change was not made.
template <typename F>
void controle(F f) noexcept {
    try {
        std::lock_guard<std::mutex> garde(verrou());
        f(etat());
    } catch (...) {
    }
}

// Guards the two-element arrays indexed by user type: CKU_CONTEXT_SPECIFIC is 2 and would read
// past their end.
bool quiValide(CK_USER_TYPE qui) {
    return qui == CKU_SO || qui == CKU_USER;
}

}  // namespace

extern "C" {

// The table's order must follow the function indexes used by the counters and the journal. It
// reads no shared state and so takes no lock, and the strings it returns stay valid for the life
// of the module.
const char* mt_nomFonction(int fonction) {
    static constexpr const char* NOMS[MT_NB_FONCTIONS] = {
        "C_Initialize",      "C_Finalize",          "C_GetInfo",         "C_GetSlotList",
        "C_GetSlotInfo",     "C_GetTokenInfo",      "C_OpenSession",     "C_CloseSession",
        "C_CloseAllSessions", "C_GetSessionInfo",   "C_Login",           "C_Logout",
        "C_InitPIN",         "C_SetPIN",            "C_FindObjectsInit", "C_FindObjects",
        "C_FindObjectsFinal", "C_GetAttributeValue", "C_SetAttributeValue", "C_CreateObject",
        "C_DestroyObject",   "C_AUTRE",
    };
    return fonction >= 0 && fonction < MT_NB_FONCTIONS ? NOMS[fonction] : "?";
}

void mt_reinitialise(void) {
    // Assigning a fresh Etat brings every counter, setting and identifier back to its default, and
    // drops readers, cards, sessions, objects, injections and journal together.
    controle([](Etat& e) { e = Etat(); });
}

int mt_premiersIdentifiants(CK_SLOT_ID slot, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE objet) {
    // The all-ones value marks "no slot" and "no session", so numbering may not start there. The
    // check covers all three before any is stored: one bad value leaves everything unchanged. A 0
    // keeps the current number.
    if (slot == AUCUN_SLOT || session == AUCUNE_SESSION || objet == static_cast<CK_OBJECT_HANDLE>(-1)) return -1;
    return controle(-1, [&](Etat& e) {
        if (slot != 0) e.prochainSlot = slot;
        if (session != 0) e.prochaineSession = session;
        if (objet != 0) e.prochainObjet = objet;
        return 0;
    });
}

// ---- Readers ----

CK_SLOT_ID mt_brancheLecteur(void) {
    return controle(AUCUN_SLOT, [](Etat& e) {
        // The reader is stored before the ID advances, so a failed allocation does not use up a
        // slot number.
        e.lecteurs.push_back({e.prochainSlot, true, 0});
        return e.prochainSlot++;
    });
}

// The card stays in the unplugged reader: only its sessions, and with them its login, are lost.
// l->carte and the card's slot remain set, so mt_rebrancheLecteur() brings both back together.
int mt_debrancheLecteur(CK_SLOT_ID slot) {
    return controle(-1, [&](Etat&) {
        Lecteur* l = lecteur(slot);
        if (l == nullptr || !l->branche) return -1;
        if (l->carte != 0) fermeSessionsCarte(l->carte);
        l->branche = false;
        // In the other modes connu keeps its old value, so the reader's departure is not yet known
        // to the module.
        if (etat().slotsLecteursRetires == MT_SLOT_RETIRE) l->connu = false;
        return 0;
    });
}

int mt_rebrancheLecteur(CK_SLOT_ID slot) {
    return controle(-1, [&](Etat&) {
        Lecteur* l = lecteur(slot);
        // Only a reader that was unplugged qualifies; it comes back under the same slot ID, with
        // no session open.
        if (l == nullptr || l->branche) return -1;
        l->branche = true;
        if (etat().slotsLecteursRetires == MT_SLOT_RETIRE) l->connu = true;
        return 0;
    });
}

int mt_slotsLecteursRetires(int mode) {
    return controle(-1, [&](Etat& e) {
        if (mode < MT_SLOT_RETIRE || mode > MT_SLOT_GARDE_EN_ERREUR) return -1;
        e.slotsLecteursRetires = mode;
        // Brings the module's view in line with the real state, so that no stale value from the
        // previous mode carries over into the new one.
        for (Lecteur& l : e.lecteurs) l.connu = l.branche;
        return 0;
    });
}

// ---- Cards ----

int mt_creeCarte(const char* serie) {
    return controle(-1, [&](Etat& e) {
        // A serial of exactly 16 characters is accepted: the field is padded with spaces and has
        // no terminating zero. "AB" is stored as those two letters followed by 14 spaces.
        if (serie == nullptr || std::strlen(serie) > sizeof(Carte::serie)) return -1;
        Carte c;
        std::memset(c.serie, ' ', sizeof c.serie);
        std::memcpy(c.serie, serie, std::strlen(serie));
        e.cartes.emplace(e.prochaineCarte, c);
        return e.prochaineCarte++;
    });
}

// A null code leaves the current one in place. Neither the tries left nor the length limits are
// looked at, so a test can set a code outside those limits.
int mt_carte_codes(int numero, const char* codePorteur, const char* codeDeblocage) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr) return -1;
        if (codePorteur != nullptr) c->codes[CKU_USER] = codePorteur;
        if (codeDeblocage != nullptr) c->codes[CKU_SO] = codeDeblocage;
        return 0;
    });
}

int mt_carte_longueursCode(int numero, CK_ULONG min, CK_ULONG max) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr || min > max) return -1;
        c->longueurMin = min;
        c->longueurMax = max;
        return 0;
    });
}

int mt_carte_connexionExigee(int numero, int oui) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr) return -1;
        c->connexionExigee = oui != 0;
        return 0;
    });
}

int mt_carte_essais(int numero, CK_USER_TYPE qui, int essaisMax, int essaisRestants) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        // Keeps 0 <= essaisRestants <= essaisMax with essaisMax at least 1, which drapeauxJeton()
        // relies on. Setting 0 tries left puts the code directly in the locked state.
        if (c == nullptr || !quiValide(qui) || essaisMax < 1 || essaisRestants < 0 || essaisRestants > essaisMax)
            return -1;
        c->compteurs[qui] = {essaisMax, essaisRestants};
        return 0;
    });
}

// Each call replaces both masks; passing 0 and 0 returns to the flags computed from the card's
// state.
int mt_carte_drapeauxForces(int numero, CK_FLAGS ajoutes, CK_FLAGS retires) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr) return -1;
        c->ajoutes = ajoutes;
        c->retires = retires;
        return 0;
    });
}

int mt_carte_compteursMuets(int numero, int oui) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr) return -1;
        c->compteursMuets = oui != 0;
        return 0;
    });
}

int mt_carte_deblocageAInitPIN(int numero, int oui) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr) return -1;
        c->deblocageAInitPIN = oui != 0;
        return 0;
    });
}

// Takes all 16 bytes as they are, so a test can store what mt_creeCarte() cannot, such as zero
// bytes or no padding.
int mt_carte_numeroSerieBrut(int numero, const CK_BYTE serie[16]) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr || serie == nullptr) return -1;
        std::memcpy(c->serie, serie, sizeof c->serie);
        return 0;
    });
}

// A card still in another reader is pulled from it first.
int mt_insereCarte(int numero, CK_SLOT_ID slot) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        Lecteur* l = lecteur(slot);
        if (c == nullptr || l == nullptr || (l->carte != 0 && l->carte != numero)) return -1;
        // Inserting a card where it already sits succeeds and changes nothing; in particular its
        // sessions stay open.
        if (l->carte == numero) return 0;
        // The card and its reader name each other, so both sides must change together. That link
        // is also why lecteur(c->slot) can be dereferenced without a test.
        if (c->slot != AUCUN_SLOT) {
            fermeSessionsCarte(numero);
            lecteur(c->slot)->carte = 0;
        }
        l->carte = numero;
        c->slot = slot;
        return 0;
    });
}

int mt_retireCarte(int numero) {
    return controle(-1, [&](Etat&) {
        Carte* c = carte(numero);
        if (c == nullptr || c->slot == AUCUN_SLOT) return -1;
        // Closing the last session also ends the login, so the card comes out logged off and is
        // still so when put into another reader.
        fermeSessionsCarte(numero);
        lecteur(c->slot)->carte = 0;
        c->slot = AUCUN_SLOT;
        return 0;
    });
}

CK_SLOT_ID mt_carte_slot(int numero) {
    return controle(AUCUN_SLOT, [&](Etat&) {
        const Carte* c = carte(numero);
        // A card in no reader and an unknown number give the same answer.
        return c == nullptr ? AUCUN_SLOT : c->slot;
    });
}

int mt_carte_codePorteur(int numero, char* buf, CK_ULONG taille) {
    return controle(-1, [&](Etat&) {
        const Carte* c = carte(numero);
        // The buffer must hold the terminating zero too: the code "1234" needs a taille of at
        // least 5. On failure nothing is written.
        if (c == nullptr || buf == nullptr || taille <= c->codes[CKU_USER].size()) return -1;
        std::memcpy(buf, c->codes[CKU_USER].c_str(), c->codes[CKU_USER].size() + 1);
        return 0;
    });
}

int mt_carte_essaisRestants(int numero, CK_USER_TYPE qui) {
    return controle(-1, [&](Etat&) {
        const Carte* c = carte(numero);
        // -1 means an unknown card or user type, while 0 is a real count: the code is locked.
        return c == nullptr || !quiValide(qui) ? -1 : c->compteurs[qui].essaisRestants;
    });
}

int mt_carte_etatConnexion(int numero) {
    return controle(-1, [&](Etat&) {
        const Carte* c = carte(numero);
        return c == nullptr ? -1 : static_cast<int>(c->connexion);
    });
}

// ---- Data objects ----

CK_OBJECT_HANDLE mt_carte_ajouteObjet(int numero, const char* label, const CK_BYTE* valeur, CK_ULONG longueur,
                                      int modifiable, int surJeton, int prive) {
    return controle(CK_OBJECT_HANDLE{0}, [&](Etat& e) -> CK_OBJECT_HANDLE {
        // A null valeur is accepted only with length 0, which makes an empty object. The failure
        // value 0 is distinct from real handles, whose numbering starts at PREMIER_OBJET or at a
        // non-zero value chosen by the test.
        if (carte(numero) == nullptr || (valeur == nullptr && longueur != 0)) return 0;
        Objet o;
        o.carte = numero;
        if (label != nullptr) o.label = label;
        if (longueur != 0) o.valeur.assign(valeur, valeur + longueur);
        o.modifiable = modifiable != 0;
        o.surJeton = surJeton != 0;
        o.prive = prive != 0;
        e.objets.emplace(e.prochainObjet, std::move(o));
        return e.prochainObjet++;
    });
}

// A null buf asks for the length alone and succeeds. A buffer that is too small gets -1, but
// *pLongueur still receives the size needed, so the caller can retry.
int mt_objet_valeur(CK_OBJECT_HANDLE h, CK_BYTE* buf, CK_ULONG* pLongueur) {
    return controle(-1, [&](Etat&) {
        const Objet* o = objet(h);
        if (o == nullptr || pLongueur == nullptr) return -1;
        const CK_ULONG taille = o->valeur.size();
        if (buf != nullptr && *pLongueur < taille) {
            *pLongueur = taille;
            return -1;
        }
        if (buf != nullptr && taille != 0) std::memcpy(buf, o->valeur.data(), taille);
        *pLongueur = taille;
        return 0;
    });
}

int mt_objet_alterationEcriture(CK_OBJECT_HANDLE h, int mode) {
    return controle(-1, [&](Etat&) {
        Objet* o = objet(h);
        if (o == nullptr || mode < 0 || mode > 2) return -1;
        o->alteration = mode;
        return 0;
    });
}

int mt_objet_longueurAnnoncee(CK_OBJECT_HANDLE h, CK_ULONG longueur) {
    return controle(-1, [&](Etat&) {
        Objet* o = objet(h);
        if (o == nullptr) return -1;
        o->longueurAnnoncee = longueur;
        return 0;
    });
}

void mt_rechercheSansFin(int oui) {
    controle([&](Etat& e) { e.rechercheSansFin = oui != 0; });
}

// ---- Sessions ----

void mt_limiteSessions(CK_ULONG max) {
    controle([&](Etat& e) { e.limiteSessions = max; });
}

// AUCUN_SLOT counts the sessions of all slots; a slot with no session, or an unknown one, gives 0.
CK_ULONG mt_sessionsOuvertes(CK_SLOT_ID slot) {
    return controle(CK_ULONG{0}, [&](Etat& e) {
        CK_ULONG n = 0;
        for (const auto& s : e.sessions)
            if (slot == AUCUN_SLOT || s.second.slot == slot) ++n;
        return n;
    });
}

CK_ULONG mt_maxSessionsOuvertes(void) {
    return controle(CK_ULONG{0}, [](Etat& e) { return e.maxSessions; });
}

// ---- Injection ----

void mt_injecte(int fonction, unsigned long nieme, CK_RV rv, int persistant) {
    controle([&](Etat& e) {
        if (fonction < 0 || fonction >= MT_NB_FONCTIONS || nieme == 0) return;
        // nieme counts from now, with 1 for the next call. If the function has been called 4
        // times, nieme 2 is stored as call number 6. The stored rank is absolute, so later
        // injections do not shift it.
        e.injections.push_back({fonction, e.appelsParFonction[fonction] + nieme, rv, persistant != 0});
    });
}

void mt_injecteAppelGlobal(unsigned long nieme, CK_RV rv) {
    controle([&](Etat& e) {
        // The -1 makes prendInjection() compare the rank with the total of calls to all functions.
        // Such an injection fires once.
        if (nieme != 0) e.injections.push_back({-1, e.appelsTotaux + nieme, rv, false});
    });
}

void mt_annuleInjections(void) {
    controle([](Etat& e) {
        e.injections.clear();
        // Cancels what mt_forceTropPetit() planned as well. The call counters keep running, which
        // is harmless since new ranks are computed from their current values.
        e.tropPetitRestants = 0;
    });
}

void mt_forceTropPetit(unsigned long n, CK_ULONG compte) {
    controle([&](Etat& e) {
        // Replaces an earlier request instead of adding to it; both values change under one hold
        // of the lock.
        e.tropPetitRestants = n;
        e.tropPetitCompte = compte;
    });
}

void mt_resultatGetFunctionList(CK_RV rv) {
    controle([&](Etat& e) { e.resultatGetFunctionList = rv; });
}

void mt_listeNulleGetFunctionList(void) {
    // Among these control functions, only mt_reinitialise() turns this off again.
    controle([](Etat& e) { e.listeNulleGetFunctionList = true; });
}

int mt_entreeNulleGetFunctionList(int fonction) {
    // MT_C_AUTRE is refused along with anything out of range. Only one entry can be null at a
    // time: a second call replaces the first choice.
    if (fonction < MT_C_Initialize || fonction >= MT_C_AUTRE) return -1;
    return controle(-1, [&](Etat& e) {
        e.entreeNulleGetFunctionList = fonction;
        return 0;
    });
}

// ---- Journal ----

void mt_journal_efface(void) {
    controle([](Etat& e) {
        std::vector<Entree>().swap(e.journal);  // gives the memory back
        std::vector<MtAttributJournal>().swap(e.attributsJournal);
        // Only the journal's own counts restart. appelsParFonction and appelsTotaux are left
        // alone, so injections already planned still fire on the intended call.
        std::memset(e.compteParFonction, 0, sizeof e.compteParFonction);
    });
}

unsigned long mt_journal_taille(void) {
    return controle(0ul, [](Etat& e) { return static_cast<unsigned long>(e.journal.size()); });
}

// Returns 1 on success and 0 otherwise, unlike the functions here that return 0 or -1. The call is
// rebuilt on top of appelVide(), so attribute slots that were not recorded read as zero.
int mt_journal_entree(unsigned long i, struct MtAppel* appel) {
    return controle(0, [&](Etat& e) {
        if (appel == nullptr || i >= e.journal.size()) return 0;
        const Entree& n = e.journal[i];
        *appel = appelVide(n.fonction);
        appel->resultat = n.resultat;
        appel->injecte = n.injecte;
        appel->slot = n.slot;
        appel->session = n.session;
        appel->drapeaux = n.drapeaux;
        appel->jetonPresent = n.jetonPresent;
        appel->listeNulle = n.listeNulle;
        appel->compte = n.compte;
        appel->compteRendu = n.compteRendu;
        appel->pApplication = n.pApplication;
        appel->notifyNulle = n.notifyNulle;
        appel->typeUtilisateur = n.typeUtilisateur;
        appel->longueurCode = n.longueurCode;
        appel->codeNul = n.codeNul;
        appel->objet = n.objet;
        appel->nbAttributs = n.nbAttributs;
        // Copies only the nbNotes attributes recorded, while appel->nbAttributs may be larger: a
        // reader must stop at MT_NB_ATTRIBUTS_JOURNAL.
        std::copy(e.attributsJournal.begin() + static_cast<std::ptrdiff_t>(n.premierAttribut),
                  e.attributsJournal.begin() + static_cast<std::ptrdiff_t>(n.premierAttribut + n.nbNotes),
                  appel->attributs);
        return 1;
    });
}

// Counts the calls journalised since the last mt_journal_efface() or mt_reinitialise(), without
// walking the journal. An index out of range gives 0.
unsigned long mt_journal_compte(int fonction) {
    return controle(0ul, [&](Etat& e) {
        return fonction >= 0 && fonction < MT_NB_FONCTIONS ? e.compteParFonction[fonction] : 0ul;
    });
}

}  // extern "C"
