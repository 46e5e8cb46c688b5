package fr.tarvel.kor3.banc;

import java.io.IOException;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The report of a run: the figures every JVM of the run wrote (Resultats),
 * printed as Markdown tables, the sizes side by side, and written as the data
 * files of the plots (bench/graphiques.gp). Nothing is timed here.
 *   -Dbanc.resultats=DIR   the runs' files (*.tsv, read in name order)
 *   -Dbanc.graphiques=DIR  where the plots' data files go
 *   -Dbanc.controleur=CSV  the controller benchmark's figures (Google Benchmark), if any
 *   -Dbanc.rapide=true     a short run (the texts say so)
 */
final class Rapport {
    private Rapport() {}

    /** One row of a method table: a procedure's figures at one size. */
    record Ligne(String methode, String cas, String module, int taille, long slots, double lib, double libDisp,
            double nu, double nuDisp, double ratio, double ratioQ1, double ratioQ3, double ecart, double ecartQ1,
            double ecartQ3, int n, String appels, boolean exception) {
        static Ligne de(String[] c) {
            return new Ligne(c[1], c[2], c[3], Integer.parseInt(c[4]), Long.parseLong(c[5]), d(c[6]), d(c[7]),
                    d(c[8]), d(c[9]), d(c[10]), d(c[11]), d(c[12]), d(c[13]), d(c[14]), d(c[15]),
                    Integer.parseInt(c[16]), c[17], c.length > 18 && Boolean.parseBoolean(c[18]));
        }

        String cle() {
            return methode + "\u0000" + cas + "\u0000" + module;
        }

        String taillesTexte() {
            String unite = module.equals("SoftHSM2") ? "token" : "reader";
            return taille + " " + unite + (taille > 1 ? "s" : "");
        }

        String ratioQuartiles() {
            return Stat.ratio(ratio) + " [" + Stat.ratio(ratioQ1) + "–" + Stat.ratio(ratioQ3) + "]";
        }
    }

    /** A Markdown table's opening: its title, what it measures, its header row and its alignment row. */
    static void ouvreTableau(String titre, String explication, String colonnes, String alignement) {
        System.out.println("### " + titre);
        System.out.println();
        System.out.println(explication);
        System.out.println();
        System.out.println(colonnes);
        System.out.println(alignement);
    }

    static double d(String texte) {
        return Double.parseDouble(texte);
    }

    /** The rows of one kind, grouped by procedure in the order first met, sizes ascending in each group. */
    static Map<String, List<Ligne>> groupes(List<String[]> enregistrements, String type) {
        Map<String, List<Ligne>> g = new LinkedHashMap<>();
        for (String[] e : enregistrements) {
            if (!e[0].equals(type)) continue;
            Ligne l = Ligne.de(e);
            g.computeIfAbsent(l.cle(), k -> new ArrayList<>()).add(l);
        }
        g.values().forEach(v -> v.sort(Comparator.comparingInt(Ligne::taille)));
        return g;
    }

    static void lance() throws IOException {
        Path dossier = Path.of(Config.chemin("banc.resultats"));
        Path graphiques = Path.of(Config.chemin("banc.graphiques"));
        boolean rapide = Boolean.getBoolean("banc.rapide");
        Files.createDirectories(graphiques);
        List<String[]> e = Resultats.lis(dossier);
        Map<String, List<Ligne>> methodes = groupes(e, "methode");

        tableMethodes(methodes, rapide);
        tableCoutParSlot(methodes);
        ecritDonneesTemps(methodes, graphiques);
        tableFermetures(groupes(e, "fermeture"));
        tablePieces(e, methodes);
        tableLonguesRuns(e);
        tableMemoire(e, graphiques);
        String csv = System.getProperty("banc.controleur", "");
        if (!csv.isEmpty() && Files.exists(Path.of(csv))) {
            TableControleur.imprime(Path.of(csv), rapide, graphiques, methodes.size() + 1);
        }
    }

