package fr.tarvel.kor3.exemple.vue;

import java.io.BufferedReader;
import java.io.Console;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.io.UncheckedIOException;

/**
 * The process's terminal. Secrets are read through {@link Console#readPassword},
 * so nothing typed is echoed. Without a console (input or output redirected)
 * ordinary lines still work, but a secret is refused: the host cannot tell
 * whether the input is a terminal that would echo it.
 */
public final class TerminalConsole implements Terminal {

    private final Console console;
    private final BufferedReader entree;
    private final PrintStream sortie;

    public TerminalConsole() {
        this.console = System.console();
        this.entree = console == null ? new BufferedReader(new InputStreamReader(System.in)) : null;
        this.sortie = System.out;
    }

    @Override
    public void affiche(String ligne) {
        if (console != null) {
            console.writer().println(ligne);
            console.flush();
        } else {
            sortie.println(ligne);
            sortie.flush();
        }
    }

    @Override
    public String litLigne(String invite) {
        if (console != null) {
            return console.readLine("%s", invite);
        }
        sortie.print(invite);
        sortie.flush();
        try {
            return entree.readLine();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }

    @Override
    public char[] litSecret(String invite) {
        if (console == null) {
            return null;
        }
        return console.readPassword("%s", invite);
    }

    public boolean saisieMasqueePossible() {
        return console != null;
    }
}
