package fr.tarvel.kor3.banc;

import static fr.tarvel.kor3.exemple.modele.jni.MessagesTS.AUCUN_MESSAGE;
import static fr.tarvel.kor3.exemple.modele.jni.MessagesTS.MSG_TS_AUCUNE_ERREUR;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;

/**
 * The host of the benchmark: every prompt is answered at once, with the same
 * answer each time, so that a procedure runs as fast as the library and the
 * module let it. A prompt the measured path should not make (a reader or card
 * request, a prompt carrying an error message after a refusal; 0 is "none set
 * yet") is counted and answered -1, so a run that strays from its path is
 * seen, never timed as if it had not.
 */
public final class HoteBanc extends TraitementsSpecifiquesImplementation implements HoteTS {
    /** The module's hand when the library asks for a removal (action 1 to 4). */
    @FunctionalInterface
    interface Geste {
        void fait(int action);
    }

    private final char[] code;
    private final char[] deblocage;
    private final byte[] nouvelleValeur;
    Geste geste = action -> {};
    int imprevus;
    int lignesJournal;

    HoteBanc(char[] code, char[] deblocage, byte[] nouvelleValeur) {
        this.code = code;
        this.deblocage = deblocage;
        this.nouvelleValeur = nouvelleValeur;
    }

    public void log(int niveau, String texte) {
        lignesJournal++;
    }

    public int demandeConnexionLecteur() {
        imprevus++;
        return REPONSE_ABANDON;
    }

    public int demandeInsertionCarte() {
        imprevus++;
        return REPONSE_ABANDON;
    }

    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        return CHOIX_JEU_A;
    }

    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        if (msgErreur != MSG_TS_AUCUNE_ERREUR && msgErreur != AUCUN_MESSAGE) {
            imprevus++;
            return new Object[] {REPONSE_ABANDON, null};
        }
        return new Object[] {0, code};
    }

    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveau, long msgErreur,
            char[] numeroSerie) {
        if (msgErreur != MSG_TS_AUCUNE_ERREUR && msgErreur != AUCUN_MESSAGE) {
            imprevus++;
            return new Object[] {REPONSE_ABANDON, null, null, null};
        }
        // The new PIN is the current one: the token is left as it was found.
        return new Object[] {0, deblocage, code, code};
    }

    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        geste.fait(action);
        return 0;
    }

    public void alerteCarteRetrouvee() {}

    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeur) {
        return new Object[] {0, nouvelleValeur};
    }
}
