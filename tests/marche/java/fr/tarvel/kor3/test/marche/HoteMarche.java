package fr.tarvel.kor3.test.marche;

import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import java.util.Arrays;

/**
 * The walk's host: a subclass of the library's host class with the eight
 * prompt methods and {@code log}, each handing the prompt to the walk's
 * engine, which answers as the walk drew it (and pulls cards or unplugs
 * readers before answering, as the walk says).
 */
public class HoteMarche extends TraitementsSpecifiquesImplementation {
    static native Object[] invite(String methode, long[] messages, int action, char[] serie, byte[] valeur,
            int nbTextes, boolean octets);

    static native void journal(int niveau, String texte);

    /** The codes of the last answer, wiped at the next prompt. */
    private Object[] derniere;

    private Object[] repond(String methode, long[] messages, int action, char[] serie, byte[] valeur, int nbTextes,
            boolean octets) {
        efface();
        derniere = invite(methode, messages, action, serie, valeur, nbTextes, octets);
        return derniere;
    }

    private void efface() {
        if (derniere == null) return;
        for (Object o : derniere) {
            if (o instanceof char[] c) Arrays.fill(c, '\0');
        }
        derniere = null;
    }

    private static int entier(Object[] r) {
        return ((Integer) r[0]).intValue();
    }

    public void log(int niveau, String texte) {
        journal(niveau, texte);
    }

    public int demandeConnexionLecteur() {
        return entier(repond("demandeConnexionLecteur", null, 0, null, null, 0, false));
    }

    public int demandeInsertionCarte() {
        return entier(repond("demandeInsertionCarte", null, 0, null, null, 0, false));
    }

    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        return entier(repond("demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur", null, 0, null, null, 0, false));
    }

    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        return repond("demandeSaisieCodePorteur", new long[] {msgSaisie, msgErreur}, 0, numeroSerie, null, 1, false);
    }

    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveau, long msgErreur,
            char[] numeroSerie) {
        return repond("demandeRecyclageCodePorteur", new long[] {msgDeblocage, msgNouveau, msgErreur}, 0, numeroSerie,
                null, 3, false);
    }

    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        return entier(repond("demandeActionLecteurCarte", null, action, numeroSerie, null, 0, false));
    }

    public void alerteCarteRetrouvee() {
        repond("alerteCarteRetrouvee", null, 0, null, null, 0, false);
    }

    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeur) {
        return repond("demandeModificationObjetDonneesApplicatives", null, 0, null, valeur, 0, true);
    }
}
