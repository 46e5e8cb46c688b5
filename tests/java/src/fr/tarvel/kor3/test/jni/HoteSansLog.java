package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;

/** A host with every prompt method of the library, but no {@code log}. */
public class HoteSansLog extends TraitementsSpecifiquesImplementation {
    public final Scenario scenario;

    public HoteSansLog(Scenario scenario) {
        this.scenario = scenario;
    }

    public int demandeConnexionLecteur() {
        return Invites.entier(scenario, "demandeConnexionLecteur");
    }

    public int demandeInsertionCarte() {
        return Invites.entier(scenario, "demandeInsertionCarte");
    }

    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        return Invites.entier(scenario, "demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur");
    }

    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        return Invites.saisieCode(scenario, msgSaisie, msgErreur, numeroSerie);
    }

    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveau, long msgErreur,
            char[] numeroSerie) {
        return Invites.recyclage(scenario, msgDeblocage, msgNouveau, msgErreur, numeroSerie);
    }

    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        return Invites.action(scenario, action, numeroSerie);
    }

    public void alerteCarteRetrouvee() {
        Invites.alerte(scenario);
    }

    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeur) {
        return Invites.modification(scenario, valeur);
    }
}
