package fr.tarvel.kor3.exemple.demo;

import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import fr.tarvel.kor3.exemple.vue.HoteTerminal;
import fr.tarvel.kor3.exemple.vue.OperationNative;
import fr.tarvel.kor3.exemple.vue.Terminal;
import fr.tarvel.kor3.exemple.vue.Textes;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.List;

/**
 * What the terminal demonstration and the window one share: the command line,
 * the modes, the eight card operations, the simulated card's settings, and how
 * one operation is run and its outcome shown. Both hosts depend on it, and it
 * on neither.
 */
public final class DemonstrationCommune {

    private DemonstrationCommune() {
    }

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

    /** Which readers the demonstration shows: the module's own, or a simulator's. */
    public enum Mode {
        MODULE(null, "demo.mode.module"),
        SIMULATION(Simulateur.CLASSE_IMPLEMENTATION, "demo.mode.simulation"),
        CARTE_VIRTUELLE(Simulateur.CLASSE_CARTE_VIRTUELLE, "demo.mode.carteVirtuelle");

        private final String classeSimulateur;
        private final String cleTexte;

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

    /** A setting of the environment, or its default when unset or empty. */
    public static String reglage(String variable, String defaut) {
        String valeur = System.getenv(variable);
        return valeur == null || valeur.isEmpty() ? defaut : valeur;
    }

    /** How an operation ended: normally, with an answer about the card, or with a failure. */
    public enum Genre {
        SUCCES,
        /** A state the card is in, told as the library tells it (an exception), which is no failure. */
        ETAT,
        ECHEC
    }

    /**
     * How an operation ended: its kind, the "Résultat : ..." line, and what
     * the holder can do next (null: nothing to say), as the bundle words it
     * for the terminal (indented, over lines).
     */
    public record Issue(Genre genre, String resultat, String conseil) {

        /** True when the native method returned normally. */
        public boolean succes() {
            return genre == Genre.SUCCES;
        }

        /**
         * For a window's status line: the outcome, then the advice on a line
         * of its own, its terminal lines joined into one paragraph that the
         * line wraps (no advice: the outcome alone).
         */
        public String pourLigneEtat() {
            if (conseil == null) {
                return resultat;
            }
            StringBuilder sb = new StringBuilder(resultat);
            for (String ligne : conseil.split("\n")) {
                if (!ligne.isBlank()) {
                    sb.append(sb.length() == resultat.length() ? "\n" : " ").append(ligne.strip());
                }
            }
            return sb.toString();
        }
    }

    /**
     * Runs one native operation and shows its start and its outcome on the
     * terminal: success with the object's value, the state the card is in, or
     * the code with its name, its meaning and what to do next. The call is
     * the host's, wrapped so that the host wipes the codes it handed out
     * ({@code () -> hote.execute(op)}).
     *
     * <p>Some operations answer with an exception where the answer is a state
     * and no failure (the login state: nobody logged in, no reader, no card);
     * the bundle names them ("etat." keys), and they are shown as such.
     */
    public static Issue execute(Terminal terminal, Textes textes, String cle, OperationNative<byte[]> appel,
            boolean rendValeur) {
        terminal.affiche("");
        terminal.affiche(textes.texte("operation.debut", textes.texte("operation." + cle)));
        Issue issue;
        try {
            byte[] valeur = appel.execute();
            issue = new Issue(Genre.SUCCES, textes.texte("issue.succes", textes.texte("succes." + cle)), null);
            terminal.affiche(issue.resultat());
            if (rendValeur) {
                if (valeur == null) {
                    terminal.affiche(textes.texte("valeur.absente"));
                } else {
                    HoteTerminal.afficheValeur(terminal, textes, valeur);
                }
            }
        } catch (PKCS11Exception e) {
            long code = e.getErrorCode();
            String etat = Textes.cleEtat(cle, code);
            if (textes.connait(etat)) {
                issue = new Issue(Genre.ETAT, textes.texte("issue.etat", textes.texte(etat), Textes.codeEtNom(code)),
                        conseil(textes, cle, code));
            } else {
                issue = new Issue(Genre.ECHEC, textes.texte("issue.echec", textes.resultat(code)), conseil(textes, cle,
                        code));
            }
            terminal.affiche(issue.resultat());
            if (issue.conseil() != null) {
                terminal.affiche(issue.conseil());
            }
        } catch (Exception | LinkageError e) {
            // A prompt method the library could not find, or a library that was not loaded.
            issue = new Issue(Genre.ECHEC, textes.texte("issue.erreurJava", e.getClass().getName(), e.getMessage()),
                    null);
            terminal.affiche(issue.resultat());
        }
        return issue;
    }

    /** What to do after that failure of that operation: its own advice first, then the code's; or null. */
    private static String conseil(Textes textes, String cle, long code) {
        for (String conseil : new String[] {Textes.cleConseil(cle, code), Textes.cleConseil(code)}) {
            if (textes.connait(conseil)) {
                return textes.texte(conseil);
            }
        }
        return null;
    }
}
