package fr.tarvel.kor3.exemple.demo;

import fr.tarvel.kor3.exemple.fenetre.DemonstrationFenetre;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation.OperationNative;
import fr.tarvel.kor3.exemple.vue.Terminal;
import fr.tarvel.kor3.exemple.vue.TerminalConsole;
import fr.tarvel.kor3.exemple.vue.Textes;
import fr.tarvel.kor3.exemple.vue.ValeurOctets;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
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

    /** Settings of the simulated card's codes; never shown. */
    public static final String VARIABLE_CODE_PORTEUR = "TSNATIVE_DEMO_PIN";
    public static final String VARIABLE_CODE_DEBLOCAGE = "TSNATIVE_DEMO_CODE_DEBLOCAGE";
    public static final String DEFAUT_CODE_PORTEUR = "123456";
    public static final String DEFAUT_CODE_DEBLOCAGE = "12345678";

    /** Value of the simulated card's "KOR_DATA" object at start. */
    public static final String VALEUR_INITIALE_OBJET = "Donnees KOR_DATA de demonstration";

    /**
     * One of the eight card operations: its key in the bundle ("operation."
     * and "succes." texts), the native call, and whether it returns the data
     * object's value.
     */
    public record Operation(String cle, OperationNative<byte[]> appel, boolean rendValeur) {
    }

    private final Terminal terminal;
    private final Textes textes;
    private final String module;
    private final String librairie;
    private final TraitementsSpecifiquesImplementation hote;
    private final Simulateur simulateur;
    private final List<Operation> operations = new ArrayList<>();

    /** Which readers the demonstration shows: the module's own, or a simulator's. */
    public enum Mode {
        MODULE(null, "demo.mode.module"),
        SIMULATION(Simulateur.CLASSE_IMPLEMENTATION, "demo.mode.simulation"),
        CARTE_VIRTUELLE(Simulateur.CLASSE_CARTE_VIRTUELLE, "demo.mode.carteVirtuelle");

        final String classeSimulateur;
        final String cleTexte;

        Mode(String classeSimulateur, String cleTexte) {
            this.classeSimulateur = classeSimulateur;
            this.cleTexte = cleTexte;
        }

        /** The simulator's class, or null when the module's own readers are shown. */
        public String classeSimulateur() {
            return classeSimulateur;
        }

        /** The bundle key of the line that names the mode and the module ({0}). */
        public String cleTexte() {
            return cleTexte;
        }
    }

    /** The command line of the demonstration, in a terminal or in a window. */
    public record Options(String module, String librairie, Mode mode, boolean fenetre) {
    }

    private final Mode mode;

    private Demonstration(Terminal terminal, Textes textes, String module, String librairie, Mode mode) {
        this.terminal = terminal;
        this.textes = textes;
        this.module = module;
        this.librairie = librairie;
        this.mode = mode;
        this.hote = new TraitementsSpecifiquesImplementation(terminal, textes);
        this.simulateur = mode.classeSimulateur == null ? null : chargeSimulateur(mode.classeSimulateur);
        operations.addAll(operationsCarte(hote));
    }

    /** The eight card operations of this host, in the menu's order. */
    public static List<Operation> operationsCarte(TraitementsSpecifiquesImplementation hote) {
        return List.of(
                new Operation("etatConnexionCarte", sansValeur(hote::etatConnexionCarte), false),
                new Operation("assistantAuthentification", sansValeur(hote::assistantAuthentification), false),
                new Operation("etatSaisieCodePorteur", sansValeur(hote::etatSaisieCodePorteur), false),
                new Operation("recyclageCodePorteur", sansValeur(hote::recyclageCodePorteur), false),
                new Operation("authentificationApresRetraitCarte",
                        sansValeur(hote::authentificationApresRetraitCarte), false),
                new Operation("authentificationApresRetraitLecteur",
                        sansValeur(hote::authentificationApresRetraitLecteur), false),
                new Operation("lectureObjetDonneesApplicatives", hote::lectureObjetDonneesApplicatives, true),
                new Operation("modificationObjetDonneesApplicatives",
                        hote::modificationObjetDonneesApplicatives, true));
    }

    @FunctionalInterface
    public interface OperationSansValeur {
        void execute() throws PKCS11Exception;
    }

    public static OperationNative<byte[]> sansValeur(OperationSansValeur operation) {
        return () -> {
            operation.execute();
            return null;
        };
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

    /**
     * Reads the command line. The help goes to the standard output, as any
     * command's, so it can be paged; the answer is then null. A command line
     * that cannot be run ends the process with status 2.
     */
    public static Options litOptions(Textes textes, String[] arguments) {
        String module = null;
        String librairie = null;
        Mode mode = Mode.MODULE;
        boolean fenetre = false;
        for (int i = 0; i < arguments.length; i++) {
            switch (arguments[i]) {
                case "--module":
                case "--librairie":
                    if (i + 1 == arguments.length) {
                        refuse(textes, textes.texte("demo.valeurManquante", arguments[i]));
                    }
                    if (arguments[i].equals("--module")) {
                        module = arguments[++i];
                    } else {
                        librairie = arguments[++i];
                    }
                    break;
                case "--simulation":
                case "--carte-virtuelle":
                    Mode choisi = arguments[i].equals("--simulation") ? Mode.SIMULATION : Mode.CARTE_VIRTUELLE;
                    if (mode != Mode.MODULE && mode != choisi) {
                        refuse(textes, textes.texte("demo.modesExclusifs"));
                    }
                    mode = choisi;
                    break;
                case "--fenetre":
                    fenetre = true;
                    break;
                case "-h":
                case "--help":
                case "--aide":
                    System.out.println(textes.texte("demo.usage"));
                    return null;
                default:
                    refuse(textes, textes.texte("demo.optionInconnue", arguments[i]));
            }
        }
        if (module == null) {
            refuse(textes, textes.texte("demo.moduleManquant"));
        }
        return new Options(module, librairie, mode, fenetre);
    }

    /** A command line that cannot be run: the reason and the usage, status 2. */
    private static void refuse(Textes textes, String raison) {
        System.err.println(raison);
        System.err.println();
        System.err.println(textes.texte("demo.usage"));
        System.exit(2);
    }

    /**
     * A software token: nothing can be pulled out of it. Known by its module's
     * file name, which is all the host knows of the module.
     */
    public static String jetonLogiciel(String module) {
        String nom = java.nio.file.Path.of(module).getFileName().toString().toLowerCase(java.util.Locale.ROOT);
        return nom.contains("softhsm") ? "SoftHSM2" : null;
    }

    /** The simulator of that class, from its jar; IllegalStateException when it is not there. */
    public static Simulateur chargeSimulateur(String classe) {
        try {
            return (Simulateur) Class.forName(classe).getDeclaredConstructor().newInstance();
        } catch (ReflectiveOperationException | LinkageError e) {
            throw new IllegalStateException(e.toString(), e);
        }
    }

    private int lance() {
        terminal.affiche(textes.texte("demo.titre"));
        terminal.affiche(textes.texte(mode.cleTexte, module));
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

    /** A setting of the environment, or its default when unset or empty. */
    public static String reglage(String variable, String defaut) {
        String valeur = System.getenv(variable);
        return valeur == null || valeur.isEmpty() ? defaut : valeur;
    }

    /** Runs one native operation and shows its outcome; true on success. */
    private boolean execute(String cle, OperationNative<byte[]> appel, boolean rendValeur) {
        return execute(terminal, textes, hote, cle, appel, rendValeur).succes();
    }

    /** How an operation ended: success or not, and the "Résultat : ..." line. */
    public record Issue(boolean succes, String resultat) {
    }

    /**
     * Runs one native operation through the host and shows its start and its
     * outcome on the terminal: success with the object's value, or the code
     * with its name, its meaning and what to do next.
     */
    public static Issue execute(Terminal terminal, Textes textes, TraitementsSpecifiquesImplementation hote,
            String cle, OperationNative<byte[]> appel, boolean rendValeur) {
        terminal.affiche("");
        terminal.affiche(textes.texte("operation.debut", textes.texte("operation." + cle)));
        Issue issue;
        try {
            byte[] valeur = hote.execute(appel);
            issue = new Issue(true, textes.texte("issue.succes", textes.texte("succes." + cle)));
            terminal.affiche(issue.resultat());
            if (rendValeur) {
                if (valeur == null) {
                    terminal.affiche(textes.texte("valeur.absente"));
                } else {
                    hote.afficheValeur(valeur);
                }
            }
        } catch (PKCS11Exception e) {
            issue = new Issue(false, textes.texte("issue.echec", textes.resultat(e.getErrorCode())));
            terminal.affiche(issue.resultat());
            String conseil = Textes.cleConseil(e.getErrorCode());
            if (textes.connait(conseil)) {
                terminal.affiche(textes.texte(conseil));
            }
        } catch (Exception | LinkageError e) {
            // A prompt method the library could not find, or a library that was not loaded.
            issue = new Issue(false, textes.texte("issue.erreurJava", e.getClass().getName(), e.getMessage()));
            terminal.affiche(issue.resultat());
        }
        return issue;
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
