package fr.tarvel.kor3.exemple.vue;

import java.util.function.Supplier;

/**
 * Something the terminal can do for the user while the library waits on a
 * reader or card prompt (in the simulated-readers mode: pull the card, unplug
 * the reader...). The effect answers a line that reports what was done.
 */
public record ActionMaterielle(String libelle, Supplier<String> effet) {
}
