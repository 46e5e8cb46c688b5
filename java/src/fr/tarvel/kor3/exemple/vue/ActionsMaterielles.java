package fr.tarvel.kor3.exemple.vue;

import java.util.List;

/**
 * Offers actions on readers and cards from inside a prompt: the user cannot
 * reach a menu while a native call is waiting for an answer.
 */
public interface ActionsMaterielles {

    /**
     * The actions that fit the request. {@code numeroSerie} is the trimmed serial
     * number of the card concerned, or null when the library gave none.
     */
    List<ActionMaterielle> propositions(DemandeMaterielle demande, String numeroSerie);
}
