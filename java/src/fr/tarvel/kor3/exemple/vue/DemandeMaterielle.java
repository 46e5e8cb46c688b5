package fr.tarvel.kor3.exemple.vue;

/** What the library asks the user to do with a reader or a card. */
public enum DemandeMaterielle {
    CONNEXION_LECTEUR,
    INSERTION_CARTE,
    /** Removal prompt, action 1. */
    RETRAIT_CARTE,
    /** Action 2: the removed card, known by its serial number. */
    REMISE_CARTE,
    /** Action 3. */
    DEBRANCHEMENT_LECTEUR,
    /** Action 4: the reader that held the card, with it. */
    REBRANCHEMENT_LECTEUR;

    /** The request behind an action number of the removal prompt, or null. */
    public static DemandeMaterielle depuisAction(int action) {
        switch (action) {
            case 1:
                return RETRAIT_CARTE;
            case 2:
                return REMISE_CARTE;
            case 3:
                return DEBRANCHEMENT_LECTEUR;
            case 4:
                return REBRANCHEMENT_LECTEUR;
            default:
                return null;
        }
    }
}
