package fr.tarvel.kor3.exemple.demo;

import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.DEFAUT_CODE_DEBLOCAGE;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.DEFAUT_CODE_PORTEUR;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.VALEUR_INITIALE_OBJET;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.VARIABLE_CODE_DEBLOCAGE;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.VARIABLE_CODE_PORTEUR;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.chargeSimulateur;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.jetonLogiciel;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.litOptions;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.operationsCarte;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.reglage;
import static fr.tarvel.kor3.exemple.demo.DemonstrationCommune.sansValeur;

import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Mode;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Operation;
import fr.tarvel.kor3.exemple.demo.DemonstrationCommune.Options;
import fr.tarvel.kor3.exemple.fenetre.DemonstrationFenetre;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.exemple.vue.HoteTerminal;
import fr.tarvel.kor3.exemple.vue.OperationNative;
import fr.tarvel.kor3.exemple.vue.Terminal;
import fr.tarvel.kor3.exemple.vue.TerminalConsole;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import java.util.ArrayList;
import java.util.List;
import java.util.function.LongFunction;

/**
 * Terminal demonstration of the tsnative library: binds a Cryptoki module, then
 * offers the eight card operations from a menu and shows each result. With
 * --simulation the module is the project's programmable test module, and the
 * menu also plugs and unplugs readers and moves the card; with
 * --carte-virtuelle the same on a real PC/SC stack (a virtual card in two
 * readers of a pcscd of its own), through OpenSC. With --fenetre the same
 * in a window ({@link DemonstrationFenetre}).
 */
public final class Demonstration {

    private final Terminal terminal;
    private final Textes textes;
    private final String module;
    private final String librairie;
    private final HoteTerminal hote;
    private final Simulateur simulateur;
    private final List<Operation> operations = new ArrayList<>();

    private final Mode mode;

    private Demonstration(Terminal terminal, Textes textes, String module, String librairie, Mode mode) {
        this.terminal = terminal;
        this.textes = textes;
        this.module = module;
        this.librairie = librairie;
        this.mode = mode;
        this.hote = new HoteTerminal(terminal, textes);
        this.simulateur = mode.classeSimulateur() == null ? null : chargeSimulateur(mode.classeSimulateur());
        operations.addAll(operationsCarte(hote));
    }

    public static void main(String[] arguments) {
        Textes textes = new Textes();
        Options options = litOptions(textes, arguments);
        if (options == null) {
            return;
        }
        if (options.fenetre()) {
            DemonstrationFenetre.lance(textes, options);
            return;
        }
        TerminalConsole terminal = new TerminalConsole();
        String module = options.module();
        String librairie = options.librairie();
        Mode mode = options.mode();
        if (!terminal.saisieMasqueePossible()) {
            terminal.affiche(textes.texte("demo.sansTerminal"));
        }
        Demonstration demonstration;
        try {
            demonstration = new Demonstration(terminal, textes, module, librairie, mode);
        } catch (IllegalStateException e) {
            terminal.affiche(textes.texte("demo.simulationIndisponible", e.getMessage()));
            System.exit(1);
            return;
        }
        System.exit(demonstration.lance());
    }

