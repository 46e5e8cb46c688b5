package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.BancFautes.Operation;
import java.io.BufferedReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.api.Test;

/**
 * Sessions stay bounded on a real module. SoftHSM2 does not tell how many
 * sessions are open, so the library talks to it through OpenSC's
 * pkcs11-spy, whose trace shows every opening and closing: after a login and
 * 10,000 state queries, at most one session is left open. And a second
 * connecte to another module leaves the first module's sessions alone: none
 * is closed through the wrong list.
 */
@Timeout(120)
class SessionsSoftHsmTest {
    static final int REQUETES = 10_000;
    static String spy;
    static String softhsm;
    static String module;
    static Path trace;

    @BeforeAll
    static void charge() {
        Banc.chargeBibliotheque();
        spy = Banc.chemin("tsnative.spy");
        softhsm = Banc.chemin("tsnative.softhsm");
        module = Banc.chemin("tsnative.module");
        trace = Path.of(System.getenv("PKCS11SPY_OUTPUT"));
        ModuleP11Test.charge(module);
    }

    /** Calls of each function that answered CKR_OK, read from the spy's trace. */
    static Map<String, Integer> reussis(Path fichier) throws Exception {
        Pattern appel = Pattern.compile("^\\d+: (C_\\w+)");
        Pattern retour = Pattern.compile("^Returned:\\s+(\\d+) ");
        Map<String, Integer> compte = new HashMap<>();
        String fonction = null;
        try (BufferedReader lecteur = Files.newBufferedReader(fichier, StandardCharsets.ISO_8859_1)) {
            for (String ligne; (ligne = lecteur.readLine()) != null; ) {
                Matcher m = appel.matcher(ligne);
                if (m.find()) {
                    fonction = m.group(1);
                    continue;
                }
                m = retour.matcher(ligne);
                if (m.find() && fonction != null && m.group(1).equals("0")) compte.merge(fonction, 1, Integer::sum);
            }
        }
        return compte;
    }

    @Test
    void dixMilleEtatsLaissentAuPlusUneSession() throws Exception {
        Files.deleteIfExists(trace);
        Scenario scenario = new Scenario();
        HoteScripte hote = new HoteScripte(scenario);
        hote.connecte(spy);
        hote.initialiseLibrairie();
        scenario.repond("demandeSaisieCodePorteur", Scenario.code(BancFautes.CODE));
        hote.assistantAuthentification();
        for (int i = 0; i < REQUETES; i++) hote.etatConnexionCarte();  // logged in: a normal return

        Map<String, Integer> ok = reussis(trace);
        int ouvertes = ok.getOrDefault("C_OpenSession", 0);
        int fermees = ok.getOrDefault("C_CloseSession", 0);
        System.out.println("[ pkcs11-spy ] " + REQUETES + " state queries: " + ouvertes + " sessions opened, " + fermees
                + " closed");
        assertTrue(ouvertes > REQUETES, "the trace shows the openings: " + ouvertes);
        assertEquals(0, ok.getOrDefault("C_CloseAllSessions", 0));
        assertTrue(ouvertes - fermees <= 1, ouvertes + " opened, " + fermees + " closed");
        assertEquals(List.of(), scenario.inattendus);
    }

    @Test
    void secondConnecteNeFermeRienDuPremierModule() throws Exception {
        BancFautes banc = new BancFautes(module);
        banc.prepare(false, true);
        long sessions = ModuleP11Test.sessionsOuvertes(banc.lecteur);
        assertEquals(1, sessions);
        ModuleP11Test.journalEfface();

        // Another module: its operations never reach the first one.
        banc.hote.connecte(softhsm);
        banc.hote.initialiseLibrairie();
        for (int i = 0; i < 3; i++) {
            BancFautes.Issue issue = BancFautes.lance(banc.hote, Operation.ETAT);
            assertTrue(issue.exception() == null || issue.code() > 0, String.valueOf(issue.exception()));
        }
        assertEquals(0, ModuleP11Test.journalTaille(), "a call reached the first module");
        assertEquals(sessions, ModuleP11Test.sessionsOuvertes(banc.lecteur));

        // Back to the first module: the holder is still logged in there.
        banc.hote.connecte(module);
        assertEquals(0, BancFautes.lance(banc.hote, Operation.ETAT).code());
        assertEquals(1, ModuleP11Test.carteEtatConnexion(banc.carte));
    }
}
