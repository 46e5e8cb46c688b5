package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import org.junit.jupiter.api.Test;

/**
 * Run with iaik.pkcs.pkcs11.wrapper.PKCS11Exception missing from the class
 * path: a failing native method ends with the JVM's own class-lookup error,
 * and the process goes on. This class must not name PKCS11Exception itself.
 */
class SansExceptionTest {

    @Test
    void sansPKCS11Exception_laJvmVoitSonErreurDeChargementEtContinue() throws Exception {
        Banc.chargeBibliotheque();
        assertThrows(ClassNotFoundException.class,
                () -> Class.forName("iaik.pkcs.pkcs11.wrapper.PKCS11Exception"));
        Scenario scenario = new Scenario();
        HoteScripte hote = new HoteScripte(scenario);

        NoClassDefFoundError erreur = assertThrows(NoClassDefFoundError.class,
                () -> hote.connecte(Banc.chemin("tsnative.pasUneLibrairie")));
        assertTrue(erreur.getMessage().contains("iaik/pkcs/pkcs11/wrapper/PKCS11Exception"), erreur.getMessage());
        assertThrows(NoClassDefFoundError.class, hote::assistantAuthentification);
        assertThrows(NoClassDefFoundError.class, hote::lectureObjetDonneesApplicatives);
        assertEquals(0, scenario.appels.size(), "aucune invite");
    }
}
