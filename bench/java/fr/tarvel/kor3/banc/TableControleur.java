package fr.tarvel.kor3.banc;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

/**
 * The controller benchmark's figures (Google Benchmark's CSV output) as the
 * report prints them. Benchmarks are named "procedure/side" or, measured at
 * several sizes, "procedure/slots/side", the side being "controller", "bare"
 * or "bare_registry"; a full run keeps the medians of its repetitions.
 */
final class TableControleur {
    private TableControleur() {}

    /** One benchmark: its time (ns) and, on the controller side, its allocations per call. */
    record Mesure(double ns, double allocations, double liberations) {}

    /** A procedure (and size): its sides. */
    static final class Procedure {
        final String nom;
        final int slots;  // 0: not measured by size
        final Map<String, Mesure> cotes = new HashMap<>();

        Procedure(String nom, int slots) {
            this.nom = nom;
            this.slots = slots;
        }

        double ns(String cote) {
            Mesure m = cotes.get(cote);
            return m == null ? Double.NaN : m.ns();
        }
    }

    /** Splits one CSV line, fields in double quotes possibly holding commas. */
    static List<String> champs(String ligne) {
        List<String> c = new ArrayList<>();
        StringBuilder courant = new StringBuilder();
        boolean guillemets = false;
        for (int i = 0; i < ligne.length(); i++) {
            char x = ligne.charAt(i);
            if (x == '"') {
                guillemets = !guillemets;
            } else if (x == ',' && !guillemets) {
                c.add(courant.toString());
                courant.setLength(0);
            } else {
                courant.append(x);
            }
        }
        c.add(courant.toString());
        return c;
    }

    static double enNs(double valeur, String unite) {
        return switch (unite) {
            case "us" -> valeur * 1e3;
            case "ms" -> valeur * 1e6;
            case "s" -> valeur * 1e9;
            default -> valeur;
        };
    }

    /** The procedures of the CSV, in the order first met. */
    static Map<String, Procedure> lis(Path csv, boolean rapide) throws IOException {
        Map<String, Procedure> procedures = new LinkedHashMap<>();
        Map<String, Integer> colonne = null;
        String suffixe = rapide ? "" : "_median";
        for (String ligne : Files.readAllLines(csv, StandardCharsets.UTF_8)) {
            List<String> c = champs(ligne);
            if (colonne == null) {
                if (!c.isEmpty() && c.get(0).equals("name")) {
                    colonne = new HashMap<>();
                    for (int i = 0; i < c.size(); i++) colonne.put(c.get(i), i);
                }
                continue;
            }
            String nom = c.get(colonne.get("name"));
            if (!nom.endsWith(suffixe)) continue;
            nom = nom.substring(0, nom.length() - suffixe.length());
            int barre = nom.lastIndexOf('/');
            if (barre < 0) continue;
            String cote = nom.substring(barre + 1);
            String cle = nom.substring(0, barre);
            int slots = slotsDe(cle);
            String procedure = slots > 0 ? cle.substring(0, cle.lastIndexOf('/')) : cle;
            double ns = enNs(Double.parseDouble(c.get(colonne.get("real_time"))), c.get(colonne.get("time_unit")));
            Procedure p = procedures.computeIfAbsent(cle, k -> new Procedure(procedure, slots));
            p.cotes.put(cote, new Mesure(ns, nombre(c, colonne, "allocs"), nombre(c, colonne, "frees")));
        }
        return procedures;
    }

    /** The size of a "procedure/slots" key, or 0. */
    private static int slotsDe(String cle) {
        int avant = cle.lastIndexOf('/');
        return avant >= 0 && cle.substring(avant + 1).matches("[0-9]+") ? Integer.parseInt(cle.substring(avant + 1))
                : 0;
    }

    private static double nombre(List<String> c, Map<String, Integer> colonne, String nom) {
        Integer i = colonne.get(nom);
        if (i == null || i >= c.size() || c.get(i).isEmpty()) return Double.NaN;
        return Double.parseDouble(c.get(i));
    }

