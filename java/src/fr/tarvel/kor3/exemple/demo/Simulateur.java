package fr.tarvel.kor3.exemple.demo;

import fr.tarvel.kor3.exemple.vue.ActionsMaterielles;
import java.util.List;

/**
 * Simulated readers and card: on the project's programmable Cryptoki module,
 * or a virtual card in the readers of a real pcscd (through OpenSC). The
 * demonstration drives it from its menu, and the host's reader and card
 * prompts offer its actions while a native call waits.
 */
public interface Simulateur extends ActionsMaterielles {

    /** Implementation shipped in the simulation jar, looked up at run time. */
    String CLASSE_IMPLEMENTATION = "fr.tarvel.kor3.exemple.demo.SimulateurModuleTest";

    /** The virtual card on a real PC/SC stack, in the virtual card's jar. */
    String CLASSE_CARTE_VIRTUELLE = "fr.tarvel.kor3.exemple.demo.SimulateurCarteVirtuelle";

    /**
     * Builds the starting scene before the library binds the module (the test
     * module is loaded here, so both share one instance): two readers, the
     * first holding a card with these codes and a "KOR_DATA" object holding
     * this value.
     */
    void demarre(String cheminModule, String codePorteur, String codeDeblocage, byte[] valeurObjet);

    /** One line per reader, and where the card is. */
    List<String> etat();

    /** Slot IDs of the readers, plugged in or not, in the order they were first plugged in. */
    List<Long> lecteurs();

    String brancheLecteur();

    String debrancheLecteur(long idSlot);

    String rebrancheLecteur(long idSlot);

    /** Puts the card in this reader, pulling it out of the one it is in first. */
    String insereCarte(long idSlot);

    String retireCarte();
}
