// Registry of the sessions the controller opened and has not closed. The
// flows forget a session's handle when they start over on a fresh one, and
// the module keeps every such session until the process ends; a state query
// a second would leave tens of thousands a day, and a module with a session
// cap would then refuse every opening. At the end of each native operation
// every remembered session but the newest one still open on its slot is
// closed: a module logs the holder out when a token's last session closes,
// so the newest open one carries the login on to the next operation.
#include <cstdint>
#include <cstring>

#include "tsnative.h"

namespace {

struct SessionNotee {
    CK_SLOT_ID idSlot;
    CK_SESSION_HANDLE hSession;
    bool ouverte;  // seen open by the closing pass under way
};

// The registry's state, one for the process as the module's sessions are.
// The first sessions are remembered without any allocation; beyond them the
// registry grows on the native heap. A session that finds no room is simply
// not remembered: it stays open, as it would without the registry.
constexpr size_t CAPACITE_INTERNE = 32;
struct RegistreSessions {
    SessionNotee internes[CAPACITE_INTERNE];
    SessionNotee* sessions = internes;
    size_t capacite = CAPACITE_INTERNE;
    size_t nombre = 0;
    // The list the remembered handles belong to: handles of another module's
    // list name other sessions, or none.
    CK_FUNCTION_LIST_PTR pFonctions = nullptr;

    RegistreSessions() = default;
    RegistreSessions(const RegistreSessions&) = delete;
    RegistreSessions& operator=(const RegistreSessions&) = delete;

    void oublie(CK_FUNCTION_LIST_PTR liste) {
        nombre = 0;
        pFonctions = liste;
    }
    // Whether the registry speaks of `liste`; if not, it forgets what it
    // holds (without closing: those handles mean nothing to this list) and
    // adopts it.
    bool memeListe(CK_FUNCTION_LIST_PTR liste) {
        if (liste == pFonctions) return true;
        oublie(liste);
        return false;
    }
    void retire(size_t i) {
        for (size_t j = i + 1; j < nombre; ++j) sessions[j - 1] = sessions[j];
        --nombre;
    }
    bool agrandit() {
        if (capacite > SIZE_MAX / 2 / sizeof(SessionNotee)) return false;
        size_t nouvelle = capacite * 2;
        void* bloc = realloueNatif(sessions == internes ? nullptr : sessions, nouvelle * sizeof(SessionNotee));
        if (bloc == nullptr) return false;
        SessionNotee* grandies = static_cast<SessionNotee*>(bloc);
        if (sessions == internes)
            for (size_t i = 0; i < nombre; ++i) grandies[i] = internes[i];
        sessions = grandies;
        capacite = nouvelle;
        return true;
    }
};
RegistreSessions g_registre;

// The slots on which the closing pass under way has kept a session, found in
// one look-up: an open-addressing table on the stack (no allocation), so that
// a pass over sessions on hundreds of slots asks one question per session
// rather than walking every session kept so far. A table more than half full
// has overflowed: from then on the pass walks the kept sessions, as exact,
// only slower.
class SlotsGardes {
public:
    bool deborde() const { return deborde_; }
    bool contient(CK_SLOT_ID slot) const {
        for (size_t i = place(slot);; i = (i + 1) % CAPACITE) {
            if (!occupe(i)) return false;
            if (slots_[i] == slot) return true;
        }
    }
    void ajoute(CK_SLOT_ID slot) {
        if (deborde_) return;
        if (nombre_ >= CAPACITE / 2) {
            deborde_ = true;
            return;
        }
        size_t i = place(slot);
        while (occupe(i)) {
            if (slots_[i] == slot) return;
            i = (i + 1) % CAPACITE;
        }
        slots_[i] = slot;
        occupes_[i / 64] |= std::uint64_t{1} << (i % 64);
        ++nombre_;
    }

private:
    static constexpr unsigned BITS = 10;
    static constexpr size_t CAPACITE = size_t{1} << BITS;
    // Fibonacci hashing: slot IDs that follow each other land apart.
    static size_t place(CK_SLOT_ID slot) {
        return static_cast<size_t>((static_cast<std::uint64_t>(slot) * 0x9E3779B97F4A7C15ULL) >> (64 - BITS));
    }
    bool occupe(size_t i) const { return (occupes_[i / 64] >> (i % 64) & 1U) != 0; }

    CK_SLOT_ID slots_[CAPACITE];
    std::uint64_t occupes_[CAPACITE / 64] = {};
    size_t nombre_ = 0;
    bool deborde_ = false;
};

// Only a closing the module acknowledged forgets a session. After any other
// answer it may still be open: it stays remembered, and the next closing pass
// asks the module about it.
bool fermetureAcquise(CK_RV rv) { return rv == CKR_OK; }

}  // namespace

void noteSessionOuverte(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_SESSION_HANDLE hSession) {
    RegistreSessions& r = g_registre;
    if (pFonctions == nullptr) return;
    r.memeListe(pFonctions);
    // A module hands out a handle again only once the session it named is
    // gone (closed by the module itself, a card pulled): that entry is stale.
    for (size_t i = 0; i < r.nombre; ++i) {
        if (r.sessions[i].hSession == hSession) {
            r.retire(i);
            break;
        }
    }
    if (r.nombre == r.capacite && !r.agrandit()) return;
    r.sessions[r.nombre++] = {idSlot, hSession, false};
}

