package fr.tarvel.kor3.exemple.fenetre;

/** Texts of the bundle shown in Swing labels: escaped, line breaks kept. */
final class Html {

    private Html() {
    }

    /** Width past which a label's text wraps, in pixels. */
    static final int LARGEUR = 380;

    /**
     * "a\nb" as an HTML label of two lines that wraps at {@link #LARGEUR}. Any
     * markup in the text (a serial number comes from the card) is shown as typed.
     */
    static String lignes(String texte) {
        StringBuilder sb = new StringBuilder("<html><div style='width:" + LARGEUR + "px'>");
        for (int i = 0; i < texte.length(); i++) {
            char c = texte.charAt(i);
            switch (c) {
                case '<':
                    sb.append("&lt;");
                    break;
                case '>':
                    sb.append("&gt;");
                    break;
                case '&':
                    sb.append("&amp;");
                    break;
                case '\n':
                    sb.append("<br>");
                    break;
                default:
                    sb.append(c);
            }
        }
        return sb.append("</div></html>").toString();
    }
}
