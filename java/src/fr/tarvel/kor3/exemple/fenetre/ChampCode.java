package fr.tarvel.kor3.exemple.fenetre;

import java.util.Arrays;
import javax.swing.JPasswordField;
import javax.swing.text.GapContent;
import javax.swing.text.PlainDocument;

/**
 * A masked field for a PIN or an unblocking code. What is typed lives in one
 * character buffer that this field overwrites with zeros when it is read or
 * cleared, and whenever the buffer is replaced by a larger one. Never call
 * getText() on it: that would copy the code into a String nobody can wipe.
 */
public final class ChampCode extends JPasswordField {

    private static final long serialVersionUID = 1L;

    /** Dots, as a holder expects of a code field. */
    public static final char CARACTERE_MASQUE = '\u2022';

    /** Room for any code without the buffer growing (it grows all the same, and is wiped). */
    private static final int CAPACITE_INITIALE = 64;

    private final ContenuEffacable contenu;

    public ChampCode(int colonnes) {
        this(new ContenuEffacable());
        setColumns(colonnes);
    }

    private ChampCode(ContenuEffacable contenu) {
        super(new PlainDocument(contenu), null, 0);
        this.contenu = contenu;
        setEchoChar(CARACTERE_MASQUE);
        // Enter fires an ActionEvent whose command, when none is set, is the
        // field's text: a String of the code, which nothing could wipe.
        setActionCommand("");
    }

    /** True when nothing is typed. */
    public boolean estVide() {
        return getDocument().getLength() == 0;
    }

    /**
     * The code typed, in a new array the caller owns and wipes; the field is
     * left empty and wiped. Read straight from the buffer: getPassword() goes
     * through a copy of its own, never wiped, whenever the caret was moved back
     * into the code before typing.
     */
    public char[] litEtEfface() {
        char[] code = contenu.copie(getDocument().getLength());
        efface();
        return code;
    }

    /**
     * True when the other field holds the same code as this one: compared
     * through two copies straight from the buffers, wiped at once.
     */
    public boolean memeCodeQue(ChampCode autre) {
        char[] ceCode = contenu.copie(getDocument().getLength());
        char[] autreCode = autre.contenu.copie(autre.getDocument().getLength());
        try {
            return Arrays.equals(ceCode, autreCode);
        } finally {
            Arrays.fill(ceCode, '\0');
            Arrays.fill(autreCode, '\0');
        }
    }

    /** Empties the field and overwrites its buffer. */
    public void efface() {
        setText("");
        contenu.efface();
    }

    /** The document's buffer, overwritten on request and each time it is replaced. */
    private static final class ContenuEffacable extends GapContent {

        private static final long serialVersionUID = 1L;

        ContenuEffacable() {
            super(CAPACITE_INITIALE);
        }

        /** The first {@code longueur} characters, in a new array: those before the gap, then those after it. */
        char[] copie(int longueur) {
            char[] tampon = (char[]) getArray();
            char[] copie = new char[longueur];
            int avantTrou = Math.min(longueur, getGapStart());
            System.arraycopy(tampon, 0, copie, 0, avantTrou);
            System.arraycopy(tampon, getGapEnd(), copie, avantTrou, longueur - avantTrou);
            return copie;
        }

        /** Once the document is empty, every character it held lies in the gap. */
        void efface() {
            Arrays.fill((char[]) getArray(), getGapStart(), getGapEnd(), '\0');
        }

        @Override
        protected void shiftEnd(int nouvelleTaille) {
            char[] ancien = (char[]) getArray();
            super.shiftEnd(nouvelleTaille);
            if (getArray() != ancien) {
                Arrays.fill(ancien, '\0');
            }
        }
    }
}
