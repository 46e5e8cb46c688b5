package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;

/**
 * A host with every method the library calls, log included: the interface
 * an application implements has the compiler check the signatures here.
 */
public class HoteScripte extends HoteSansLog implements HoteTS {
    public HoteScripte(Scenario scenario) {
        super(scenario);
    }

    @Override
    public void log(int niveau, String texte) {
        scenario.log(niveau, texte);
    }
}
