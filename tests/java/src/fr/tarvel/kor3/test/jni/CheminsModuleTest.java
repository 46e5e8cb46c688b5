package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.ModuleP11Test;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * Module paths as Java holds them: any path that names the module loads it,
 * whatever its characters, and a path no file can have is refused with the
 * reason in an error line. The module is reached through a symbolic link in
 * a folder with such a name: the loader gives back the instance this JVM
 * drives, so the library is seen working on it.
 */
class CheminsModuleTest {
    private static final Scenario.Ligne SUCCES = new Scenario.Ligne(2, "Librairie chargee avec succes!");
    private static final String ECHEC = "Echec du chargement de la librairie: ";

    private static String module;
    private Scenario scenario;
    private HoteScripte hote;

    @TempDir
    Path dossier;

    @BeforeAll
    static void charge() {
        Banc.chargeBibliotheque();
        module = Banc.chemin("tsnative.module");
        ModuleP11Test.charge(module);
        // File names are UTF-8 here, as under any UTF-8 locale (the test runs under C.UTF-8).
        assertEquals("UTF-8", System.getProperty("sun.jnu.encoding"), "noms de fichiers en UTF-8");
    }

    @BeforeEach
    void prepare() {
        ModuleP11Test.reinitialise();
        scenario = new Scenario();
        hote = new HoteScripte(scenario);
    }

    /** A folder with an accent, and one with a character outside the Basic Multilingual Plane. */
    @Test
    void cheminsNonAscii_chargentLeModule() throws Exception {
        for (String nom : List.of("H\u00e9l\u00e8ne", "cl\u00e9-\uD83D\uDD11")) {
            scenario.efface();
            ModuleP11Test.reinitialise();
            Path lien = Files.createSymbolicLink(Files.createDirectory(dossier.resolve(nom)).resolve("module.so"),
                    Path.of(module));

            hote.connecte(lien.toString());
            assertEquals(List.of(SUCCES), scenario.journal, nom);
            hote.initialiseLibrairie();
            Banc.echoueAvec(CodesRetour.CKR_TS_AUCUN_LECTEUR, hote::etatConnexionCarte);
            ModuleP11Test.insereCarte(ModuleP11Test.creeCarte("CHEMIN"), ModuleP11Test.brancheLecteur());
            Banc.echoueAvec(CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, hote::etatConnexionCarte);
            assertEquals(List.of(), scenario.appels);
        }
    }

    /**
     * Paths no file can have: a lone surrogate, or a NUL that would cut the
     * path short and name the module itself. Refused, with the reason.
     */
    @Test
    void cheminsImpossibles_refusesAvecLaRaison() {
        List<String> chemins = List.of(dossier + "/x\uD800y.so", dossier + "/x\uDC00.so", dossier + "/x\uD83D",
                module + "\u0000.absent");
        for (String chemin : chemins) {
            scenario.efface();
            Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, () -> hote.connecte(chemin));
            assertEquals(1, scenario.journal.size());
            Scenario.Ligne ligne = scenario.journal.get(0);
            assertEquals(4, ligne.niveau());
            assertTrue(ligne.texte().startsWith(ECHEC) && ligne.texte().contains("chemin invalide"), ligne.texte());
        }
    }

    /** The loader's message, with the path, in plain ASCII whatever the path's characters. */
    @Test
    void raisonDuChargeur_enAscii() {
        String chemin = dossier.resolve("H\u00e9l\u00e8ne-\uD83D\uDD11").resolve("absent.so").toString();
        Banc.echoueAvec(CodesRetour.CKR_TS_LIBRAIRIE_NON_CHARGEE, () -> hote.connecte(chemin));
        assertEquals(1, scenario.journal.size());
        String texte = scenario.journal.get(0).texte();
        assertTrue(texte.startsWith(ECHEC + dossier + "/H??l??ne-????/absent.so: "), texte);
        assertTrue(texte.endsWith("No such file or directory"), texte);
        assertTrue(texte.chars().allMatch(c -> c >= 0x20 && c < 0x7F), texte);
    }
}
