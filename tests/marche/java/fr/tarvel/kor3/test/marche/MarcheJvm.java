package fr.tarvel.kor3.test.marche;

/**
 * The random walk in a real JVM: loads the library and the walk's own JNI
 * library (its engine and model, tests/marche), and hands the engine a host
 * object; the engine makes every native call on it through JNI.
 *
 * <p>Arguments: LIT MODULE PILOTE DOSSIER PROXY [walk options...], LIT being
 * module, opensc or proxy ("-" for what a bed does not use).
 */
public final class MarcheJvm {
    private MarcheJvm() {}

    static native int lance(Object hote, String[] arguments);

    public static void main(String[] arguments) {
        System.load(System.getProperty("tsnative.bibliotheque"));
        System.load(System.getProperty("tsnative.marche.jni"));
        int statut = lance(new HoteMarche(), arguments);
        System.out.flush();
        System.exit(statut);
    }
}
