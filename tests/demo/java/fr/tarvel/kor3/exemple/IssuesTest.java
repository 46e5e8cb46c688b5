package fr.tarvel.kor3.exemple;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Genre;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Issue;
import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.vue.Textes;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.Arrays;
import java.util.Locale;
import org.junit.jupiter.api.Test;

/**
 * How the demonstration tells an operation's end: a state of the card is an
 * answer, not a failure; a failure comes with what to do next where there is
 * something to say, the rewrite a card refuses among them.
 */
class IssuesTest {

    private static Issue issue(Textes textes, TerminalScripte terminal, String operation, long code) {
        return DemonstrationCommune.execute(terminal, textes, operation, () -> {
            throw new PKCS11Exception(code);
        }, false);
    }

    @Test
    void lesEtatsDeLaConnexionSontDesReponsesPasDesEchecs() {
        Textes textes = new Textes(Locale.ROOT);
        Object[][] cas = {
            // operation, code, kind, outcome line expected (start), advice expected (a part of it) or null
            {"etatConnexionCarte", CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE, Genre.ETAT,
                "Résultat : le porteur n'est pas authentifié (réponse 0x80000008 CKR_TS_AUTHENTIFICATION_REQUISE)",
                "« Assistant d'authentification »"},
            {"etatConnexionCarte", CodesRetour.CKR_TS_AUCUN_LECTEUR, Genre.ETAT,
                "Résultat : aucun lecteur de cartes n'est branché (réponse 0x80000005 CKR_TS_AUCUN_LECTEUR)", null},
            {"etatConnexionCarte", CodesRetour.CKR_TS_AUCUNE_CARTE, Genre.ETAT,
                "Résultat : aucune carte n'est dans un lecteur (réponse 0x80000006 CKR_TS_AUCUNE_CARTE)", null},
            {"etatConnexionCarte", CodesRetour.CKR_TS_CONNEXION_NON_EXIGEE, Genre.ETAT,
                "Résultat : la carte n'exige pas de connexion (réponse 0x80000020 CKR_TS_CONNEXION_NON_EXIGEE)", null},
            // The same codes from another operation, and another code from this one: failures.
            {"assistantAuthentification", CodesRetour.CKR_TS_AUCUN_LECTEUR, Genre.ECHEC,
                "Résultat : échec 0x80000005 CKR_TS_AUCUN_LECTEUR : aucun lecteur", null},
            {"etatConnexionCarte", CodesRetour.CKR_GENERAL_ERROR, Genre.ECHEC,
                "Résultat : échec 0x00000005 CKR_GENERAL_ERROR : erreur générale", null},
            // A rewrite the card refuses: what it means, and where to try one.
            {"modificationObjetDonneesApplicatives", CodesRetour.CKR_ATTRIBUTE_READ_ONLY, Genre.ECHEC,
                "Résultat : échec 0x00000010 CKR_ATTRIBUTE_READ_ONLY", "en lecture seule"},
            {"modificationObjetDonneesApplicatives", CodesRetour.CKR_FUNCTION_NOT_SUPPORTED, Genre.ECHEC,
                "Résultat : échec 0x00000054 CKR_FUNCTION_NOT_SUPPORTED", "ne sait pas réécrire cet objet"},
            {"modificationObjetDonneesApplicatives", CodesRetour.CKR_TS_OBJET_NON_MODIFIABLE, Genre.ECHEC,
                "Résultat : échec 0x80000018 CKR_TS_OBJET_NON_MODIFIABLE", "non modifiable"},
            {"modificationObjetDonneesApplicatives", CodesRetour.CKR_TOKEN_WRITE_PROTECTED, Genre.ECHEC,
                "Résultat : échec 0x000000E2 CKR_TOKEN_WRITE_PROTECTED", "protégée en écriture"},
            {"lectureObjetDonneesApplicatives", CodesRetour.CKR_FUNCTION_NOT_SUPPORTED, Genre.ECHEC,
                "Résultat : échec 0x00000054 CKR_FUNCTION_NOT_SUPPORTED", null},
            // A code's own advice, whatever the operation.
            {"etatSaisieCodePorteur", CodesRetour.CKR_PIN_LOCKED, Genre.ECHEC,
                "Résultat : échec 0x000000A4 CKR_PIN_LOCKED", "« Déblocage du code porteur »"},
        };
        for (Object[] c : cas) {
            TerminalScripte terminal = new TerminalScripte();
            Issue issue = issue(textes, terminal, (String) c[0], (Long) c[1]);
            String description = Arrays.toString(c) + "\n" + terminal.ecran();
            assertEquals(c[2], issue.genre(), description);
            assertFalse(issue.succes(), description);
            assertTrue(issue.resultat().startsWith((String) c[3]), description);
            assertTrue(terminal.ecran().contains(issue.resultat()), description);
            if (c[4] == null) {
                assertNull(issue.conseil(), description);
                assertEquals(issue.resultat(), issue.pourLigneEtat(), description);
                continue;
            }
            assertNotNull(issue.conseil(), description);
            assertTrue(issue.conseil().contains((String) c[4]), description);
            assertTrue(terminal.ecran().endsWith(issue.resultat() + "\n" + issue.conseil()), description);
            boolean reecriture = c[0].equals("modificationObjetDonneesApplicatives");
            assertEquals(reecriture, issue.conseil().contains("l'option --simulation"), description);
            // One paragraph under the outcome, for a window's status line.
            String ligne = issue.pourLigneEtat();
            assertTrue(ligne.startsWith(issue.resultat() + "\n"), description);
            assertFalse(ligne.substring(issue.resultat().length() + 1).contains("\n"), ligne);
            assertFalse(ligne.contains("  "), ligne);
        }
    }

    @Test
    void enAnglais() {
        Textes anglais = new Textes(Locale.ENGLISH);
        Issue etat = issue(anglais, new TerminalScripte(), "etatConnexionCarte",
                CodesRetour.CKR_TS_AUTHENTIFICATION_REQUISE);
        assertEquals("Result: the holder is not logged in (answer 0x80000008 CKR_TS_AUTHENTIFICATION_REQUISE)",
                etat.resultat());
        Issue refus = issue(anglais, new TerminalScripte(), "modificationObjetDonneesApplicatives",
                CodesRetour.CKR_ATTRIBUTE_READ_ONLY);
        assertEquals("Result: failure 0x00000010 CKR_ATTRIBUTE_READ_ONLY: attribute read-only", refus.resultat());
        assertNotNull(refus.conseil(), refus.resultat());
        assertTrue(refus.conseil().contains("the --simulation option"), refus.conseil());
    }

    @Test
    void unSuccesResteUnSucces() {
        TerminalScripte terminal = new TerminalScripte();
        Issue issue = DemonstrationCommune.execute(terminal, new Textes(Locale.ROOT), "etatConnexionCarte",
                () -> null, false);
        assertEquals(Genre.SUCCES, issue.genre());
        assertTrue(issue.succes());
        assertEquals("Résultat : succès, le porteur est authentifié", issue.resultat());
        assertNull(issue.conseil());
    }
}
