package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.test.AppelJournal;
import fr.tarvel.kor3.test.ModuleP11Test;
import fr.tarvel.kor3.test.jni.BancFautes.Issue;
import fr.tarvel.kor3.test.jni.BancFautes.Operation;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Timeout;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/**
 * A sample of the fault sweep through the JVM, run under -Xcheck:jni: one
 * main path of each native operation, every call of its clean run answered
 * in turn with each result of the C++ sweep's set, judged by the same oracle. Each run
 * must give Java a normal return or one PKCS11Exception with a code the
 * operation allows (no other exception, no JNI warning: lance-jvm.sh fails
 * on those), a value exactly when it returns normally, no secret in a log
 * line or an exception, and at most one of the library's sessions left on
 * the slot once the next operation has run.
 */
@Timeout(120)
class BalayageJvmTest {
    static BancFautes banc;
    static OracleFautes oracle;

    @BeforeAll
    static void charge() {
        banc = BancFautes.charge();
        oracle = OracleFautes.charge();
    }

    /** One run: the operation's main path from a fresh module, call k (1-based, 0: none) answering rv. */
    static Issue execute(Operation op, long k, long rv) throws Exception {
        // The holder is not logged in, so that every operation that can takes its full path.
        banc.prepare(op.objet(), op == Operation.ETAT);
        banc.script();
        ModuleP11Test.journalEfface();
        if (k > 0) ModuleP11Test.injecteAppelGlobal(k, rv);
        Issue issue = BancFautes.lance(banc.hote, op);
        ModuleP11Test.annuleInjections();
        return issue;
    }

    @ParameterizedTest
    @EnumSource(Operation.class)
    void chaqueAppelRepondUneFaute(Operation op) throws Exception {
        Issue propre = execute(op, 0, 0);
        assertEquals(0, propre.code(), "clean run of " + op + ": " + propre.exception());
        List<AppelJournal> journal = ModuleP11Test.journal();
        assertTrue(!journal.isEmpty());

        List<String> echecs = new ArrayList<>();
        int runs = 0;
        for (int k = 1; k <= journal.size() && echecs.size() < 20; k++) {
            AppelJournal appel = journal.get(k - 1);
            int fonction = appel.fonction;
            boolean transmissible = oracle.transmissible(op, ModuleP11Test.nomFonction(fonction), appel.listeNulle);
            for (long rv : oracle.injectes) {
                String run = op + ", call " + k + " (" + ModuleP11Test.nomFonction(fonction) + ") answering "
                        + Banc.nomResultat(rv);
                Issue issue = execute(op, k, rv);
                runs++;
                long code = issue.code();
                boolean transmis = code == rv && transmissible;
                if (code == -1) {
                    echecs.add(run + ": threw " + issue.exception());
                } else if (!oracle.propres(op).contains(code) && !transmis) {
                    echecs.add(run + ": code " + Banc.nomResultat(code));
                }
                if (op.objet() && (issue.valeur() != null) != (issue.exception() == null)) {
                    echecs.add(run + ": a value with an exception, or none without");
                }
                List<String> montres = banc.secretsMontres(issue);
                if (!montres.isEmpty()) echecs.add(run + ": secrets shown " + montres);
                // A fault while the abandoned sessions are closed may leave the
                // one being looked at; the next operation closes it. A module
                // that says a session is gone is believed: were it open, it
                // stays so.
                long sessions = ModuleP11Test.sessionsOuvertes(banc.lecteur);
                if (sessions > 2) echecs.add(run + ": " + sessions + " sessions left on the slot");
                BancFautes.lance(banc.hote, Operation.ETAT);
                sessions = ModuleP11Test.sessionsOuvertes(banc.lecteur);
                boolean diteFermee = fonction == ModuleP11Test.C_GetSessionInfo && (rv == CodesRetour.CKR_DEVICE_REMOVED
                        || rv == CodesRetour.CKR_SESSION_CLOSED || rv == CodesRetour.CKR_SESSION_HANDLE_INVALID);
                if (sessions > (diteFermee ? 2 : 1)) {
                    echecs.add(run + ": " + sessions + " sessions left after the next operation");
                }
            }
        }
        System.out.println("[ jvm sweep ] " + op + ": " + journal.size() + " calls, " + runs + " runs, "
                + echecs.size() + " failing");
        assertEquals(List.of(), echecs);
    }
}