    private static void tableMethodes(Map<String, List<Ligne>> methodes, boolean rapide) {
        ouvreTableau("Each native method beside its bare Cryptoki sequence, by size (µs per call)",
                "Library: the native method called from Java, prompts answered at once. Bare: the same "
                + "Cryptoki calls from C, called from the same JVM through one JNI call. Median of "
                + (rapide ? 3 : 15) + " rounds (± half the interquartile range); ratio: median of the per-round "
                + "ratios [quartiles]. The sessions the bare sequences leave open are closed every 16 calls, "
                + "untimed; the library's are left to the library. Size: the initialised tokens of SoftHSM2 (it "
                + "lists one slot more, a spare token), or the test module's readers, each holding a card (the "
                + "removals pull the last one listed).",
                "| Method | Path measured | Module | Size | Slots | Library | ± | Bare | ± | Ratio [quartiles] "
                + "| Calls/round | Cryptoki calls (checked on the spy) |",
                "|---|---|---|---:|---:|---:|---:|---:|---:|---|---:|---|");
        for (List<Ligne> g : methodes.values()) {
            for (Ligne l : g) {
                System.out.printf("| %s | %s | %s | %s | %d | %s | %s | %s | %s | %s | %d | %s |%n", l.methode(),
                        l.cas(), l.module(), l.taillesTexte(), l.slots(), Stat.us(l.lib()),
                        Stat.pourcent(l.libDisp()), Stat.us(l.nu()), Stat.pourcent(l.nuDisp()), l.ratioQuartiles(),
                        l.n(), l.appels());
            }
        }
        System.out.println();
    }

    /**
     * The library's own cost (median of the per-round differences) divided by
     * the slots, and what each slot added since the size before: a cost that
     * grows with the slots shows as a growing second figure.
     */
    private static void tableCoutParSlot(Map<String, List<Ligne>> methodes) {
        ouvreTableau("The library's own cost as the slots grow",
                "Library − bare: the median of the per-round differences [quartiles], µs (per slot: plotted in "
                + "cout-par-slot.png). Per slot: that "
                + "difference divided by the slots listed. Per added slot: how much the difference grew from the "
                + "size before, divided by the slots added; a library cost that grows with the slots shows there.",
                "| Method | Path measured | Module | Size | Slots | Library − bare µs [quartiles] "
                + "| Per slot, ns | Per added slot, ns |",
                "|---|---|---|---:|---:|---|---:|---:|");
        for (List<Ligne> g : methodes.values()) {
            Ligne avant = null;
            for (Ligne l : g) {
                String ajoute = avant == null || l.slots() == avant.slots() ? "–"
                        : String.format("%.1f", (l.ecart() - avant.ecart()) / (l.slots() - avant.slots()));
                System.out.printf("| %s | %s | %s | %s | %d | %s [%s–%s] | %.1f | %s |%n", l.methode(), l.cas(),
                        l.module(), l.taillesTexte(), l.slots(), Stat.us(l.ecart()), Stat.us(l.ecartQ1()),
                        Stat.us(l.ecartQ3()), l.ecart() / l.slots(), ajoute);
                avant = l;
            }
        }
        System.out.println();
        // Highest ratio of each size on SoftHSM2, beside the target of 1.05: the
        // methods that return normally, those that end in a PKCS11Exception, and
        // connecte (a module already bound, bound again) apart.
        Map<Integer, Ligne[]> pires = new LinkedHashMap<>();
        for (List<Ligne> g : methodes.values()) {
            for (Ligne l : g) {
                if (!l.module().equals("SoftHSM2")) continue;
                int k = l.methode().equals("connecte") ? 2 : l.exception() ? 1 : 0;
                Ligne[] p = pires.computeIfAbsent(l.taille(), t -> new Ligne[3]);
                if (p[k] == null || l.ratio() > p[k].ratio()) p[k] = l;
            }
        }
        List<Integer> tailles = new ArrayList<>(pires.keySet());
        tailles.sort(null);
        if (!tailles.isEmpty()) {
            System.out.println("| SoftHSM2 | Highest ratio, normal return | Highest ratio, ending in a PKCS11Exception "
                    + "| connecte (bound again) |");
            System.out.println("|---:|---|---|---|");
        }
        for (int t : tailles) {
            Ligne[] p = pires.get(t);
            System.out.printf("| %s | %s | %s | %s |%n", p[0] != null ? p[0].taillesTexte() : t, pire(p[0]),
                    pire(p[1]), pire(p[2]));
        }
        System.out.println();
    }

    private static String pire(Ligne l) {
        if (l == null) return "–";
        return Stat.ratio(l.ratio()) + " (" + l.methode() + (l.cas().isEmpty() ? "" : ", " + l.cas()) + ")";
    }

