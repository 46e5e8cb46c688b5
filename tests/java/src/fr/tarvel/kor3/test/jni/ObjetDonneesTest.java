package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.test.jni.Scenario.code;
import static fr.tarvel.kor3.test.jni.Scenario.valeur;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.nio.charset.StandardCharsets;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** The data object labelled "KOR_DATA", read and rewritten through the JVM. */
class ObjetDonneesTest extends BaseModule {

    private static byte[] tousLesOctets() {
        byte[] octets = new byte[256];
        for (int i = 0; i < 256; i++) octets[i] = (byte) i;
        return octets;
    }

    @Test
    void lecture_rendLaValeurOctetPourOctet() throws Exception {
        objetDonnees(carte, tousLesOctets(), true);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        assertArrayEquals(tousLesOctets(), hote.lectureObjetDonneesApplicatives());
    }

    @Test
    void lecture_valeurVide_tableauVideEtNonNull() throws Exception {
        objetDonnees(carte, new byte[0], true);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        byte[] valeur = hote.lectureObjetDonneesApplicatives();
        assertNotNull(valeur);
        assertEquals(0, valeur.length);
    }

    @Test
    void lecture_sansObjet() {
        ModuleP11Test.carteAjouteObjet(carte, "AUTRE_DATA", new byte[] {1}, true, true, true);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        Banc.echoueAvec(CodesRetour.CKR_TS_OBJET_INTROUVABLE, hote::lectureObjetDonneesApplicatives);
    }

    @Test
    void lecture_abandonALInviteDuCode() {
        objetDonnees(carte, new byte[] {1}, true);
        scenario.repond("demandeSaisieCodePorteur", code(REPONSE_ABANDON, null));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::lectureObjetDonneesApplicatives);
    }

    @Test
    void modification_ecritEtRendLaValeurRelue() throws Exception {
        long h = objetDonnees(carte, "ancienne".getBytes(StandardCharsets.ISO_8859_1), true);
        byte[] nouvelle = {(byte) 0xFF, 0, 'n', (byte) 0x80, 'v'};
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeur(0, nouvelle));

        assertArrayEquals(nouvelle, hote.modificationObjetDonneesApplicatives());
        assertArrayEquals("ancienne".getBytes(StandardCharsets.ISO_8859_1),
                scenario.appelsDe("demandeModificationObjetDonneesApplicatives").get(0).valeur());
        assertArrayEquals(nouvelle, ModuleP11Test.objetValeur(h));
    }

    @Test
    void modification_abandon_rienNEstEcrit() {
        long h = objetDonnees(carte, new byte[] {7}, true);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeur(REPONSE_ABANDON, new byte[] {8}));
        Banc.echoueAvec(CodesRetour.CKR_TS_ANNULATION_PORTEUR, hote::modificationObjetDonneesApplicatives);
        assertArrayEquals(new byte[] {7}, ModuleP11Test.objetValeur(h));
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_SetAttributeValue));
    }

    @Test
    void modification_objetNonModifiable() throws Exception {
        objetDonnees(carte, new byte[] {7}, false);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        Banc.echoueAvec(CodesRetour.CKR_TS_OBJET_NON_MODIFIABLE, hote::modificationObjetDonneesApplicatives);
    }

    @Test
    void modification_relectureDifferente() {
        long h = objetDonnees(carte, new byte[] {7}, true);
        ModuleP11Test.objetAlterationEcriture(h, 1);
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        scenario.repond("demandeModificationObjetDonneesApplicatives", valeur(0, new byte[] {1, 2}));
        Banc.echoueAvec(CodesRetour.CKR_DATA_INVALID, hote::modificationObjetDonneesApplicatives);
    }

    /**
     * A value no Java array can hold (a module claiming a length beyond int,
     * or beyond the JVM's array limit): the library's own failure to hand it
     * over, a PKCS11Exception with CKR_HOST_MEMORY that a host catching the
     * library's exceptions sees, not an OutOfMemoryError. The modification
     * never prompts with a value it could not hand over, nor writes.
     */
    @ParameterizedTest(name = "{0}, longueur {1}")
    @CsvSource({"lecture, 2147483648", "lecture, 2147483647", "modification, 2147483648",
            "modification, 2147483647"})
    void valeurQuAucunTableauJavaNeTient_CKR_HOST_MEMORY(String operation, long longueur) {
        long h = objetDonnees(carte, "courte".getBytes(StandardCharsets.ISO_8859_1), true);
        assertEquals(0, ModuleP11Test.objetLongueurAnnoncee(h, longueur));
        scenario.repond("demandeSaisieCodePorteur", code(CODE));
        Banc.echoueAvec(CodesRetour.CKR_HOST_MEMORY, operation.equals("lecture") ? hote::lectureObjetDonneesApplicatives
                : hote::modificationObjetDonneesApplicatives);
        assertEquals(List.of(), scenario.appelsDe("demandeModificationObjetDonneesApplicatives"));
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_SetAttributeValue));
    }
}