    /**
     * Prints the controller's tables and writes the plots' data of the
     * procedures measured by size, numbered from `panneau` on.
     */
    static void imprime(Path csv, boolean rapide, Path graphiques, int panneau) throws IOException {
        Map<String, Procedure> procedures = lis(csv, rapide);
        Rapport.ouvreTableau("The card controller alone (Google Benchmark, test module, prompts answered by plain "
                + "functions)",
                "Controller: the operation as a native method runs it (preparation, flow, end of operation), "
                + "prompts answered by plain functions. Bare: the same Cryptoki calls. Allocations and releases: "
                + "through the library's heap seam, prompt answers included (the Java bridge allocates the texts "
                + "it converts). " + (rapide ? "One short run per benchmark." : "Median of 3 repetitions.")
                + " Bare + registry: the bare sequence followed by the closing calls the session registry makes "
                + "after it.",
                "| Procedure | Controller ns | Bare ns | Ratio | Bare + registry ns | Allocations/call "
                + "| Releases/call |",
                "|---|---:|---:|---:|---:|---:|---:|");
        for (Procedure p : procedures.values()) {
            if (p.slots != 0) continue;
            Mesure c = p.cotes.get("controller");
            double tr = p.ns("bare_registry");
            System.out.printf("| %s | %.0f | %.0f | %.2f | %s | %s | %s |%n", p.nom, p.ns("controller"),
                    p.ns("bare"), p.ns("controller") / p.ns("bare"), Double.isNaN(tr) ? "–" : String.format("%.0f", tr),
                    compte(c == null ? Double.NaN : c.allocations()), compte(c == null ? Double.NaN : c.liberations()));
        }
        System.out.println();

        Map<String, List<Procedure>> parTaille = new LinkedHashMap<>();
        for (Procedure p : procedures.values()) {
            if (p.slots != 0) parTaille.computeIfAbsent(p.nom, k -> new ArrayList<>()).add(p);
        }
        if (parTaille.isEmpty()) return;
        Rapport.ouvreTableau("The controller as the slots grow (Google Benchmark, test module)",
                "The same runner and bare sequences with more readers, each holding a card. Controller − "
                + "bare is the library's own cost; per added slot: how much it grew from the size before, divided "
                + "by the slots added (flat: a fixed cost per slot; growing: a cost that grows faster than the "
                + "slots). A slot list grown in place (realloc) counts as an allocation that replaces its block, "
                + "with no release of its own.",
                "| Procedure | Slots | Controller ns | Bare ns | Ratio | Controller − bare ns "
                + "| Per slot, ns | Per added slot, ns | Allocations/call | Releases/call |",
                "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|");
        for (List<Procedure> g : parTaille.values()) {
            g.sort((a, b) -> Integer.compare(a.slots, b.slots));
            Procedure avant = null;
            for (Procedure p : g) {
                double ecart = p.ns("controller") - p.ns("bare");
                String ajoute = avant == null ? "–" : String.format("%.1f",
                        (ecart - (avant.ns("controller") - avant.ns("bare"))) / (p.slots - avant.slots));
                Mesure c = p.cotes.get("controller");
                System.out.printf("| %s | %d | %.0f | %.0f | %.2f | %.0f | %.1f | %s | %s | %s |%n", p.nom, p.slots,
                        p.ns("controller"), p.ns("bare"), p.ns("controller") / p.ns("bare"), ecart, ecart / p.slots,
                        ajoute, compte(c == null ? Double.NaN : c.allocations()),
                        compte(c == null ? Double.NaN : c.liberations()));
                avant = p;
            }
        }
        System.out.println();
        for (List<Procedure> g : parTaille.values()) {
            String titre = g.get(0).nom + "\n# controller alone, test module";
            try (PrintWriter w = ecrivain(graphiques.resolve(String.format("temps-%02d.dat", panneau)))) {
                w.println("# " + titre);
                w.println("# slots controller_us bare_us");
                for (Procedure p : g) w.printf("%d %s %s 0 0%n", p.slots, p.ns("controller") / 1000, p.ns("bare") / 1000);
            }
            try (PrintWriter w = ecrivain(graphiques.resolve(String.format("cout-module-%02d.dat", panneau)))) {
                w.println("# " + titre);
                w.println("# slots own_cost_per_slot_ns own_cost_us ratio");
                for (Procedure p : g) {
                    double ecart = p.ns("controller") - p.ns("bare");
                    w.printf("%d %s %s %s%n", p.slots, ecart / p.slots, ecart / 1000,
                            p.ns("controller") / p.ns("bare"));
                }
            }
            panneau++;
        }
    }

    private static String compte(double n) {
        return Double.isNaN(n) ? "–" : String.format("%.2f", n);
    }

    private static PrintWriter ecrivain(Path f) throws IOException {
        return new PrintWriter(Files.newBufferedWriter(f, StandardCharsets.UTF_8));
    }
}
