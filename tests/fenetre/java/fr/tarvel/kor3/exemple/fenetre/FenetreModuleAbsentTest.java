package fr.tarvel.kor3.exemple.fenetre;

import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.attend;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.surEdt;
import static fr.tarvel.kor3.exemple.fenetre.PiloteFenetre.trouve;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Mode;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import fr.tarvel.kor3.exemple.vue.Textes;
import java.nio.file.Path;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.regex.Pattern;
import javax.swing.JTextArea;
import org.junit.jupiter.api.Test;

/** A module the system cannot load: the window says why, and refuses every operation. */
class FenetreModuleAbsentTest {

    @Test
    void leModuleIntrouvableLaisseLaFenetreOuverteMaisInutilisable() throws InterruptedException {
        Textes textes = new Textes(Locale.FRENCH);
        PiloteFenetre pilote = new PiloteFenetre(Path.of(System.getProperty("tsnative.captures")), List.of());
        CountDownLatch fermee = new CountDownLatch(1);
        String module = Path.of(System.getProperty("tsnative.captures"), "absent", "module.so").toString();
        DemonstrationFenetre.ouvre(textes, new Options(module, System.getProperty("tsnative.bibliotheque"),
                Mode.MODULE, true), fermee::countDown);
        String inutilisable = textes.texte("fenetre.etat.inutilisable");
        attend("module refusé", () -> inutilisable.equals(PiloteFenetre.texte("fenetre.etat")));
        JTextArea journal = trouve("fenetre.journal", JTextArea.class);
        String texte = surEdt(journal::getText);
        assertTrue(Pattern.compile("\\[journal erreur\\] [^\\n]*No such file or directory").matcher(texte).find(),
                texte);
        assertTrue(texte.contains("Résultat : échec 0x80000002 CKR_TS_LIBRAIRIE_NON_CHARGEE"), texte);
        assertTrue(texte.contains("la raison qu'en donne le système est au journal"), texte);

        pilote.clique("operation.etatConnexionCarte");
        attend("opération refusée", () -> journal.getText().split(Pattern.quote(inutilisable), -1).length - 1 == 1);
        assertEquals(inutilisable, PiloteFenetre.texte("fenetre.etat"));
        pilote.capture("module-absent");
        pilote.clique("fenetre.quitter");
        assertTrue(fermee.await(PiloteFenetre.DELAI_MS, TimeUnit.MILLISECONDS));
    }
}
