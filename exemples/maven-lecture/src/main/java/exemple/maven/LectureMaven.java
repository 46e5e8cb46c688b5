package exemple.maven;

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
 * An application built with Maven against the installed tsnative package
 * (fr.tarvel.kor3:tsnative-api): it logs the card holder in with the PIN,
 * typed once, then reads the card's "KOR_DATA" data object and prints it.
 *
 * <p>Usage: {@code LectureMaven MODULE}. The library is found by its name
 * ({@code System.loadLibrary("tsnative")}: Debian's JDK has /usr/lib/jni on
 * its library path). Status 0 with the value, or 1 with the failure's code.
 */
public final class LectureMaven extends TraitementsSpecifiquesImplementation implements HoteTS {

    /** The PIN handed to the library, wiped once each operation has returned. */
    private char[] code;
    private boolean codeDonne;

    public static void main(String[] arguments) {
        if (arguments.length != 1) {
            System.err.println("Usage : LectureMaven MODULE");
            System.exit(2);
        }
        TraitementsSpecifiquesImplementation.chargeLibrairie(null);
        LectureMaven hote = new LectureMaven();
        try {
            hote.connecte(arguments[0]);
            hote.initialiseLibrairie();
            hote.etatSaisieCodePorteur();
            System.out.println("Porteur authentifié.");
            byte[] valeur = hote.lectureObjetDonneesApplicatives();
            System.out.println("KOR_DATA : " + new String(valeur, StandardCharsets.UTF_8));
        } catch (PKCS11Exception e) {
            String nom = CodesRetour.nom(e.getErrorCode());
            System.out.printf("Échec : 0x%08X %s%n", e.getErrorCode(), nom == null ? "?" : nom);
            System.exit(1);
        } finally {
            hote.effaceCode();
        }
    }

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
        if (msgErreur != MessagesTS.AUCUN_MESSAGE && msgErreur != MessagesTS.MSG_TS_AUCUNE_ERREUR) {
            System.out.println("Code refusé (" + MessagesTS.nom(msgErreur) + ") : abandon.");
        }
        // One try: a refused PIN is not typed again, a locked one not at all.
        if (codeDonne || msgSaisie == MessagesTS.MSG_TS_CODE_BLOQUE) {
            return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        }
        codeDonne = true;
        code = litCode("Code porteur de la carte " + new String(numeroSerie).strip() + " : ");
        if (code == null || code.length == 0) {
            return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        }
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
}