void noteSessionFermee(CK_FUNCTION_LIST_PTR pFonctions, CK_SESSION_HANDLE hSession, CK_RV rvFermeture) {
    RegistreSessions& r = g_registre;
    if (!r.memeListe(pFonctions) || !fermetureAcquise(rvFermeture)) return;
    for (size_t i = 0; i < r.nombre; ++i) {
        if (r.sessions[i].hSession == hSession) {
            r.retire(i);
            return;
        }
    }
}

void noteSessionsSlotFermees(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_RV rvFermeture) {
    RegistreSessions& r = g_registre;
    if (!r.memeListe(pFonctions) || !fermetureAcquise(rvFermeture)) return;
    size_t garde = 0;
    for (size_t i = 0; i < r.nombre; ++i)
        if (r.sessions[i].idSlot != idSlot) r.sessions[garde++] = r.sessions[i];
    r.nombre = garde;
}

void oublieSessionsNotees() { g_registre.oublie(nullptr); }

// A module hands out a dead session's handle again, and a proxy in front of
// it gives each opening a handle of its own while it keeps the dead one
// mapped to the module's handle, which then names the session opened on the
// card put in that slot. Remembered, that stale handle would have the closing
// pass close the newest session of the slot as an older one and end the
// holder's login. So the sessions of a slot seen without its token are asked
// about at once, while the module still calls them closed, before any other
// session opens there; those it no longer knows are forgotten.
void oublieSessionsFermeesDuSlot(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot) {
    RegistreSessions& r = g_registre;
    if (!r.memeListe(pFonctions) || pFonctions == nullptr) return;
    size_t garde = 0;
    for (size_t i = 0; i < r.nombre; ++i) {
        const SessionNotee session = r.sessions[i];
        bool oublier = false;
        if (session.idSlot == idSlot) {
            CK_SESSION_INFO info;
            std::memset(&info, 0, sizeof info);
            info.slotID = AUCUN_SLOT;
            const CK_RV rv = pFonctions->C_GetSessionInfo(session.hSession, &info);
            oublier = rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED ||
                      (rv == CKR_OK && info.slotID != idSlot);
        }
        if (!oublier) r.sessions[garde++] = session;
    }
    r.nombre = garde;
}

void oublieSessionsSansJeton(CK_FUNCTION_LIST_PTR pFonctions, const CK_SLOT_ID* slotsAvecJeton, CK_ULONG nombre) {
    RegistreSessions& r = g_registre;
    if (!r.memeListe(pFonctions) || pFonctions == nullptr || (slotsAvecJeton == nullptr && nombre != 0)) return;
    // Each remembered slot without its token, once: at its first entry. The
    // asking compacts the entries from there on; the ones before stay put.
    for (size_t i = 0; i < r.nombre;) {
        const CK_SLOT_ID slot = r.sessions[i].idSlot;
        bool jeton = false;
        for (CK_ULONG j = 0; j < nombre && !jeton; ++j) jeton = slotsAvecJeton[j] == slot;
        bool dejaVu = false;
        for (size_t k = 0; k < i && !dejaVu; ++k) dejaVu = r.sessions[k].idSlot == slot;
        if (!jeton && !dejaVu) {
            oublieSessionsFermeesDuSlot(pFonctions, slot);
            // Entry i forgotten: the next one took its place.
            if (i >= r.nombre || r.sessions[i].idSlot != slot) continue;
        }
        ++i;
    }
}

void fermeSessionsAbandonnees(CK_FUNCTION_LIST_PTR pFonctions) {
    RegistreSessions& r = g_registre;
    if (!r.memeListe(pFonctions) || pFonctions == nullptr) return;

    // From the newest to the oldest: the first session found open on its slot
    // is kept; every older one on that slot is closed. A session whose state
    // cannot be read stays remembered, neither kept nor closed, to be looked
    // at again next time: only sessions older than one known to be open are
    // ever closed, so the login cannot be lost here.
    size_t garde = r.nombre;  // entries [garde, end) stay, compacted from the back
    SlotsGardes slotsGardes;  // the slots of the entries kept with `ouverte` set
    for (size_t i = r.nombre; i-- > 0;) {
        SessionNotee session = r.sessions[i];
        bool oublier = false;
        CK_SESSION_INFO info;
        std::memset(&info, 0, sizeof info);
        info.slotID = AUCUN_SLOT;  // an answer that fills nothing names no slot of ours
        CK_RV rv = pFonctions->C_GetSessionInfo(session.hSession, &info);
        if (rv == CKR_OK && info.slotID != session.idSlot) {
            // The handle now names a session on another slot: not ours.
            oublier = true;
        } else if (rv == CKR_OK) {
            bool plusRecenteOuverte = false;
            if (!slotsGardes.deborde()) {
                plusRecenteOuverte = slotsGardes.contient(session.idSlot);
            } else {
                for (size_t j = garde; j < r.nombre && !plusRecenteOuverte; ++j)
                    plusRecenteOuverte = r.sessions[j].ouverte && r.sessions[j].idSlot == session.idSlot;
            }
            if (plusRecenteOuverte) {
                oublier = fermetureAcquise(pFonctions->C_CloseSession(session.hSession));
            } else {
                session.ouverte = true;
                slotsGardes.ajoute(session.idSlot);
            }
        } else if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED) {
            oublier = true;
        }
        if (!oublier) r.sessions[--garde] = session;
    }
    // Move the kept entries, still in opening order, to the front.
    size_t n = r.nombre - garde;
    for (size_t i = 0; i < n; ++i) {
        r.sessions[i] = r.sessions[garde + i];
        r.sessions[i].ouverte = false;
    }
    r.nombre = n;
}
