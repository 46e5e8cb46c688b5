package fr.tarvel.kor3.exemple;

import fr.tarvel.kor3.exemple.vue.Terminal;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.List;

/** A terminal that types prepared lines and secrets and keeps everything shown. */
class TerminalScripte implements Terminal {

    private final Deque<String> lignes = new ArrayDeque<>();
    private final Deque<String> secrets = new ArrayDeque<>();
    final List<String> affichage = new ArrayList<>();

    TerminalScripte lignes(String... a) {
        lignes.addAll(List.of(a));
        return this;
    }

    TerminalScripte secrets(String... a) {
        secrets.addAll(List.of(a));
        return this;
    }

    String ecran() {
        return String.join("\n", affichage);
    }

    @Override
    public void affiche(String ligne) {
        affichage.add(ligne);
    }

    @Override
    public String litLigne(String invite) {
        affichage.add(invite);
        String ligne = lignes.poll();
        if (ligne != null) {
            affichage.add(ligne); // a terminal echoes ordinary lines
        }
        return ligne;
    }

    @Override
    public char[] litSecret(String invite) {
        affichage.add(invite);
        String secret = secrets.poll();
        return secret == null ? null : secret.toCharArray();
    }
}