    private static String nomFichier(String texte) {
        return texte.equals("SoftHSM2") ? "softhsm" : "module";
    }

    /** One file a procedure: its times at each size, and its own cost per slot. */
    private static void ecritDonneesTemps(Map<String, List<Ligne>> methodes, Path graphiques) throws IOException {
        int i = 0;
        for (List<Ligne> g : methodes.values()) {
            Ligne p = g.get(0);
            // Two title lines: the method, then the path and the module.
            String titre = p.methode() + "\n# " + (p.cas().isEmpty() ? "" : p.cas() + ", ") + p.module();
            i++;
            try (PrintWriter w = ecrivain(graphiques.resolve(String.format("temps-%02d.dat", i)))) {
                w.println("# " + titre);
                w.println("# slots library_us bare_us library_dispersion_percent bare_dispersion_percent");
                for (Ligne l : g) {
                    w.printf("%d %s %s %s %s%n", l.slots(), l.lib() / 1000, l.nu() / 1000, l.libDisp(), l.nuDisp());
                }
            }
            try (PrintWriter w = ecrivain(graphiques.resolve(
                    String.format("cout-%s-%02d.dat", nomFichier(p.module()), i)))) {
                w.println("# " + titre);
                w.println("# slots own_cost_per_slot_ns own_cost_us ratio");
                for (Ligne l : g) {
                    w.printf("%d %s %s %s%n", l.slots(), l.ecart() / l.slots(), l.ecart() / 1000, l.ratio());
                }
            }
        }
    }

    private static PrintWriter ecrivain(Path f) throws IOException {
        return new PrintWriter(Files.newBufferedWriter(f, StandardCharsets.UTF_8));
    }

    private static void tableFermetures(Map<String, List<Ligne>> fermetures) {
        if (fermetures.isEmpty()) return;
        ouvreTableau("The session registry's closing calls, bare (µs per call)",
                "The bare state query with the calls the registry appends, beside the bare query alone.",
                "| Bare sequence | Module | Size | With the calls | ± | Without | ± | Ratio [quartiles] "
                + "| Calls/round |",
                "|---|---|---:|---:|---:|---:|---:|---|---:|");
        for (List<Ligne> g : fermetures.values()) {
            for (Ligne l : g) {
                System.out.printf("| %s %s | %s | %s | %s | %s | %s | %s | %s | %d |%n", l.methode(), l.cas(),
                        l.module(), l.taillesTexte(), Stat.us(l.lib()), Stat.pourcent(l.libDisp()), Stat.us(l.nu()),
                        Stat.pourcent(l.nuDisp()), l.ratioQuartiles(), l.n());
            }
        }
        System.out.println();
    }

    private static void tablePieces(List<String[]> e, Map<String, List<Ligne>> methodes) {
        List<String[]> pieces = e.stream().filter(c -> c[0].equals("piece")).toList();
        if (pieces.isEmpty()) return;
        ouvreTableau("Pieces of the library's cost, timed alone (µs per call)",
                "Nothing JNI-related is cached, by design: every throw and every prompt looks its class "
                + "and method up again.",
                "| Piece | Median | ± |",
                "|---|---:|---:|");
        for (String[] p : pieces) {
            System.out.printf("| %s | %s | %s |%n", p[1], Stat.us(d(p[2])), Stat.pourcent(d(p[3])));
        }
        // The exception path at the smallest size: the state query not logged in
        // beside its bare sequence, and beside the bare sequence ending with the
        // library's throw.
        Ligne public_ = premiere(methodes, "etatConnexionCarte", "not logged in: PKCS11Exception 0x80000008",
                "SoftHSM2");
        Ligne leve = premiere(methodes, "etatConnexionCarte", "not logged in; bare + the library's throw", "SoftHSM2");
        if (public_ != null && leve != null) {
            System.out.println();
            System.out.printf("etatConnexionCarte not logged in (%s): library − bare %s µs; library − (bare + the "
                    + "library's throw) %s µs. The exception, made from native code in the course of the call, "
                    + "costs the difference, %s µs.%n", public_.taillesTexte(), Stat.us(public_.ecart()),
                    Stat.us(leve.ecart()), Stat.us(public_.ecart() - leve.ecart()));
        }
        System.out.println();
    }

