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

// The first sessions are remembered without any allocation; beyond them the
// registry grows on the native heap. A session that finds no room is simply
// not remembered: it stays open, as it would without the registry.
constexpr size_t CAPACITE_INTERNE = 32;
SessionNotee g_sessionsInternes[CAPACITE_INTERNE];
SessionNotee* g_sessions = g_sessionsInternes;
size_t g_capacite = CAPACITE_INTERNE;
size_t g_nbSessions = 0;
// The list the remembered handles belong to: handles of another module's
// list name other sessions, or none.
CK_FUNCTION_LIST_PTR g_pFonctions = nullptr;

// Whether the registry speaks of `pFonctions`; if not, it forgets what it
// holds (without closing: those handles mean nothing to this list) and
// adopts it.
bool memeListe(CK_FUNCTION_LIST_PTR pFonctions) {
    if (pFonctions == g_pFonctions) return true;
    g_nbSessions = 0;
    g_pFonctions = pFonctions;
    return false;
}

void retire(size_t i) {
    for (size_t j = i + 1; j < g_nbSessions; ++j) g_sessions[j - 1] = g_sessions[j];
    --g_nbSessions;
}

bool agrandit() {
    if (g_capacite > SIZE_MAX / 2 / sizeof(SessionNotee)) return false;
    size_t capacite = g_capacite * 2;
    void* bloc = realloueNatif(g_sessions == g_sessionsInternes ? nullptr : g_sessions, capacite * sizeof(SessionNotee));
    if (bloc == nullptr) return false;
    SessionNotee* sessions = static_cast<SessionNotee*>(bloc);
    if (g_sessions == g_sessionsInternes)
        for (size_t i = 0; i < g_nbSessions; ++i) sessions[i] = g_sessionsInternes[i];
    g_sessions = sessions;
    g_capacite = capacite;
    return true;
}

// Only a closing the module acknowledged forgets a session. After any other
// answer it may still be open: it stays remembered, and the next closing pass
// asks the module about it.
bool fermetureAcquise(CK_RV rv) { return rv == CKR_OK; }

}  // namespace

void noteSessionOuverte(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_SESSION_HANDLE hSession) {
    if (pFonctions == nullptr) return;
    memeListe(pFonctions);
    // A module hands out a handle again only once the session it named is
    // gone (closed by the module itself, a card pulled): that entry is stale.
    for (size_t i = 0; i < g_nbSessions; ++i) {
        if (g_sessions[i].hSession == hSession) {
            retire(i);
            break;
        }
    }
    if (g_nbSessions == g_capacite && !agrandit()) return;
    g_sessions[g_nbSessions++] = {idSlot, hSession, false};
}

void noteSessionFermee(CK_FUNCTION_LIST_PTR pFonctions, CK_SESSION_HANDLE hSession, CK_RV rvFermeture) {
    if (!memeListe(pFonctions) || !fermetureAcquise(rvFermeture)) return;
    for (size_t i = 0; i < g_nbSessions; ++i) {
        if (g_sessions[i].hSession == hSession) {
            retire(i);
            return;
        }
    }
}

void noteSessionsSlotFermees(CK_FUNCTION_LIST_PTR pFonctions, CK_SLOT_ID idSlot, CK_RV rvFermeture) {
    if (!memeListe(pFonctions) || !fermetureAcquise(rvFermeture)) return;
    size_t garde = 0;
    for (size_t i = 0; i < g_nbSessions; ++i)
        if (g_sessions[i].idSlot != idSlot) g_sessions[garde++] = g_sessions[i];
    g_nbSessions = garde;
}

void fermeSessionsAbandonnees(CK_FUNCTION_LIST_PTR pFonctions) {
    if (!memeListe(pFonctions) || pFonctions == nullptr) return;

    // From the newest to the oldest: the first session found open on its slot
    // is kept; every older one on that slot is closed. A session whose state
    // cannot be read stays remembered, neither kept nor closed, to be looked
    // at again next time: only sessions older than one known to be open are
    // ever closed, so the login cannot be lost here.
    size_t garde = g_nbSessions;  // entries [garde, end) stay, compacted from the back
    for (size_t i = g_nbSessions; i-- > 0;) {
        SessionNotee session = g_sessions[i];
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
            for (size_t j = garde; j < g_nbSessions; ++j)
                if (g_sessions[j].ouverte && g_sessions[j].idSlot == session.idSlot) plusRecenteOuverte = true;
            if (plusRecenteOuverte)
                oublier = fermetureAcquise(pFonctions->C_CloseSession(session.hSession));
            else
                session.ouverte = true;
        } else if (rv == CKR_SESSION_HANDLE_INVALID || rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_REMOVED) {
            oublier = true;
        }
        if (!oublier) g_sessions[--garde] = session;
    }
    // Move the kept entries, still in opening order, to the front.
    size_t n = g_nbSessions - garde;
    for (size_t i = 0; i < n; ++i) {
        g_sessions[i] = g_sessions[garde + i];
        g_sessions[i].ouverte = false;
    }
    g_nbSessions = n;
}
