package fr.tarvel.kor3.exemple.vue;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;

/**
 * Knows a removal request that comes again because the library saw nothing
 * removed. After the holder answers "done" to "pull the card out" (or "unplug
 * the reader"), the library looks at the readers; when the card is still in
 * its reader, it asks for the same removal again at once, with no other call
 * between. The host cannot ask the library what it saw, but this sequence
 * says it: the second showing then tells the holder why it is back.
 *
 * <p>Used on the thread of the native call (where the prompts are answered);
 * each prompt method of the host reports to it, and the host forgets it at the
 * start of each operation, since a new operation's first prompt repeats none.
 */
public final class SuiviRetraits {

    /** The removal request the last prompt was, answered "done"; null when the last prompt was anything else. */
    private DemandeMaterielle derniereRepondue;

    /** A new operation, or any prompt or notice other than a removal request. */
    public void autreDemande() {
        derniereRepondue = null;
    }

    /**
     * True when this request is a removal that the last prompt already asked
     * for and the holder answered "done": the card or the reader is still there.
     */
    public boolean estRedemande(DemandeMaterielle demande) {
        return demande != null && demande == derniereRepondue && estRetrait(demande);
    }

    /** That request was just answered: a removal answered anything else than "give up" may come again. */
    public void repondue(DemandeMaterielle demande, int reponse) {
        derniereRepondue = estRetrait(demande) && reponse != REPONSE_ABANDON ? demande : null;
    }

    /** Pulling the card out or unplugging the reader (not putting it back). */
    public static boolean estRetrait(DemandeMaterielle demande) {
        return demande == DemandeMaterielle.RETRAIT_CARTE || demande == DemandeMaterielle.DEBRANCHEMENT_LECTEUR;
    }
}
