package fr.tarvel.kor3.test.jni;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;

import fr.tarvel.kor3.test.jni.Scenario.Appel;

/**
 * What each prompt method of a test host does: record its call in the
 * scenario and return the scripted answer. The host classes are one-line
 * delegations to these, so that each can offer or lack any method.
 */
final class Invites {
    private Invites() {}

    private static final long[] AUCUN = new long[0];

    static int entier(Scenario s, String methode) {
        return (Integer) s.appelle(new Appel(methode, AUCUN, null, 0, null), REPONSE_ABANDON);
    }

    static Object[] saisieCode(Scenario s, long msgSaisie, long msgErreur, char[] numeroSerie) {
        Appel appel = new Appel("demandeSaisieCodePorteur", new long[] {msgSaisie, msgErreur}, numeroSerie, 0, null);
        return (Object[]) s.appelle(appel, new Object[] {REPONSE_ABANDON, null});
    }

    static Object[] recyclage(Scenario s, long msgDeblocage, long msgNouveau, long msgErreur, char[] numeroSerie) {
        Appel appel = new Appel("demandeRecyclageCodePorteur", new long[] {msgDeblocage, msgNouveau, msgErreur},
                numeroSerie, 0, null);
        return (Object[]) s.appelle(appel, new Object[] {REPONSE_ABANDON, null, null, null});
    }

    static int action(Scenario s, int action, char[] numeroSerie) {
        return (Integer) s.appelle(new Appel("demandeActionLecteurCarte", AUCUN, numeroSerie, action, null), REPONSE_ABANDON);
    }

    static void alerte(Scenario s) {
        s.appelle(new Appel("alerteCarteRetrouvee", AUCUN, null, 0, null), null);
    }

    static Object[] modification(Scenario s, byte[] valeur) {
        Appel appel = new Appel("demandeModificationObjetDonneesApplicatives", AUCUN, null, 0, valeur);
        return (Object[]) s.appelle(appel, new Object[] {REPONSE_ABANDON, null});
    }
}
