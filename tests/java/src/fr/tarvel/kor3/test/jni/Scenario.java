package fr.tarvel.kor3.test.jni;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Collectors;

/**
 * The script a test host follows: answers queued per prompt method, and a
 * record of every call the library made on the host (its arguments as Java
 * received them) and of every log line.
 *
 * <p>A prompt with no answer left is recorded as unexpected and answers -1,
 * the user giving up, so that the flow ends.
 */
public final class Scenario {

    /** One call of a prompt method, with its arguments. */
    public record Appel(String methode, long[] messages, char[] numeroSerie, int action, byte[] valeur) {
        /** The serial number as a string of its 16 chars, or null when none was passed. */
        public String serie() {
            return numeroSerie == null ? null : new String(numeroSerie);
        }
    }

    /** One log line. */
    public record Ligne(int niveau, String texte) {}

    /** An answer to one prompt: runs when the prompt is called, may act on the module first. */
    @FunctionalInterface
    public interface Reponse {
        Object donne(Appel appel);
    }

    private final Map<String, Deque<Reponse>> reponses = new HashMap<>();
    public final List<Appel> appels = new ArrayList<>();
    public final List<Ligne> journal = new ArrayList<>();
    public final List<String> inattendus = new ArrayList<>();

    public Scenario repond(String methode, Reponse... suite) {
        Deque<Reponse> file = reponses.computeIfAbsent(methode, m -> new ArrayDeque<>());
        for (Reponse r : suite) file.add(r);
        return this;
    }

    /** Forgets the answers left and everything recorded. */
    public void efface() {
        reponses.clear();
        appels.clear();
        journal.clear();
        inattendus.clear();
    }

    Object appelle(Appel appel, Object parDefaut) {
        appels.add(appel);
        Deque<Reponse> file = reponses.get(appel.methode());
        if (file == null || file.isEmpty()) {
            inattendus.add(appel.methode());
            return parDefaut;
        }
        return file.poll().donne(appel);
    }

    void log(int niveau, String texte) {
        journal.add(new Ligne(niveau, texte));
    }

    /** The calls of one prompt method, in order. */
    public List<Appel> appelsDe(String methode) {
        return appels.stream().filter(a -> a.methode().equals(methode)).collect(Collectors.toList());
    }

    /** The names of the prompt methods called, in order. */
    public List<String> methodesAppelees() {
        return appels.stream().map(Appel::methode).collect(Collectors.toList());
    }

    /** Answers left unused, per method. */
    public Map<String, Integer> reponsesRestantes() {
        Map<String, Integer> restantes = new HashMap<>();
        reponses.forEach((m, f) -> {
            if (!f.isEmpty()) restantes.put(m, f.size());
        });
        return restantes;
    }

    // ---- Answers ----

    public static Reponse entier(int valeur) {
        return appel -> valeur;
    }

    /** A PIN prompt answer; a null PIN leaves element 1 null. */
    public static Reponse code(int valeur, String code) {
        return appel -> new Object[] {valeur, code == null ? null : code.toCharArray()};
    }

    public static Reponse code(String code) {
        return code(0, code);
    }

    public static Reponse recyclage(int valeur, String deblocage, String nouveau, String confirmation) {
        return appel -> new Object[] {valeur, chars(deblocage), chars(nouveau), chars(confirmation)};
    }

    public static Reponse valeur(int valeur, byte[] nouvelle) {
        return appel -> new Object[] {valeur, nouvelle};
    }

    /** Exactly this object, whatever its type: for answers of the wrong shape. */
    public static Reponse brut(Object reponse) {
        return appel -> reponse;
    }

    public static Reponse leve(RuntimeException exception) {
        return appel -> {
            throw exception;
        };
    }

    /** Acts first (on the module, typically), then answers. */
    public static Reponse apres(Runnable effet, Reponse reponse) {
        return appel -> {
            effet.run();
            return reponse.donne(appel);
        };
    }

    private static char[] chars(String texte) {
        return texte == null ? null : texte.toCharArray();
    }
}
