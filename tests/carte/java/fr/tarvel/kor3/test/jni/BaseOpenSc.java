package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.test.carte.PileCarte;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.BeforeEach;

/**
 * OpenSC on the virtual PKCS#15 card, in two readers of a real pcscd. Every
 * test starts on a fresh card A (3 tries for each code) in reader A, both
 * readers plugged in; card B is another card with another serial number.
 *
 * <p>The same tests run with OpenSC loaded by the library, behind p11-kit's
 * proxy (p11-kit configured with OpenSC alone: property tsnative.opensc.proxy
 * names OpenSC), and through p11-kit's remoting (property
 * tsnative.opensc.serveur: a "p11-kit server" exporting OpenSC on the socket
 * that P11_KIT_SERVER_ADDRESS names, for p11-kit-client.so); the module the
 * library loads is always tsnative.opensc, or the spy in front of it.
 */
abstract class BaseOpenSc extends BaseCarte {
    /** How the library reaches OpenSC, for the scenario lines. */
    static final String MODULE = System.getProperty("tsnative.opensc.nom", "OpenSC");
    static final String CARTE = "carteA";
    static final String AUTRE_CARTE = "carteB";
    static final String SERIE = "5453000000000001";
    static final String CODE = "123456";
    static final String CODE_FAUX = "999999";
    static final String DEBLOCAGE = "12345678";
    static final String NOUVEAU_CODE = "246810";
    static final byte[] VALEUR = "Donnees KOR_DATA de la carte virtuelle".getBytes(StandardCharsets.ISO_8859_1);

    static void demarrePileOpenSc() {
        pile = demarrePile();
        pile.demarrePcsc();
        String proxy = System.getProperty("tsnative.opensc.proxy");
        if (proxy != null) {
            pile.commande("proxy", proxy);
        }
        String serveur = System.getProperty("tsnative.opensc.serveur");
        if (serveur != null) {
            String adresse = System.getenv("P11_KIT_SERVER_ADDRESS");
            if (adresse == null || !adresse.startsWith("unix:path=")) {
                throw new IllegalStateException("P11_KIT_SERVER_ADDRESS unix:path=... attendue, pas " + adresse);
            }
            pile.commande("serveur", serveur, adresse.substring("unix:path=".length()));
        }
    }

    /**
     * Binds the library to the module with a card in each reader: p11-kit's
     * remoting exports the slots that hold a token when its client
     * initialises (a reader empty then stays unseen), so both readers are
     * seen by every way in.
     */
    static void connecteOpenSc(String module) throws Exception {
        ecritCartes();
        pile.insere(CARTE, PileCarte.LECTEUR_A);
        pile.insere(AUTRE_CARTE, PileCarte.LECTEUR_B);
        connecte(module);
    }

    static void ecritCartes() {
        pile.ecritCarte(CARTE, SERIE, "CARTE A", CODE, DEBLOCAGE, VALEUR);
        pile.ecritCarte(AUTRE_CARTE, "5453000000000002", "CARTE B", CODE, DEBLOCAGE, VALEUR);
    }

    @BeforeEach
    void carteNeuve() {
        for (PileCarte.EtatLecteur e : pile.etat()) {
            if (e.carte() != null) pile.retire(e.carte());
            if (!e.branche()) pile.rebranche(e.lecteur());
        }
        ecritCartes();
        pile.insere(CARTE, PileCarte.LECTEUR_A);
        nouveauScenario();
    }
}
