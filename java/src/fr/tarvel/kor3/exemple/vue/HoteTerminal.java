package fr.tarvel.kor3.exemple.vue;

import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_A;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.CHOIX_JEU_B;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_ABANDON;
import static fr.tarvel.kor3.exemple.modele.jni.ReponsesTS.REPONSE_SAISIE_ABANDONNEE;

import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.Arrays;
import java.util.List;

/**
 * Java host of the tsnative library, for a terminal: a subclass of the class
 * the library is bound to, answering every prompt the library makes while one
 * of its native methods runs (the library looks each prompt method up on this
 * object's class and calls it on this very object).
 *
 * <p>One native call at a time, and none from inside a prompt: the library keeps
 * the call in progress in process-wide state.
 *
 * <p>Secrets. The library copies a PIN array only after the prompt method has
 * returned it, so the array cannot be wiped before returning. Every array handed
 * over is kept and overwritten at the next prompt (the library has copied it by
 * then) and by {@link #effaceSecretsRendus()}, which {@link #execute} calls once
 * the native method has returned.
 */
public class HoteTerminal extends TraitementsSpecifiquesImplementation implements HoteTS {

    // ---- State ----------------------------------------------------------------

    private final Terminal terminal;
    private final Textes textes;
    private ActionsMaterielles actionsMaterielles;
    private String jetonInamovible;
    private final SecretsRendus secretsRendus = new SecretsRendus();
    private final SuiviRetraits suiviRetraits = new SuiviRetraits();

    public HoteTerminal(Terminal terminal, Textes textes) {
        this.terminal = terminal;
        this.textes = textes;
    }

    /** Actions offered inside the reader and card prompts (null: none). */
    public void setActionsMaterielles(ActionsMaterielles actionsMaterielles) {
        this.actionsMaterielles = actionsMaterielles;
    }

    /**
     * Names a token that can be neither pulled out nor unplugged (a software
     * token such as SoftHSM2), or null. Its removal prompts say so: the library
     * would otherwise ask for that removal again and again.
     */
    public void setJetonInamovible(String nom) {
        this.jetonInamovible = nom;
    }

    /**
     * Runs a native operation, then wipes every secret handed to the library
     * during it. Its first removal request is never taken for one asked again.
     */
    public <T> T execute(OperationNative<T> operation) throws PKCS11Exception {
        suiviRetraits.autreDemande();
        return secretsRendus.pendant(operation);
    }

    /** Overwrites every PIN, unblocking code and new PIN handed to the library so far. */
    public void effaceSecretsRendus() {
        secretsRendus.efface();
    }

    // ---- Methods the library calls ---------------------------------------------

    @Override
    public void log(int niveau, String message) {
        effaceSecretsRendus();
        terminal.affiche(textes.ligneJournal(niveau, message));
    }

    @Override
    public int demandeConnexionLecteur() {
        debutDemande();
        return demandeMaterielle(DemandeMaterielle.CONNEXION_LECTEUR, null, false);
    }

    @Override
    public int demandeInsertionCarte() {
        debutDemande();
        return demandeMaterielle(DemandeMaterielle.INSERTION_CARTE, null, false);
    }

