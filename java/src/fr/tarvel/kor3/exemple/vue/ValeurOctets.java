package fr.tarvel.kor3.exemple.vue;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;

/** The data object's value shown and typed as text (UTF-8) or as hexadecimal. */
public final class ValeurOctets {

    private ValeurOctets() {
    }

    /** "4B 4F 52"; an empty value gives an empty text. */
    public static String enHexadecimal(byte[] valeur) {
        StringBuilder sb = new StringBuilder(valeur.length * 3);
        for (int i = 0; i < valeur.length; i++) {
            if (i > 0) {
                sb.append(' ');
            }
            sb.append(String.format("%02X", valeur[i] & 0xFF));
        }
        return sb.toString();
    }

    /** The value read as UTF-8, control characters shown as '.', so the terminal stays sane. */
    public static String enTexte(byte[] valeur) {
        String texte = new String(valeur, StandardCharsets.UTF_8);
        StringBuilder sb = new StringBuilder(texte.length());
        texte.codePoints().forEach(c -> {
            if (Character.isISOControl(c)) {
                sb.append('.');
            } else {
                sb.appendCodePoint(c);
            }
        });
        return sb.toString();
    }

    public static byte[] depuisTexte(String texte) {
        return texte.getBytes(StandardCharsets.UTF_8);
    }

    /**
     * Parses hexadecimal digits in pairs, blanks and a leading "0x" allowed
     * ("4b 4f52", "0x4B4F52"). Null when the text is not such a value.
     */
    public static byte[] depuisHexadecimal(String texte) {
        String chiffres = texte.strip();
        if (chiffres.startsWith("0x") || chiffres.startsWith("0X")) {
            chiffres = chiffres.substring(2);
        }
        chiffres = chiffres.replaceAll("[\\s:]", "");
        if (chiffres.length() % 2 != 0) {
            return null;
        }
        ByteArrayOutputStream octets = new ByteArrayOutputStream(chiffres.length() / 2);
        for (int i = 0; i < chiffres.length(); i += 2) {
            int fort = Character.digit(chiffres.charAt(i), 16);
            int faible = Character.digit(chiffres.charAt(i + 1), 16);
            if (fort < 0 || faible < 0) {
                return null;
            }
            octets.write(fort << 4 | faible);
        }
        return octets.toByteArray();
    }

    /**
     * A serial number as the library passes it (16 chars holding bytes 0..255,
     * blank-padded), as text: control characters shown as dots, blanks around
     * it removed. Null for null.
     */
    public static String numeroSerie(char[] numeroSerie) {
        if (numeroSerie == null) {
            return null;
        }
        StringBuilder sb = new StringBuilder(numeroSerie.length);
        for (char c : numeroSerie) {
            sb.append(Character.isISOControl(c) ? '.' : c);
        }
        return sb.toString().strip();
    }
}
