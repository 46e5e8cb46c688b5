package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.test.ModuleP11Test;
import java.util.Arrays;
import org.junit.jupiter.api.Test;

/**
 * No native memory left while the library converts what a prompt answered:
 * the operation ends with PKCS11Exception(CKR_HOST_MEMORY), as every other
 * failure of the library does, never with an Error the host did not expect,
 * and the module sees nothing of the answer. The JVM runs with
 * memoire_epuisee.c preloaded, which refuses the allocations of the sizes
 * this test's answers call for (TSNATIVE_TAILLES_REFUSEES, set by the test's
 * CTest entry from the lengths below); every other allocation goes through.
 */
class MemoireEpuiseeTest extends BaseModule {
    /** Characters of the code whose conversion finds no memory. */
    static final int LONGUEUR_CODE = 999_999;
    /** Bytes of the new value whose conversion finds no memory. */
    static final int LONGUEUR_VALEUR = 999_983;

    @Test
    void conversionDUnCode() {
        char[] code = new char[LONGUEUR_CODE];
        Arrays.fill(code, '7');
        scenario.repond("demandeSaisieCodePorteur", Scenario.brut(new Object[] {0, code}));
        Banc.echoueAvec(2 /* CKR_HOST_MEMORY */, hote::assistantAuthentification);
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login), "the module saw no code");
        assertEquals(3, ModuleP11Test.carteEssaisRestants(carte, 1));
    }

    @Test
    void conversionDUneValeur() {
        long h = objetDonnees(carte, new byte[] {7}, true);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeur(0, new byte[LONGUEUR_VALEUR]));
        Banc.echoueAvec(2 /* CKR_HOST_MEMORY */, hote::modificationObjetDonneesApplicatives);
        assertArrayEquals(new byte[] {7}, ModuleP11Test.objetValeur(h));
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_SetAttributeValue));
    }

    @Test
    void lesAutresAllocationsPassent() throws Exception {
        // The same operations with answers of other lengths go through:
        // only the chosen sizes are refused.
        char[] code = CODE.toCharArray();
        scenario.repond("demandeSaisieCodePorteur", Scenario.brut(new Object[] {0, code}));
        hote.assistantAuthentification();
        assertTrue(ModuleP11Test.carteEtatConnexion(carte) == 1);
    }
}
