package fr.tarvel.kor3.exemple.vue;

/** The user's terminal: lines out, lines in, and secrets read without echo. */
public interface Terminal {

    void affiche(String ligne);

    /** Shows the invitation and reads a line; null at the end of the input. */
    String litLigne(String invite);

    /**
     * Shows the invitation and reads a line without echoing it; null at the end
     * of the input or when no masked entry is possible. The caller owns the
     * array and wipes it.
     */
    char[] litSecret(String invite);
}
