// What a module shows of its readers, for the removal procedures: the slot
// list looked at anew, what became of a slot that held the card, and what the
// module has shown so far of readers that went away.
//
// Modules differ there, and a proxy in front of one (p11-kit's) passes its
// answers through, so that all of it is learnt from the answers themselves,
// never from a name the module gives:
//  - PKCS#11 has a module update its set of slots when it is asked for their
//    number with a null list, and a reader plugged in or out may show only
//    after such a count (OpenSC looks for readers then only). The count reads
//    nothing and changes nothing else: it is made for every module.
//  - A module may drop the slot of a reader that went away (CKR_SLOT_ID_INVALID,
//    out of its lists), or keep it and answer for it as for an empty reader
//    (OpenSC, for applications that cannot bear a shrinking slot list). After
//    "unplug the reader", an empty slot is then all the second kind can show,
//    and what the first shows of a card pulled from a reader left in place.
//    A module is taken as one that tells the two apart once it has shown a
//    reader gone as a slot gone; until then, an empty slot may be a reader
//    unplugged with its card.
#include "controleur_interne.h"

namespace {

// What the module of one function list has shown; forgotten for another list.
struct LecteursObserves {
    CK_FUNCTION_LIST_PTR pFonctions = nullptr;
    bool slotsDisparaissent = false;  // a reader gone was seen as a slot gone

    // Speaks of `liste` from now on.
    void adopte(CK_FUNCTION_LIST_PTR liste) {
        if (liste == pFonctions) return;
        pFonctions = liste;
        slotsDisparaissent = false;
    }
};
LecteursObserves g_lecteurs;

// Whether `idSlot` is in the module's list (with a token present, or any);
// false also when the listing fails, `*pLisible` then false.
bool figureDansListe(CK_FUNCTION_LIST_PTR p11, CK_BBOOL jetonPresent, CK_SLOT_ID idSlot, bool* pLisible) {
    ListeSlots liste;
    CK_ULONG nombre = 0;
    *pLisible = listeSlots(p11, jetonPresent, liste, CAPACITE_INITIALE_SLOTS, &nombre) == CKR_OK;
    if (!*pLisible) return false;
    for (CK_ULONG i = 0; i < nombre; ++i)
        if (liste.slots[i] == idSlot) return true;
    return false;
}

}  // namespace

void relitSlots(CK_FUNCTION_LIST_PTR p11) {
    g_lecteurs.adopte(p11);
    // Only the module's own update is wanted; the number itself is not.
    CK_ULONG nombre = 0;
    (void)p11->C_GetSlotList(CK_FALSE, nullptr, &nombre);
}

EtatSlot observeSlot(CK_FUNCTION_LIST_PTR p11, CK_SLOT_ID idSlot) {
    g_lecteurs.adopte(p11);
    CK_SLOT_INFO info;
    std::memset(&info, 0, sizeof info);
    const CK_RV rv = p11->C_GetSlotInfo(idSlot, &info);
    if (rv == CKR_OK) return (info.flags & CKF_TOKEN_PRESENT) != 0 ? EtatSlot::CARTE_PRESENTE : EtatSlot::VIDE;
    if (rv != CKR_SLOT_ID_INVALID) {
        // The slot cannot be read (a kept slot answers so through some
        // proxies): the module's own lists say what became of it. Where they
        // cannot be read either, the slot counts as unchanged.
        bool lisible = false;
        if (figureDansListe(p11, CK_TRUE, idSlot, &lisible) || !lisible) return EtatSlot::CARTE_PRESENTE;
        if (figureDansListe(p11, CK_FALSE, idSlot, &lisible) || !lisible) return EtatSlot::VIDE;
    }
    g_lecteurs.slotsDisparaissent = true;
    return EtatSlot::DISPARU;
}

bool distingueRetraits(CK_FUNCTION_LIST_PTR p11) {
    g_lecteurs.adopte(p11);
    return g_lecteurs.slotsDisparaissent;
}

void oublieLecteursObserves() { g_lecteurs.adopte(nullptr); }
