package lecture;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.HoteTS;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import fr.tarvel.kor3.exemple.modele.jni.ReponsesTS;
import fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;

/**
 * A program written from the README's "JNI contract" section alone, as a Java
 * team would on its first day: logs the holder in with a PIN read once from
 * standard input (a wrong one is given up at once) and prints the card's
 * KOR_DATA value. Usage: LectureDepuisReadme MODULE
 */
public final class LectureDepuisReadme extends TraitementsSpecifiquesImplementation implements HoteTS {
    private final BufferedReader entree = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    private char[] dernierCode;

    public static void main(String[] arguments) {
        System.loadLibrary("tsnative");
        LectureDepuisReadme hote = new LectureDepuisReadme();
        try {
            hote.connecte(arguments[0]);
            hote.initialiseLibrairie();
            try {
                hote.etatConnexionCarte();
            } catch (PKCS11Exception e) {
                // A state, not a failure: not logged in yet.
                System.out.println("État : " + CodesRetour.nom(e.getErrorCode()));
            }
            hote.assistantAuthentification();
            byte[] valeur = hote.lectureObjetDonneesApplicatives();
            System.out.println("KOR_DATA : " + new String(valeur, StandardCharsets.ISO_8859_1));
        } catch (PKCS11Exception e) {
            System.out.printf("Échec : 0x%08X %s%n", e.getErrorCode(), CodesRetour.nom(e.getErrorCode()));
            System.exit(1);
        } finally {
            hote.efface();
        }
    }

    private void efface() {
        if (dernierCode != null) Arrays.fill(dernierCode, '\0');
        dernierCode = null;
    }

    /** One line of standard input as a char[] (never a String: it is a code), or null at its end. */
    private char[] litCode() {
        char[] tampon = new char[64];
        int n = 0;
        try {
            for (int c = entree.read(); c != -1 && c != '\n'; c = entree.read()) {
                if (n == tampon.length) {
                    char[] plus = Arrays.copyOf(tampon, 2 * n);
                    Arrays.fill(tampon, '\0');
                    tampon = plus;
                }
                tampon[n++] = (char) c;
            }
        } catch (IOException e) {
            Arrays.fill(tampon, '\0');
            return null;
        }
        char[] code = Arrays.copyOf(tampon, n);
        Arrays.fill(tampon, '\0');
        return code;
    }

    @Override
    public void log(int niveau, String message) {
        System.out.println("[" + niveau + "] " + message);
    }

    @Override
    public int demandeConnexionLecteur() {
        return ReponsesTS.REPONSE_ABANDON;
    }

    @Override
    public int demandeInsertionCarte() {
        return ReponsesTS.REPONSE_ABANDON;
    }

    @Override
    public int demandeChoixNbEssaisPossiblesAvantBlocageCodePorteur() {
        return ReponsesTS.CHOIX_JEU_B;
    }

    @Override
    public Object[] demandeSaisieCodePorteur(long msgSaisie, long msgErreur, char[] numeroSerie) {
        // The array handed over last time is read by the library after the
        // method returned: wiped now, at the next prompt.
        efface();
        if (msgErreur != 0 && msgErreur != MessagesTS.MSG_TS_AUCUNE_ERREUR) {
            System.out.println("Code refusé (" + MessagesTS.nom(msgErreur) + ") : abandon.");
            return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        }
        System.out.println(MessagesTS.nom(msgSaisie) + ", carte " + new String(numeroSerie).trim());
        dernierCode = litCode();
        if (dernierCode == null) return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
        return new Object[] {HoteTS.REPONSE_SUITE, dernierCode};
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
    }

    @Override
    public Object[] demandeModificationObjetDonneesApplicatives(byte[] valeurActuelle) {
        return new Object[] {ReponsesTS.REPONSE_ABANDON, null};
    }
}
