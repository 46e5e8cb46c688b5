package fr.tarvel.kor3.test.jni;

import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;

/**
 * Hosts that lack one prompt method each (they all have {@code log}), and one
 * whose PIN prompt has the right name but another signature.
 */
final class HotesIncomplets {
    private HotesIncomplets() {}

    /** A host with log and no prompt: base of those below. */
    abstract static class Base extends TraitementsSpecifiquesImplementation {
        final Scenario scenario;

        Base(Scenario scenario) {
            this.scenario = scenario;
        }

        public void log(int niveau, String texte) {
            scenario.log(niveau, texte);
        }
    }

    static final class SansConnexionLecteur extends Base {
        SansConnexionLecteur(Scenario scenario) {
            super(scenario);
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

    static final class SansInsertionCarte extends Base {
        SansInsertionCarte(Scenario scenario) {
            super(scenario);
        }

        public int demandeConnexionLecteur() {
            return Invites.entier(scenario, "demandeConnexionLecteur");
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

    static final class SansChoixJeu extends Base {
        SansChoixJeu(Scenario scenario) {
            super(scenario);
        }

        public int demandeConnexionLecteur() {
            return Invites.entier(scenario, "demandeConnexionLecteur");
        }

        public int demandeInsertionCarte() {
            return Invites.entier(scenario, "demandeInsertionCarte");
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

    static final class SansSaisieCode extends Base {
        SansSaisieCode(Scenario scenario) {
            super(scenario);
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

    static final class SansRecyclage extends Base {
        SansRecyclage(Scenario scenario) {
            super(scenario);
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

    static final class SansActionLecteurCarte extends Base {
        SansActionLecteurCarte(Scenario scenario) {
            super(scenario);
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

        public void alerteCarteRetrouvee() {
            Invites.alerte(scenario);
        }

        public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeur) {
            return Invites.modification(scenario, valeur);
        }
    }

    static final class SansAlerte extends Base {
        SansAlerte(Scenario scenario) {
            super(scenario);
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

        public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeur) {
            return Invites.modification(scenario, valeur);
        }
    }

    static final class SansModification extends Base {
        SansModification(Scenario scenario) {
            super(scenario);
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
    }

    /** demandeSaisieCodePorteur answering Object instead of Object[]: not the method the library looks for. */
    static final class SaisieCodeAutreSignature extends Base {
        SaisieCodeAutreSignature(Scenario scenario) {
            super(scenario);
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

        public Object demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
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
}