    /**
     * 1: prompts of set B, 2: set A, -1: gives up; any other number is passed on
     * as typed. The sets are two wordings of the PIN prompts, so each choice is
     * shown with the prompt the holder will then read.
     */
    @Override
    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        debutDemande();
        terminal.affiche(textes.texte("choixJeu.titre"));
        terminal.affiche(textes.texte("choixJeu.b", CHOIX_JEU_B, textes.message(MessagesTS.MSG_TS_SAISIE_CODE_B)));
        terminal.affiche(textes.texte("choixJeu.a", CHOIX_JEU_A, textes.message(MessagesTS.MSG_TS_SAISIE_CODE_A)));
        terminal.affiche(textes.texte("choix.abandon"));
        while (true) {
            String ligne = terminal.litLigne(textes.texte("choix.invite"));
            if (ligne == null || estAbandon(ligne)) {
                return REPONSE_ABANDON;
            }
            try {
                return Integer.parseInt(ligne.strip());
            } catch (NumberFormatException e) {
                terminal.affiche(textes.texte("choix.inconnu"));
            }
        }
    }

    /**
     * Answers {Integer answer, char[] PIN or null}. A locked PIN still gets a
     * prompt, where no code can succeed (the card refuses even the right one,
     * and the holder would read "wrong code"): no code is asked for then, the
     * holder is told what can unlock it, and can only give up.
     */
    @Override
    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        debutDemande();
        afficheErreur(msgErreur);
        afficheCarte(numeroSerie);
        if (msgSaisie == MessagesTS.MSG_TS_CODE_BLOQUE) {
            terminal.affiche(textes.texte("saisie.bloque"));
            // Read masked all the same: a holder may type the code there by habit.
            int reponse = reponseApresCode(textes.texte("saisie.bloque.question"), textes.texte("touche.renoncer"));
            return new Object[] {reponse <= 0 ? REPONSE_ABANDON : REPONSE_SAISIE_ABANDONNEE, null};
        }
        terminal.affiche(textes.texte("saisie.aide"));
        while (true) {
            char[] code = terminal.litSecret(textes.texte("saisie.invite", textes.message(msgSaisie)));
            if (code == null) {
                return new Object[] {REPONSE_ABANDON, null};
            }
            if (code.length > 0) {
                secretsRendus.garde(code);
                return new Object[] {REPONSE_SUITE, code};
            }
            int reponse = reponseApresCode(textes.texte("saisie.vide"), textes.texte("touche.renoncer"),
                    textes.texte("touche.abandon"));
            if (reponse == -1 || reponse == 0) {
                return new Object[] {REPONSE_ABANDON, null};
            }
            if (reponse == 1) {
                return new Object[] {REPONSE_SAISIE_ABANDONNEE, null};
            }
        }
    }

    /**
     * Answers {Integer answer, char[] unblocking code, char[] new PIN, char[]
     * confirmation}. A new PIN and a confirmation that differ are asked again
     * here, the unblocking code kept: the library would refuse them and ask
     * for all three. A locked unblocking code is asked for no more (no code
     * can succeed): the holder is told so, and can only give up.
     */
    @Override
    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveauCode, long msgErreur,
            char[] numeroSerie) {
        debutDemande();
        afficheErreur(msgErreur);
        afficheCarte(numeroSerie);
        if (msgDeblocage == MessagesTS.MSG_TS_DEBLOCAGE_BLOQUE) {
            terminal.affiche(textes.texte("recyclage.bloque"));
            reponseApresCode(textes.texte("recyclage.bloque.question"));
            return new Object[] {REPONSE_ABANDON, null, null, null};
        }
        terminal.affiche(textes.texte("recyclage.aide"));
        char[] deblocage = litSecretNonVide(textes.message(msgDeblocage));
        char[] nouveauCode = null;
        char[] confirmation = null;
        while (deblocage != null) {
            nouveauCode = litSecretNonVide(textes.message(msgNouveauCode));
            confirmation = nouveauCode == null ? null : litSecretNonVide(textes.texte("recyclage.confirmation"));
            if (confirmation == null || Arrays.equals(nouveauCode, confirmation)) {
                break;
            }
            Arrays.fill(nouveauCode, '\0');
            Arrays.fill(confirmation, '\0');
            terminal.affiche(textes.texte("saisie.erreur", textes.message(MessagesTS.MSG_TS_CONFIRMATION_DIFFERENTE)));
            terminal.affiche(textes.texte("recyclage.differents"));
        }
        if (confirmation == null) {
            effaceSecretsRendus();
            return new Object[] {REPONSE_ABANDON, null, null, null};
        }
        return new Object[] {REPONSE_SUITE, deblocage, nouveauCode, confirmation};
    }

    /** Action 1 remove the card, 2 put it back, 3 unplug the reader, 4 plug it back in. */
    @Override
    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        effaceSecretsRendus();
        DemandeMaterielle demande = DemandeMaterielle.depuisAction(action);
        boolean redemande = suiviRetraits.estRedemande(demande);
        int reponse;
        if (demande == null) {
            terminal.affiche(textes.texte("action.inconnue", action));
            reponse = lectureValidation(List.of());
        } else {
            reponse = demandeMaterielle(demande, numeroSerie, redemande);
        }
        suiviRetraits.repondue(demande, reponse);
        return reponse;
    }

    @Override
    public void alerteCarteRetrouvee() {
        debutDemande();
        terminal.affiche(textes.texte("alerte.carteRetrouvee"));
    }

    /** Shows the current value; answers {Integer answer, byte[] new value or null}. */
    @Override
    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeurActuelle) {
        debutDemande();
        terminal.affiche(textes.texte("modification.titre"));
        afficheValeur(terminal, textes, valeurActuelle == null ? new byte[0] : valeurActuelle);
        while (true) {
            String forme = terminal.litLigne(textes.texte("modification.forme"));
            if (forme == null || estAbandon(forme)) {
                return new Object[] {REPONSE_ABANDON, null};
            }
            forme = forme.strip();
            if (forme.equalsIgnoreCase(textes.texte("touche.texte"))) {
                String texte = terminal.litLigne(textes.texte("modification.texte"));
                if (texte == null) {
                    return new Object[] {REPONSE_ABANDON, null};
                }
                return new Object[] {REPONSE_SUITE, ValeurOctets.depuisTexte(texte)};
            }
            if (forme.equalsIgnoreCase(textes.texte("touche.hexadecimal"))) {
                String chiffres = terminal.litLigne(textes.texte("modification.hexadecimal"));
                if (chiffres == null) {
                    return new Object[] {REPONSE_ABANDON, null};
                }
                byte[] valeur = ValeurOctets.depuisHexadecimal(chiffres);
                if (valeur != null) {
                    return new Object[] {REPONSE_SUITE, valeur};
                }
                terminal.affiche(textes.texte("modification.hexadecimalInvalide"));
            } else {
                terminal.affiche(textes.texte("choix.inconnu"));
            }
        }
    }

    // ---- Helpers -----------------------------------------------------------------

    /** The value as text and as hexadecimal, on that terminal. */
    public static void afficheValeur(Terminal terminal, Textes textes, byte[] valeur) {
        terminal.affiche(textes.texte("valeur.texte", ValeurOctets.enTexte(valeur)));
        terminal.affiche(textes.texte("valeur.hexadecimal",
                valeur.length == 0 ? textes.texte("valeur.vide") : ValeurOctets.enHexadecimal(valeur),
                valeur.length));
    }

    /** A prompt of the library other than a removal request: secrets wiped, no removal asked again. */
    private void debutDemande() {
        effaceSecretsRendus();
        suiviRetraits.autreDemande();
    }

    /** @param redemande the same removal was asked for just before and answered "done" */
    private int demandeMaterielle(DemandeMaterielle demande, char[] numeroSerie, boolean redemande) {
        String serie = ValeurOctets.numeroSerie(numeroSerie);
        terminal.affiche(textes.texte("demande." + demande.name(), serie == null ? "" : serie));
        if (redemande) {
            terminal.affiche(textes.texte("demande.toujoursPresent." + demande.name()));
        }
        switch (demande) {
            case RETRAIT_CARTE:
            case DEBRANCHEMENT_LECTEUR:
                if (jetonInamovible != null) {
                    terminal.affiche(textes.texte("demande.jetonInamovible", jetonInamovible));
                }
                break;
            case REMISE_CARTE:
            case REBRANCHEMENT_LECTEUR:
                // The library looks for the card once, after this prompt returns.
                terminal.affiche(textes.texte("demande.rechercheUnique." + demande.name()));
                break;
            default:
                break;
        }
        List<ActionMaterielle> propositions = actionsMaterielles == null
                ? List.of()
                : actionsMaterielles.propositions(demande, serie);
        return lectureValidation(propositions);
    }

    /** Lists the actions offered, then waits for Enter (done), a number (act) or the give-up key. */
    private int lectureValidation(List<ActionMaterielle> propositions) {
        for (int i = 0; i < propositions.size(); i++) {
            terminal.affiche(textes.texte("demande.proposition", i + 1, propositions.get(i).libelle()));
        }
        terminal.affiche(textes.texte("demande.validation"));
        while (true) {
            String ligne = terminal.litLigne(textes.texte("choix.invite"));
            if (ligne == null || estAbandon(ligne)) {
                return REPONSE_ABANDON;
            }
            ligne = ligne.strip();
            if (ligne.isEmpty()) {
                return REPONSE_SUITE;
            }
            int numero;
            try {
                numero = Integer.parseInt(ligne);
            } catch (NumberFormatException e) {
                numero = 0;
            }
            if (numero >= 1 && numero <= propositions.size()) {
                terminal.affiche(propositions.get(numero - 1).effet().get());
                return REPONSE_SUITE;
            }
            terminal.affiche(textes.texte("choix.inconnu"));
        }
    }

    /** A masked entry that is not empty; null when the user gives up (empty entry then the give-up key). */
    private char[] litSecretNonVide(String invite) {
        while (true) {
            char[] secret = terminal.litSecret(textes.texte("saisie.invite", invite));
            if (secret == null) {
                return null;
            }
            if (secret.length > 0) {
                secretsRendus.garde(secret);
                return secret;
            }
            if (reponseApresCode(textes.texte("recyclage.vide"), textes.texte("touche.abandon")) <= 0) {
                return null;
            }
        }
    }

    /**
     * The answer to the question asked after an empty code entry, read without
     * echo as a code is: a holder who types the code again there (the last
     * prompt asked for it) does not show it on the screen, nor does it become
     * a String. -1 at the end of the input; i when the answer is touches[i]
     * (blanks around it and case aside); touches.length for any other answer,
     * the empty one included. The answer is wiped.
     */
    private int reponseApresCode(String invite, String... touches) {
        char[] reponse = terminal.litSecret(invite);
        if (reponse == null) {
            return -1;
        }
        try {
            int debut = 0;
            int fin = reponse.length;
            while (debut < fin && Character.isWhitespace(reponse[debut])) {
                debut++;
            }
            while (fin > debut && Character.isWhitespace(reponse[fin - 1])) {
                fin--;
            }
            for (int i = 0; i < touches.length; i++) {
                String touche = touches[i];
                boolean egale = touche.length() == fin - debut;
                for (int k = 0; egale && k < touche.length(); k++) {
                    egale = Character.toLowerCase(reponse[debut + k]) == Character.toLowerCase(touche.charAt(k));
                }
                if (egale) {
                    return i;
                }
            }
            return touches.length;
        } finally {
            Arrays.fill(reponse, '\0');
        }
    }

    private void afficheErreur(long msgErreur) {
        if (msgErreur != MessagesTS.AUCUN_MESSAGE && msgErreur != MessagesTS.MSG_TS_AUCUNE_ERREUR) {
            terminal.affiche(textes.texte("saisie.erreur", textes.message(msgErreur)));
        }
    }

    private void afficheCarte(char[] numeroSerie) {
        String serie = ValeurOctets.numeroSerie(numeroSerie);
        if (serie != null && !serie.isEmpty()) {
            terminal.affiche(textes.texte("saisie.carte", serie));
        }
    }

    private boolean estAbandon(String ligne) {
        return ligne.strip().equalsIgnoreCase(textes.texte("touche.abandon"));
    }
}
