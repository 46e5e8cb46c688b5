package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.test.AppelJournal;
import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.BancFautes.Issue;
import fr.tarvel.kor3.test.jni.BancFautes.Operation;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.Timeout;

/**
 * The Java host is input too: answers of the wrong shape, a PIN of a
 * megabyte, a PIN with U+0000 inside, a value of a megabyte. Each gives a
 * clear result and no JNI fault (the run is under -Xcheck:jni). That nothing
 * is left on the native heap cannot be counted from Java: the C++ test
 * fautes.pont counts it through the allocation seam for the same answers.
 */
@Timeout(120)
class EntreesHostilesTest {
    static final int MEGA = 1 << 20;
    static BancFautes banc;

    @BeforeAll
    static void charge() {
        banc = BancFautes.charge();
    }

    static char[] repete(char c, int n) {
        char[] t = new char[n];
        Arrays.fill(t, c);
        return t;
    }

    /** An answer and what Java must see: a PKCS11Exception's code, or (code -1) an exception of that text. */
    record Cas(String nom, Object reponse, long code, String exception) {}

    /** PIN prompt answers of the wrong shape: the request gives up, nothing reaches C_Login. */
    @Test
    void reponsesDeMauvaisTypeALaSaisieDuCode() throws Exception {
        char[] code = BancFautes.CODE.toCharArray();
        List<Cas> cas = List.of(
                new Cas("texte en String", new Object[] {0, BancFautes.CODE}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("texte en int[]", new Object[] {0, new int[] {1, 2, 3, 4}}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("texte en byte[]", new Object[] {0, new byte[] {'1', '2', '3', '4'}},
                        CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("texte en char[][]", new Object[] {0, new char[][] {code}}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("reponse trop courte", new Object[] {0}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("reponse vide", new Object[0], CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("reponse nulle", null, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                // The host's own cast fails: its exception reaches Java unchanged.
                new Cas("reponse en char[]", code, -1, "java.lang.ClassCastException"),
                new Cas("element 0 nul", new Object[] {null, code}, CodesRetour.CKR_TS_ANNULATION_PORTEUR, null),
                new Cas("element 0 sans intValue", new Object[] {"0", code}, -1,
                        "java.lang.Exception Methode intValue inexistante"));
        for (Cas c : cas) {
            banc.prepare(false, false);
            banc.scenario.repond("demandeSaisieCodePorteur", Scenario.brut(c.reponse()));
            ModuleP11Test.journalEfface();
            Issue issue = BancFautes.lance(banc.hote, Operation.ASSISTANT);
            if (c.exception() == null) {
                assertEquals(c.code(), issue.code(), c.nom() + ": " + issue.exception());
            } else {
                Throwable t = issue.exception();
                String vu = t == null ? "none" : t.getClass().getName() + (t.getClass() == Exception.class ? " " + t.getMessage() : "");
                assertEquals(c.exception(), vu, c.nom());
            }
            assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login), c.nom());
            assertEquals(List.of(), banc.secretsMontres(issue), c.nom());
        }
    }

    /** A PIN of a megabyte is too long for the token: refused before C_Login, then the right one logs in. */
    @Test
    void codeDUnMegaoctet() throws Exception {
        banc.prepare(false, false);
        banc.scenario.repond("demandeSaisieCodePorteur", Scenario.brut(new Object[] {0, repete('7', MEGA)}),
                Scenario.code(BancFautes.CODE));
        ModuleP11Test.journalEfface();
        Issue issue = BancFautes.lance(banc.hote, Operation.ASSISTANT);
        assertEquals(0, issue.code(), String.valueOf(issue.exception()));
        List<Scenario.Appel> saisies = banc.scenario.appelsDe("demandeSaisieCodePorteur");
        assertEquals(2, saisies.size());
        assertEquals(MessagesTS.MSG_TS_CODE_LONGUEUR_INCORRECTE, saisies.get(1).messages()[1]);
        assertEquals(1, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
    }

    /**
     * Texts are 8-bit and zero-terminated: U+0000 ends the PIN. "12\0 34"
     * reaches the token as "12", too short; the right PIN followed by U+0000
     * and more reaches it as the right PIN.
     */
    @Test
    void codeAvecUnNulInterieur() throws Exception {
        banc.prepare(false, false);
        banc.scenario.repond("demandeSaisieCodePorteur", Scenario.code("12\u000034"),
                Scenario.code(BancFautes.CODE + "\u0000zz"));
        ModuleP11Test.journalEfface();
        Issue issue = BancFautes.lance(banc.hote, Operation.ASSISTANT);
        assertEquals(0, issue.code(), String.valueOf(issue.exception()));
        List<Scenario.Appel> saisies = banc.scenario.appelsDe("demandeSaisieCodePorteur");
        assertEquals(2, saisies.size());
        assertEquals(MessagesTS.MSG_TS_CODE_LONGUEUR_INCORRECTE, saisies.get(1).messages()[1]);
        List<AppelJournal> logins = ModuleP11Test.journal(ModuleP11Test.C_Login);
        assertEquals(1, logins.size());
        assertEquals(BancFautes.CODE.length(), logins.get(0).longueurCode);
    }

    /**
     * Each char of a code goes to the module as one byte (U+0000 to U+00FF):
     * a code with a char above U+00FF has no such bytes (its low 8 bits would
     * make "12\u0141" and "12A" the same code, and a surrogate pair two
     * bytes). It is refused before the module sees it, as an invalid code:
     * the prompt comes again, no try is spent. The unblocking's new PIN too.
     */
    @Test
    void caracteresAuDelaDUnOctetRefusesSansEssai() throws Exception {
        for (String refuse : List.of(BancFautes.CODE.substring(1) + "\u0141", "12\uD83D\uDD11", "\u0100" + BancFautes.CODE)) {
            banc.prepare(false, false);
            banc.scenario.repond("demandeSaisieCodePorteur", Scenario.code(refuse), Scenario.code(BancFautes.CODE));
            ModuleP11Test.journalEfface();
            Issue issue = BancFautes.lance(banc.hote, Operation.ASSISTANT);
            assertEquals(0, issue.code(), String.valueOf(issue.exception()));
            List<Scenario.Appel> saisies = banc.scenario.appelsDe("demandeSaisieCodePorteur");
            assertEquals(2, saisies.size());
            assertEquals(MessagesTS.MSG_TS_CODE_INVALIDE, saisies.get(1).messages()[1]);
            assertEquals(1, ModuleP11Test.journalCompte(ModuleP11Test.C_Login), "only the right PIN reaches C_Login");
            assertEquals(3, ModuleP11Test.carteEssaisRestants(banc.carte, 1), "no try spent");
        }
        banc.prepare(false, false);
        banc.scenario.repond("demandeRecyclageCodePorteur",
                Scenario.recyclage(0, BancFautes.DEBLOCAGE, "56\u0178", "56\u0178"),
                Scenario.recyclage(REPONSE_ABANDON, null, null, null));
        ModuleP11Test.journalEfface();
        Issue issue = BancFautes.lance(banc.hote, Operation.RECYCLAGE);
        assertEquals(CodesRetour.CKR_TS_ANNULATION_PORTEUR, issue.code());
        assertEquals(MessagesTS.MSG_TS_CODE_INVALIDE, banc.scenario.appelsDe("demandeRecyclageCodePorteur").get(1).messages()[2]);
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_InitPIN));
    }

    /** Unblocking, whose new PIN is not length-checked: a megabyte reaches C_InitPIN, which refuses it. */
    @Test
    void nouveauCodeDUnMegaoctet() throws Exception {
        banc.prepare(false, false);
        char[] enorme = repete('5', MEGA);
        banc.scenario.repond("demandeRecyclageCodePorteur",
                Scenario.brut(new Object[] {0, BancFautes.DEBLOCAGE.toCharArray(), enorme, enorme.clone()}));
        Issue issue = BancFautes.lance(banc.hote, Operation.RECYCLAGE);
        assertEquals(CodesRetour.CKR_PIN_LEN_RANGE, issue.code());
        assertTrue(BancFautes.CODE.equals(ModuleP11Test.carteCodePorteur(banc.carte)), "the PIN was changed");
        assertEquals(List.of(), banc.secretsMontres(issue));
    }

    /** Unblocking answers of the wrong shape give up; nothing is presented to the token. */
    @Test
    void reponsesDeMauvaisTypeAuRecyclage() throws Exception {
        char[] d = BancFautes.DEBLOCAGE.toCharArray();
        char[] n = BancFautes.NOUVEAU_CODE.toCharArray();
        Object[][] reponses = {
            {0, d, n, BancFautes.NOUVEAU_CODE},
            {0, d, new StringBuilder("x"), n},
            {0, d, n},
            {0L, 12, n, n},
        };
        for (Object[] r : reponses) {
            banc.prepare(false, false);
            banc.scenario.repond("demandeRecyclageCodePorteur", Scenario.brut(r));
            ModuleP11Test.journalEfface();
            Issue issue = BancFautes.lance(banc.hote, Operation.RECYCLAGE);
            assertEquals(CodesRetour.CKR_TS_ANNULATION_PORTEUR, issue.code(), "answer of " + r.length + " elements");
            assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_Login));
        }
    }

    /** A new value of a megabyte is written, read back and handed to Java whole. */
    @Test
    void valeurDUnMegaoctet() throws Exception {
        banc.prepare(true, true);
        byte[] enorme = new byte[MEGA];
        for (int i = 0; i < enorme.length; i++) enorme[i] = (byte) (i * 31 + 7);
        banc.scenario.repond("demandeModificationObjetDonneesApplicatives", Scenario.valeur(0, enorme));
        Issue issue = BancFautes.lance(banc.hote, Operation.MODIFICATION);
        assertEquals(0, issue.code(), String.valueOf(issue.exception()));
        assertArrayEquals(enorme, issue.valeur());
        assertArrayEquals(enorme, ModuleP11Test.objetValeur(banc.objet));
    }

    /** A new value of the wrong type gives up; nothing is written. */
    @Test
    void valeurDeMauvaisType() throws Exception {
        Object[] mauvaises = {BancFautes.SECRETS.getProperty("nouvelleValeur"), new char[] {'a'}, new int[] {1}};
        for (Object mauvaise : mauvaises) {
            banc.prepare(true, true);
            banc.scenario.repond("demandeModificationObjetDonneesApplicatives", Scenario.brut(new Object[] {0, mauvaise}));
            ModuleP11Test.journalEfface();
            Issue issue = BancFautes.lance(banc.hote, Operation.MODIFICATION);
            assertEquals(CodesRetour.CKR_TS_ANNULATION_PORTEUR, issue.code());
            assertNull(issue.valeur());
            assertEquals(0, ModuleP11Test.journalCompte(ModuleP11Test.C_SetAttributeValue));
            assertArrayEquals(BancFautes.VALEUR, ModuleP11Test.objetValeur(banc.objet));
        }
    }
}
