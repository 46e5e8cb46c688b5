package fr.tarvel.kor3.exemple.fenetre;

import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.fail;

import java.awt.AWTEvent;
import java.awt.AWTException;
import java.awt.Component;
import java.awt.Container;
import java.awt.Dialog;
import java.awt.Frame;
import java.awt.Rectangle;
import java.awt.Robot;
import java.awt.Toolkit;
import java.awt.Window;
import java.awt.event.KeyEvent;
import java.awt.event.WindowEvent;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.io.UncheckedIOException;
import java.lang.reflect.InvocationTargetException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Set;
import java.util.WeakHashMap;
import java.util.concurrent.Callable;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BooleanSupplier;
import java.util.function.Predicate;
import javax.imageio.ImageIO;
import javax.swing.AbstractButton;
import javax.swing.JLabel;
import javax.swing.JPasswordField;
import javax.swing.SwingUtilities;
import javax.swing.text.JTextComponent;

/**
 * Drives the real windows on an X server: the keyboard of java.awt.Robot,
 * the buttons pressed through themselves, components found by name, the
 * screen captured by the Robot. Every wait is
 * on a condition, read on the event thread, within {@link #DELAI_MS}; none on
 * a fixed sleep. Each screenshot is saved as PNG, after checking that no code
 * typed is readable anywhere on the screen: in no text of any window, and
 * every code field masked.
 */
final class PiloteFenetre {

    /** Bound of every wait: generous, since the machine may be loaded. */
    static final long DELAI_MS = 90_000;

    private final Robot robot;
    private final Path captures;
    private final List<String> secrets;
    private int numero;
    /** The windows that have had the focus (read and written on the event thread). */
    private final Set<Window> focalisees = Collections.newSetFromMap(new WeakHashMap<>());

