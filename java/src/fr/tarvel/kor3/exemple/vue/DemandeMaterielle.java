package fr.tarvel.kor3.exemple.vue;

import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;

/** What the library asks the user to do with a reader or a card. */
public enum DemandeMaterielle {
    CONNEXION_LECTEUR,
    INSERTION_CARTE,
    /** Removal prompt, {@link ReponsesTS#ACTION_RETIRER_CARTE}. */
    RETRAIT_CARTE,
    /** {@link ReponsesTS#ACTION_REMETTRE_CARTE}: the removed card, known by its serial number. */
    REMISE_CARTE,
    /** {@link ReponsesTS#ACTION_DEBRANCHER_LECTEUR}. */
    DEBRANCHEMENT_LECTEUR,
    /** {@link ReponsesTS#ACTION_REBRANCHER_LECTEUR}: the reader that held the card, with it. */
    REBRANCHEMENT_LECTEUR;

    /** The request behind an action number of the removal prompt, or null. */
    public static DemandeMaterielle depuisAction(int action) {
        switch (action) {
            case ReponsesTS.ACTION_RETIRER_CARTE:
                return RETRAIT_CARTE;
            case ReponsesTS.ACTION_REMETTRE_CARTE:
                return REMISE_CARTE;
            case ReponsesTS.ACTION_DEBRANCHER_LECTEUR:
                return DEBRANCHEMENT_LECTEUR;
            case ReponsesTS.ACTION_REBRANCHER_LECTEUR:
                return REBRANCHEMENT_LECTEUR;
            default:
                return null;
        }
    }
}
