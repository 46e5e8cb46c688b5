package exemple.lecture;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.Console;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A small application of its own on the tsnative library: it reads the card's
 * "KOR_DATA" data object and prints its value. It is compiled against
 * tsnative-api.jar and the PKCS11Exception jar alone:
 *
 * <pre>
 * javac -cp /usr/share/java/tsnative-api.jar:/usr/share/java/pkcs11-exception-substitut.jar \
 *     -d classes exemple/lecture/LectureObjet.java
 * java -cp classes:/usr/share/java/tsnative-api.jar:/usr/share/java/pkcs11-exception-substitut.jar \
 *     exemple.lecture.LectureObjet /usr/lib/softhsm/libsofthsm2.so
 * </pre>
 *
 * <p>The class extends the one the library is bound to and implements
 * {@link HoteTS}, so that the compiler checks it offers every method the
 * library calls back. It asks for the PIN once, masked when a terminal is
 * there, else as one line of its standard input; a PIN the card refuses is
 * not tried again, nor is anything else asked: the operation is given up.
 *
 * <p>Usage: {@code LectureObjet MODULE [LIBRAIRIE]}, LIBRAIRIE being the full
 * path of libtsnative.so when it is not on {@code java.library.path}
 * (Debian's JDK has /usr/lib/jni there). Status 0 and the value printed, or
 * 1 and the code of the failure.
 */
public final class LectureObjet extends TraitementsSpecifiquesImplementation implements HoteTS {

    /** The PIN handed to the library, wiped once the operation has returned. */
    private char[] code;
    private boolean codeDonne;

    public static void main(String[] arguments) {
        if (arguments.length < 1 || arguments.length > 2) {
            System.err.println("Usage : LectureObjet MODULE [LIBRAIRIE]");
            System.exit(2);
        }
        TraitementsSpecifiquesImplementation.chargeLibrairie(arguments.length == 2 ? arguments[1] : null);
        LectureObjet hote = new LectureObjet();
        try {
            hote.connecte(arguments[0]);
            hote.initialiseLibrairie();
            byte[] valeur = hote.lectureObjetDonneesApplicatives();
            System.out.println("KOR_DATA : " + new String(valeur, StandardCharsets.UTF_8));
            System.out.println("KOR_DATA (hexadécimal) : " + hexadecimal(valeur));
        } catch (PKCS11Exception e) {
            String nom = CodesRetour.nom(e.getErrorCode());
            System.out.printf("Échec : 0x%08X %s%n", e.getErrorCode(), nom == null ? "?" : nom);
            System.exit(1);
        } finally {
            hote.effaceCode();
        }
    }

    // ---- What the library calls back ---------------------------------------

    @Override
    public void log(int niveau, String message) {
        System.err.println("[tsnative " + niveau + "] " + message);
    }

    @Override
    public int demandeConnexionLecteur() {
        System.out.println("Aucun lecteur : branchez-en un, puis relancez.");
        return ReponsesTS.REPONSE_ABANDON;
    }

    @Override
    public int demandeInsertionCarte() {
        System.out.println("Aucune carte : insérez-la, puis relancez.");
        return ReponsesTS.REPONSE_ABANDON;
    }

    @Override
    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        return ReponsesTS.CHOIX_JEU_A;
    }

    @Override
    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        // The error comes with the prompt that follows a refused PIN: a message
        // identifier, looked up in MessagesTS (not CodesRetour: the numbers are
        // shared, the meanings are not).
        if (msgErreur != MessagesTS.AUCUN_MESSAGE && msgErreur != MessagesTS.MSG_TS_AUCUNE_ERREUR) {
            System.out.println("Code refusé (" + MessagesTS.nom(msgErreur) + ") : abandon.");
        }
        if (codeDonne || msgSaisie == MessagesTS.MSG_TS_CODE_BLOQUE) {
            return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        }
        codeDonne = true;
        code = litCode("Code porteur de la carte " + new String(numeroSerie).strip() + " : ");
        if (code == null || code.length == 0) {
            return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        }
        // The library copies the array once this method has returned.
        return new Object[] {HoteTS.REPONSE_SUITE, code};
    }

    @Override
    public Object[] demandeRecyclageCodePorteur(long msgDeblocage, long msgNouveauCode, long msgErreur,
            char[] numeroSerie) {
        return new Object[] {ReponsesTS.REPONSE_ABANDON, null, null, null};
    }

    @Override
    public int demandeActionLecteurCarte(int action, char[] numeroSerie) {
        return ReponsesTS.REPONSE_ABANDON;
    }

    @Override
    public void alerteCarteRetrouvee() {
        System.out.println("Carte retrouvée.");
    }

    @Override
    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeurActuelle) {
        return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
    }

    // ---- Helpers -------------------------------------------------------------

    private void effaceCode() {
        if (code != null) {
            Arrays.fill(code, '\0');
        }
    }

    /**
     * The PIN, masked on a terminal, else the first line of the standard input,
     * read into a char[] that never becomes a String; null at the end of the input.
     */
    private static char[] litCode(String invite) {
        Console console = System.console();
        if (console != null) {
            return console.readPassword("%s", invite);
        }
        System.out.print(invite);
        System.out.flush();
        char[] tampon = new char[256];
        int n = 0;
        boolean tropLong = false;
        try {
            Reader entree = new InputStreamReader(System.in, Charset.defaultCharset());
            for (int c = entree.read(); c != -1 && c != '\n'; c = entree.read()) {
                if (c == '\r') {
                    continue;
                }
                if (n == tampon.length) {
                    tropLong = true;
                } else {
                    tampon[n++] = (char) c;
                }
            }
            System.out.println();
            // A code cut to the buffer's length would be another code: none is given.
            return n == 0 || tropLong ? null : Arrays.copyOf(tampon, n);
        } catch (IOException e) {
            return null;
        } finally {
            Arrays.fill(tampon, '\0');
        }
    }

    private static String hexadecimal(byte[] valeur) {
        StringBuilder sb = new StringBuilder();
        for (byte b : valeur) {
            sb.append(String.format("%02X", b & 0xFF));
        }
        return sb.toString();
    }
}
