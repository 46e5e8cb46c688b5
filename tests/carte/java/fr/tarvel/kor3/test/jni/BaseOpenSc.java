package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.test.carte.PileCarte;
import java.nio.charset.StandardCharsets;
import org.junit.jupiter.api.BeforeEach;

/**
 * OpenSC on the virtual PKCS#15 card, in two readers of a real pcscd. Every
 * test starts on a fresh card A (3 tries for each code) in reader A, both
 * readers plugged in; card B is another card with another serial number.
 */
abstract class BaseOpenSc extends BaseCarte {
    static final String MODULE = "OpenSC";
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
    }

    @BeforeEach
    void carteNeuve() {
        for (PileCarte.EtatLecteur e : pile.etat()) {
            if (e.carte() != null) pile.retire(e.carte());
            if (!e.branche()) pile.rebranche(e.lecteur());
        }
        pile.ecritCarte(CARTE, SERIE, "CARTE A", CODE, DEBLOCAGE, VALEUR);
        pile.ecritCarte(AUTRE_CARTE, "5453000000000002", "CARTE B", CODE, DEBLOCAGE, VALEUR);
        pile.insere(CARTE, PileCarte.LECTEUR_A);
        nouveauScenario();
    }
}