    PiloteFenetre(Path captures, List<String> secrets) {
        try {
            this.robot = new Robot();
        } catch (AWTException e) {
            throw new IllegalStateException(e);
        }
        robot.setAutoDelay(0);
        faitSurEdt(() -> {
            for (Window w : Window.getWindows()) {
                if (w.isFocused()) {
                    focalisees.add(w);
                }
            }
        });
        Toolkit.getDefaultToolkit().addAWTEventListener(e -> {
            if (e.getID() == WindowEvent.WINDOW_GAINED_FOCUS) {
                focalisees.add(((WindowEvent) e).getWindow());
            }
        }, AWTEvent.WINDOW_FOCUS_EVENT_MASK);

        this.captures = captures;
        this.secrets = List.copyOf(secrets);
        try {
            Files.createDirectories(captures);
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    /** A code the tests type, read from the environment (never from a command line). */
    static String code(String variable) {
        String valeur = System.getenv(variable);
        if (valeur == null || valeur.isEmpty()) {
            fail("variable " + variable + " absente");
        }
        return valeur;
    }

    // ---- The event thread ------------------------------------------------------------

    /** Reads on the event thread (at once when already there). */
    static <T> T surEdt(Callable<T> lecture) {
        if (SwingUtilities.isEventDispatchThread()) {
            try {
                return lecture.call();
            } catch (Exception e) {
                throw new IllegalStateException(e);
            }
        }
        AtomicReference<T> resultat = new AtomicReference<>();
        AtomicReference<Exception> echec = new AtomicReference<>();
        try {
            SwingUtilities.invokeAndWait(() -> {
                try {
                    resultat.set(lecture.call());
                } catch (Exception e) {
                    echec.set(e);
                }
            });
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
            throw new IllegalStateException(e);
        } catch (InvocationTargetException e) {
            throw new IllegalStateException(e.getCause());
        }
        if (echec.get() != null) {
            throw new IllegalStateException(echec.get());
        }
        return resultat.get();
    }

    static void faitSurEdt(Runnable action) {
        surEdt(() -> {
            action.run();
            return null;
        });
    }

    /** Waits until the condition, read on the event thread, holds. */
    static void attend(String quoi, BooleanSupplier condition) {
        long limite = System.nanoTime() + DELAI_MS * 1_000_000L;
        while (!surEdt(condition::getAsBoolean)) {
            if (System.nanoTime() > limite) {
                String raison = "attendu en vain : " + quoi + "\n--- fenetres ---\n" + surEdt(PiloteFenetre::inventaire);
                // At once as well: the run's summary comes only at its end.
                System.err.println(raison);
                fail(raison);
            }
            try {
                Thread.sleep(20);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
                throw new IllegalStateException(e);
            }
        }
    }

    // ---- Finding components ----------------------------------------------------------------

    static List<Component> composants(Predicate<Component> filtre) {
        List<Component> trouves = new ArrayList<>();
        for (Window w : Window.getWindows()) {
            if (w.isShowing()) {
                parcourt(w, filtre, trouves);
            }
        }
        return trouves;
    }

    private static void parcourt(Component c, Predicate<Component> filtre, List<Component> trouves) {
        if (filtre.test(c)) {
            trouves.add(c);
        }
        if (c instanceof Container) {
            for (Component enfant : ((Container) c).getComponents()) {
                parcourt(enfant, filtre, trouves);
            }
        }
    }

    /** The showing component of that name, or null (on the event thread). */
    static Component nomme(String nom) {
        List<Component> trouves = composants(c -> nom.equals(c.getName()) && c.isShowing());
        return trouves.isEmpty() ? null : trouves.get(0);
    }

    /** Waits for the showing component of that name. */
    static <C extends Component> C trouve(String nom, Class<C> type) {
        attend(nom + " visible", () -> type.isInstance(nomme(nom)));
        return type.cast(surEdt(() -> nomme(nom)));
    }

    /** Waits for a dialog of this kind other than those given (a new prompt, not the last one). */
    static Dialog dialogue(String genre, Dialog... deja) {
        String nom = "dialogue." + genre;
        attend(nom + " nouveau", () -> nouveauDialogue(nom, deja) != null);
        return surEdt(() -> nouveauDialogue(nom, deja));
    }

    private static Dialog nouveauDialogue(String nom, Dialog... deja) {
        for (Window w : Window.getWindows()) {
            if (w instanceof Dialog && w.isShowing() && nom.equals(w.getName()) && !List.of(deja).contains(w)) {
                return (Dialog) w;
            }
        }
        return null;
    }

    /** True when the dialog holds a showing component of that name. */
    static boolean contient(Dialog dialogue, String nom) {
        return surEdt(() -> {
            List<Component> trouves = new ArrayList<>();
            parcourt(dialogue, c -> nom.equals(c.getName()) && c.isShowing(), trouves);
            return !trouves.isEmpty();
        });
    }

    /** The text of the component of that name, HTML markup taken out. */
    static String texte(String nom) {
        Component c = trouve(nom, Component.class);
        return surEdt(() -> texteDe(c));
    }

    private static String texteDe(Component c) {
        if (c instanceof JPasswordField) {
            return "";
        }
        String t = null;
        if (c instanceof JLabel) {
            t = ((JLabel) c).getText();
        } else if (c instanceof AbstractButton) {
            t = ((AbstractButton) c).getText();
        } else if (c instanceof JTextComponent) {
            t = ((JTextComponent) c).getText();
        } else if (c instanceof Dialog) {
            t = ((Dialog) c).getTitle();
        } else if (c instanceof Frame) {
            t = ((Frame) c).getTitle();
        }
        if (t == null) {
            return "";
        }
        return t.replaceAll("<[^>]*>", "").replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    }

    // ---- Mouse and keyboard -------------------------------------------------------------------

    /**
     * Presses the button of that name, once it shows, is enabled, and its
     * window is on the screen (it has had the focus, which the window manager
     * gives each new window once mapped). The press goes through the button
     * itself (doClick, on the event thread: the button's own armed, pressed,
     * released path): on Xvfb, Openbox now and then keeps a synthetic mouse
     * press for itself, which would make the test depend on it.
     */
    void clique(String nom) {
        AbstractButton bouton = trouve(nom, AbstractButton.class);
        attend(nom + " actif", () -> bouton.isShowing() && bouton.isEnabled());
        Window fenetre = surEdt(() -> SwingUtilities.getWindowAncestor(bouton));
        attend(fenetre.getName() + " a eu le focus", () -> focalisees.contains(fenetre));
        faitSurEdt(() -> bouton.doClick(0));
    }

    /** How often a focus request not yet granted is made again, in milliseconds. */
    private static final long RELANCE_FOCUS_MS = 500;

    /** How many times a text is typed again when the focus left its field meanwhile. */
    private static final int FRAPPES_MAX = 3;

    /**
     * Gives the field the focus, as a click on it would, and waits until it has
     * it. The window manager gives a new dialog the focus, but the toolkit may
     * hand it back to the main window a moment later, when the focus leaving
     * the last prompt (closed just before) reaches it late, as it does on a
     * loaded machine: a holder would then click the field, which brings its
     * window to the front and asks the focus for it; so does this.
     */
    private void focalise(String nom, JTextComponent champ) {
        Window fenetre = surEdt(() -> SwingUtilities.getWindowAncestor(champ));
        attend(fenetre.getName() + " a eu le focus", () -> focalisees.contains(fenetre));
        long[] derniereDemande = {System.nanoTime()};
        attend(nom + " a le focus", () -> {
            if (champ.isFocusOwner()) {
                return true;
            }
            if (fenetre.isFocused()) {
                champ.requestFocusInWindow();
            } else if (System.nanoTime() - derniereDemande[0] > RELANCE_FOCUS_MS * 1_000_000L) {
                derniereDemande[0] = System.nanoTime();
                fenetre.toFront();
                champ.requestFocus();
            }
            return false;
        });
    }

    /**
     * Types the text into the field, once it has the focus, and waits until the
     * field shows what {@code rempli} expects; {@code prepare} runs before each
     * try (empties the field, or selects its text). When the focus leaves the
     * field before it is filled (the toolkit's late hand-over again), the text
     * is typed again.
     */
    private void frappeDansLeChamp(String nom, JTextComponent champ, BooleanSupplier rempli, Runnable prepare,
            char[] texte) {
        for (int essai = 1; ; essai++) {
            focalise(nom, champ);
            prepare.run();
            for (char c : texte) {
                int touche = touche(c);
                robot.keyPress(touche);
                robot.keyRelease(touche);
            }
            robot.waitForIdle();
            attend(nom + " rempli", () -> rempli.getAsBoolean() || !champ.isFocusOwner());
            if (surEdt(rempli::getAsBoolean)) {
                return;
            }
            if (essai == FRAPPES_MAX) {
                fail(nom + " : le focus quitte le champ pendant la frappe, " + essai + " fois");
            }
        }
    }

    /**
     * Gives the field the focus, types the text key by key through the X
     * server (lower-case letters, digits, blanks) and waits until the field
     * holds as many characters as typed. The field must be empty (a code field),
     * so that a text typed again starts from nothing.
     */
    void tape(String nom, String texte) {
        tape(nom, texte.toCharArray());
    }

    /** The same, for a text that must never become a String (the caller wipes the array). */
    void tape(String nom, char[] texte) {
        JTextComponent champ = trouve(nom, JTextComponent.class);
        if (surEdt(() -> champ.getDocument().getLength()) != 0) {
            fail(nom + " n'est pas vide");
        }
        frappeDansLeChamp(nom, champ, () -> champ.getDocument().getLength() == texte.length,
                () -> faitSurEdt(() -> champ.setText("")), texte);
    }

    /** Selects the whole field's text (Ctrl-A) and types over it. */
    void remplace(String nom, String texte) {
        JTextComponent champ = trouve(nom, JTextComponent.class);
        frappeDansLeChamp(nom, champ, () -> texte.equals(champ.getText()), () -> {
            robot.keyPress(KeyEvent.VK_CONTROL);
            robot.keyPress(KeyEvent.VK_A);
            robot.keyRelease(KeyEvent.VK_A);
            robot.keyRelease(KeyEvent.VK_CONTROL);
            robot.waitForIdle();
            attend(nom + " tout sélectionné", () -> !champ.isFocusOwner() || champ.getSelectionStart() == 0
                    && champ.getSelectionEnd() == champ.getDocument().getLength());
        }, texte.toCharArray());
    }

    void toucheSeule(int touche) {
        robot.keyPress(touche);
        robot.keyRelease(touche);
        robot.waitForIdle();
    }

    private static int touche(char c) {
        if (c >= '0' && c <= '9') {
            return KeyEvent.VK_0 + (c - '0');
        }
        if (c >= 'a' && c <= 'z') {
            return KeyEvent.VK_A + (c - 'a');
        }
        if (c == ' ') {
            return KeyEvent.VK_SPACE;
        }
        throw new IllegalArgumentException("touche non prévue : " + c);
    }

    // ---- Screenshots ---------------------------------------------------------------------------

    /**
     * Saves the screen as NN-name.png once the event thread has painted
     * everything asked of it, after checking that no code can be read on it.
     */
    Path capture(String nom) {
        robot.waitForIdle();
        faitSurEdt(() -> { });
        Toolkit.getDefaultToolkit().sync();
        verifieEcranSansCode(nom);
        BufferedImage image = robot.createScreenCapture(surEdt(PiloteFenetre::fenetresVisibles));
        Path fichier = captures.resolve(String.format("%02d-%s.png", ++numero, nom));
        try {
            ImageIO.write(image, "png", fichier.toFile());
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
        return fichier;
    }

    /** What the windows cover on the screen (the whole screen when none shows). */
    private static Rectangle fenetresVisibles() {
        Rectangle ecran = new Rectangle(Toolkit.getDefaultToolkit().getScreenSize());
        Rectangle union = null;
        for (Window w : Window.getWindows()) {
            if (w.isShowing()) {
                Rectangle r = new Rectangle(w.getLocationOnScreen(), w.getSize());
                union = union == null ? r : union.union(r);
            }
        }
        return union == null ? ecran : union.intersection(ecran);
    }

    /** No code in any text shown, and every code field masked. */
    void verifieEcranSansCode(String etape) {
        List<String> textes = surEdt(() -> {
            List<String> t = new ArrayList<>();
            for (Component c : composants(Component::isShowing)) {
                if (c instanceof JPasswordField) {
                    assertNotEquals((char) 0, ((JPasswordField) c).getEchoChar(), etape + " : champ de code en clair");
                }
                t.add(texteDe(c));
            }
            return t;
        });
        for (String t : textes) {
            for (String secret : secrets) {
                assertFalse(t.contains(secret), etape + " : un code saisi est lisible à l'écran");
            }
        }
    }

    /** Every window, its components by name, for a failure's message. */
    static String inventaire() {
        StringBuilder sb = new StringBuilder();
        for (Window w : Window.getWindows()) {
            if (!w.isShowing()) {
                continue;
            }
            sb.append(w.getName()).append('\n');
            for (Component c : composants(x -> x.getName() != null && x.isShowing())) {
                if (SwingUtilities.getWindowAncestor(c) == w || c == w) {
                    String t = texteDe(c);
                    sb.append("  ").append(c.getName()).append(c.isEnabled() ? "" : " (inactif)")
                            .append(t.isEmpty() ? "" : " : " + (t.length() > 160 ? t.substring(t.length() - 160) : t))
                            .append('\n');
                }
            }
        }
        return sb.toString();
    }
}
