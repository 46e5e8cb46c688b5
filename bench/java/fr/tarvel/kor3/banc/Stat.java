package fr.tarvel.kor3.banc;

import java.util.Arrays;

/** Medians, quartiles and the way figures are printed. */
final class Stat {
    private Stat() {}

    static double quantile(double[] valeurs, double q) {
        double[] v = valeurs.clone();
        Arrays.sort(v);
        if (v.length == 0) return Double.NaN;
        double position = q * (v.length - 1);
        int i = (int) Math.floor(position);
        int j = Math.min(i + 1, v.length - 1);
        return v[i] + (v[j] - v[i]) * (position - i);
    }

    static double mediane(double[] v) {
        return quantile(v, 0.5);
    }

    /** Half the interquartile range, relative to the median, in percent. */
    static double dispersion(double[] v) {
        double m = mediane(v);
        return m == 0 ? 0 : 50.0 * (quantile(v, 0.75) - quantile(v, 0.25)) / m;
    }

    /** A duration given in ns, printed in µs with three significant digits or so. */
    static String us(double ns) {
        double us = ns / 1000.0;
        if (Double.isNaN(us)) return "n/a";
        double a = Math.abs(us);
        if (a < 1) return String.format("%.3f", us);
        if (a < 10) return String.format("%.2f", us);
        if (a < 1000) return String.format("%.1f", us);
        return String.format("%.0f", us);
    }

    static String ratio(double r) {
        return Double.isNaN(r) ? "n/a" : String.format("%.3f", r);
    }

    static String pourcent(double p) {
        return String.format("±%.1f%%", p);
    }

    /** Median ratio with its quartiles: "1.012 [1.004–1.020]". */
    static String ratioQuartiles(double[] ratios) {
        return ratio(mediane(ratios)) + " [" + ratio(quantile(ratios, 0.25)) + "–" + ratio(quantile(ratios, 0.75))
                + "]";
    }
}