    private int lance() {
        terminal.affiche(textes.texte("demo.titre"));
        terminal.affiche(textes.texte(mode.cleTexte(), module));
        try {
            TraitementsSpecifiquesImplementation.chargeLibrairie(librairie);
        } catch (UnsatisfiedLinkError e) {
            terminal.affiche(textes.texte("demo.librairieIntrouvable", e.getMessage()));
            return 1;
        }
        if (simulateur != null) {
            terminal.affiche(textes.texte("demo.reglages", VARIABLE_CODE_PORTEUR, VARIABLE_CODE_DEBLOCAGE));
            try {
                simulateur.demarre(module, reglage(VARIABLE_CODE_PORTEUR, DEFAUT_CODE_PORTEUR),
                        reglage(VARIABLE_CODE_DEBLOCAGE, DEFAUT_CODE_DEBLOCAGE),
                        ValeurOctets.depuisTexte(VALEUR_INITIALE_OBJET));
            } catch (IllegalStateException | UnsatisfiedLinkError e) {
                terminal.affiche(textes.texte("demo.simulationIndisponible", e.getMessage()));
                return 1;
            }
            hote.setActionsMaterielles(simulateur);
            afficheEtatSimulateur();
        } else {
            hote.setJetonInamovible(jetonLogiciel(module));
        }
        if (!execute("connecte", sansValeur(() -> hote.connecte(module)), false)
                || !execute("initialiseLibrairie", sansValeur(hote::initialiseLibrairie), false)) {
            return 1;
        }
        while (true) {
            afficheMenu();
            String ligne = terminal.litLigne(textes.texte("choix.invite"));
            if (ligne == null) {
                // End of input (Ctrl-D) quits as "0" does, on a line of its own.
                terminal.affiche("");
                terminal.affiche(textes.texte("menu.auRevoir"));
                return 0;
            }
            int choix;
            try {
                choix = Integer.parseInt(ligne.strip());
            } catch (NumberFormatException e) {
                choix = -1;
            }
            if (choix == 0) {
                terminal.affiche(textes.texte("menu.auRevoir"));
                return 0;
            }
            if (choix >= 1 && choix <= operations.size()) {
                Operation operation = operations.get(choix - 1);
                execute(operation.cle(), operation.appel(), operation.rendValeur());
            } else if (simulateur != null && choix >= 9 && choix <= 14) {
                actionSimulateur(choix);
            } else {
                terminal.affiche(textes.texte("choix.inconnu"));
            }
        }
    }

    /** Runs one native operation and shows its outcome; true on success. */
    private boolean execute(String cle, OperationNative<byte[]> appel, boolean rendValeur) {
        return DemonstrationCommune.execute(terminal, textes, cle, () -> hote.execute(appel), rendValeur).succes();
    }

    private void afficheMenu() {
        terminal.affiche("");
        terminal.affiche(textes.texte("menu.titre"));
        for (int i = 0; i < operations.size(); i++) {
            terminal.affiche(textes.texte("menu.ligne", i + 1, textes.texte("operation." + operations.get(i).cle())));
        }
        if (simulateur != null) {
            terminal.affiche(textes.texte("menu.simulation"));
            for (int i = 9; i <= 14; i++) {
                terminal.affiche(textes.texte("menu.ligne", i, textes.texte("menu.simulation." + i)));
            }
        }
        terminal.affiche(textes.texte("menu.ligne", 0, textes.texte("menu.quitter")));
    }

    private void actionSimulateur(int choix) {
        switch (choix) {
            case 9:
                afficheEtatSimulateur();
                break;
            case 10:
                terminal.affiche(simulateur.brancheLecteur());
                break;
            case 11:
                surLecteurChoisi(simulateur::debrancheLecteur);
                break;
            case 12:
                surLecteurChoisi(simulateur::rebrancheLecteur);
                break;
            case 13:
                surLecteurChoisi(simulateur::insereCarte);
                break;
            default:
                terminal.affiche(simulateur.retireCarte());
                break;
        }
    }

    private void surLecteurChoisi(LongFunction<String> action) {
        afficheEtatSimulateur();
        String ligne = terminal.litLigne(textes.texte("simulation.choixLecteur"));
        if (ligne == null || ligne.isBlank()) {
            return;
        }
        try {
            long idSlot = Long.parseLong(ligne.strip());
            if (simulateur.lecteurs().contains(idSlot)) {
                terminal.affiche(action.apply(idSlot));
                return;
            }
        } catch (NumberFormatException e) {
            // shown below
        }
        terminal.affiche(textes.texte("simulation.lecteurInconnu", ligne.strip()));
    }

    private void afficheEtatSimulateur() {
        terminal.affiche(textes.texte("simulation.etat"));
        for (String ligne : simulateur.etat()) {
            terminal.affiche("  " + ligne);
        }
    }
}
