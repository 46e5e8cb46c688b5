package fr.tarvel.kor3.test.jni;

/** A host with every method the library calls, log included. */
public class HoteScripte extends HoteSansLog {
    public HoteScripte(Scenario scenario) {
        super(scenario);
    }

    public void log(int niveau, String texte) {
        scenario.log(niveau, texte);
    }
}
