# The plots of a benchmark run, from the data files its report wrote:
#   temps-par-slot.png   time per call against the slots, library and bare,
#                        one panel per procedure
#   cout-par-slot.png    the ratio on SoftHSM2, and the library's own cost per
#                        slot on the test module, against the slots
#   memoire-sessions.png RSS change and sessions open along 100,000 calls
# gnuplot -e "donnees='DIR'; sortie='DIR'; entete='date, machine'" bench/graphiques.gp
# (bench/lance-bench.sh runs it). Each data file starts with two title lines
# ("# method", "# path, module"; the second may be empty).

ligne(f, k) = system(sprintf("sed -n %dp '%s' | cut -c3-", k, f))
titre(f) = ligne(f, 1)."\n".ligne(f, 2)
legende(f) = ligne(f, 2) eq "" ? ligne(f, 1) : ligne(f, 1).", ".ligne(f, 2)
liste(motif) = system("ls ".donnees."/".motif." 2>/dev/null")

set terminal pngcairo size 1800,1500 font "DejaVu Sans,9" noenhanced
set grid
set key top left box opaque
set style data linespoints

# ---- Time per call: one panel per procedure ----
fichiers = liste("temps-*.dat")
n = words(fichiers)
colonnes = 4
lignes = (n + colonnes - 1) / colonnes
set output sortie."/temps-par-slot.png"
set multiplot layout lignes, colonnes title "Time per call against the number of slots, library and bare (".entete.")"
set logscale xy 2
set xlabel "slots listed by the module"
set ylabel "µs per call"
do for [f in fichiers] {
    set title titre(f)
    plot f using 1:2 title "library" pointtype 7 linewidth 2, \
         f using 1:3 title "bare" pointtype 5 dashtype 2 linewidth 2
}
unset multiplot
unset logscale

# ---- The library against the slots: its ratio on SoftHSM2, its own cost per slot on the test module ----
set terminal pngcairo size 1800,1150 font "DejaVu Sans,9" noenhanced
set output sortie."/cout-par-slot.png"
set multiplot layout 1, 2 title "The library against its bare sequence as the slots grow (".entete.")"
set logscale x 2
set xlabel "slots listed by the module"
set key outside below vertical maxcols 1 box font ",8"
set title "SoftHSM2: library / bare (median of the per-round ratios); the target is at most 1.05"
set ylabel "ratio"
fichiers = liste("cout-softhsm-*.dat")
if (words(fichiers) > 0) {
    plot for [f in fichiers] f using 1:4 title legende(f) linewidth 2, 1.05 title "1.05" linecolor "black" dashtype 3
}
# A cost that does not depend on the slots falls with slope -1 here, a cost per
# slot stays flat, a cost that grows faster than the slots climbs.
set title "test module: the library's own cost (library − bare) per slot listed"
set ylabel "ns per slot"
set logscale y 10
fichiers = liste("cout-module-*.dat")
if (words(fichiers) > 0) {
    plot for [f in fichiers] f using 1:($2 > 0 ? $2 : NaN) title legende(f) linewidth 2
}
unset multiplot
unset logscale

# ---- Long use: RSS and sessions along the calls ----
set terminal pngcairo size 1600,1200 font "DejaVu Sans,9" noenhanced
set output sortie."/memoire-sessions.png"
set multiplot layout 2, 2 title "etatConnexionCarte along 100,000 calls: JVM RSS change and sessions open (".entete.")"
set xlabel "calls"
do for [module in "softhsm module"] {
    fichiers = liste("memoire-".module."-*.dat")
    nom = (module eq "softhsm" ? "SoftHSM2" : "test module")
    set title "RSS change from start, ".nom
    set ylabel "KiB"
    set key inside right bottom opaque box
    if (words(fichiers) > 0) {
        plot for [f in fichiers] f using 1:2 title legende(f) linewidth 2 pointsize 0.5
    }
    set title "Sessions open on the card's slot, ".nom
    set ylabel "sessions"
    set key inside right top opaque box
    set yrange [0:4<*]
    set ytics 1
    if (words(fichiers) > 0) {
        plot for [f in fichiers] f using 1:3 title legende(f) linewidth 2 pointsize 0.5
    }
    set autoscale y
    set ytics autofreq
}
unset multiplot