    private static Ligne premiere(Map<String, List<Ligne>> methodes, String methode, String cas, String module) {
        List<Ligne> g = methodes.get(methode + "\u0000" + cas + "\u0000" + module);
        return g == null || g.isEmpty() ? null : g.get(0);
    }

    private static void tableLonguesRuns(List<String[]> e) {
        List<String[]> runs = e.stream().filter(c -> c[0].equals("longue")).toList();
        if (runs.isEmpty()) return;
        ouvreTableau("etatConnexionCarte, logged in, over long runs (SoftHSM2, 1 token)",
                "From one login, N calls of each in 20 chunks a side, alternating; what the library "
                + "accumulates over its calls grows along the run, so the first and last tenths are shown apart. "
                + "The bare sequence's sessions are closed every 16 calls, untimed.",
                "| Calls | Library µs/call | Bare µs/call | Ratio of totals | Chunk ratios [quartiles] "
                + "| First tenth: ratio | Last tenth: library µs/call | Last tenth: ratio |",
                "|---:|---:|---:|---:|---|---:|---:|---:|");
        for (String[] r : runs) {
            System.out.printf("| %,d | %s | %s | %s | %s [%s–%s] | %s | %s | %s |%n", Long.parseLong(r[1]),
                    Stat.us(d(r[2])), Stat.us(d(r[3])), Stat.ratio(d(r[4])), Stat.ratio(d(r[5])),
                    Stat.ratio(d(r[6])), Stat.ratio(d(r[7])), Stat.ratio(d(r[8])), Stat.us(d(r[9])),
                    Stat.ratio(d(r[10])));
        }
        System.out.println();
    }

    /** The long-use table (at 0, 1,000, 10,000 and 100,000 calls) and every sample, for the plot. */
    private static void tableMemoire(List<String[]> e, Path graphiques) throws IOException {
        List<String[]> m = e.stream().filter(c -> c[0].equals("memoire")).toList();
        if (m.isEmpty()) return;
        ouvreTableau("Long use: etatConnexionCarte over 100,000 calls",
                "One JVM per row group, with a fixed pre-touched heap (RSS moves with native memory "
                + "only). Sessions: open in the module on the card's slot, and the most ever open at once (on "
                + "SoftHSM2, which counts no sessions, every handle is asked at each sample, and the most is the "
                + "most seen at a sample). The test module's call journal is cleared every 100 calls. The bare "
                + "query (its sessions closed every 16 calls) shows what the JVM and the module take without the "
                + "library.",
                "| Module | Size | State | Calls | JVM VmRSS (KiB) | RSS change from start (KiB) "
                + "| Sessions open on the slot | Most ever open | µs/call in the stretch |",
                "|---|---:|---|---:|---:|---:|---:|---:|---:|");
        Set<Long> paliers = Set.of(0L, 1000L, 10_000L, 100_000L);
        Map<String, List<String[]>> series = new LinkedHashMap<>();
        for (String[] r : m) {
            String module = r[1];
            int taille = Integer.parseInt(r[2]);
            String unite = module.equals("SoftHSM2") ? "token" : "reader";
            String tailleTexte = taille + " " + unite + (taille > 1 ? "s" : "");
            series.computeIfAbsent(module + "\u0000" + tailleTexte + "\u0000" + r[3], k -> new ArrayList<>()).add(r);
            long appels = Long.parseLong(r[4]);
            if (!paliers.contains(appels)) continue;
            double us = d(r[9]);
            System.out.printf("| %s | %s | %s | %,d | %,d | %+,d | %s | %s | %s |%n", module, tailleTexte, r[3],
                    appels, Long.parseLong(r[5]), Long.parseLong(r[6]), r[7], r[8],
                    Double.isNaN(us) ? "" : Stat.us(us));
        }
        System.out.println();
        int i = 0;
        for (Map.Entry<String, List<String[]>> s : series.entrySet()) {
            String[] nom = s.getKey().split("\u0000");
            i++;
            try (PrintWriter w = ecrivain(graphiques.resolve(
                    String.format("memoire-%s-%02d.dat", nomFichier(nom[0]), i)))) {
                w.println("# " + nom[1] + ", " + nom[2]);
                w.println("# ");
                w.println("# calls rss_change_kib sessions_open");
                for (String[] r : s.getValue()) w.printf("%s %s %s%n", r[4], r[6], r[7]);
            }
        }
    }
}
