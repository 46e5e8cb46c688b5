package fr.tarvel.kor3.test.jni;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import fr.tarvel.kor3.exemple.modele.jni.CodesRetour;
import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.io.IOException;
import java.io.Reader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Objects;
import java.util.Properties;

/**
 * The test bed: paths handed over by CTest as system properties, loading of
 * the library under test, the assertion every test uses, and the names of
 * codes and messages for the lines the tests print.
 */
final class Banc {
    private Banc() {}

    static String chemin(String propriete) {
        return Objects.requireNonNull(System.getProperty(propriete), "propriete systeme " + propriete + " absente");
    }

    /** A properties file named by a system property (codes are kept off command lines). */
    static Properties proprietes(String propriete) {
        Properties p = new Properties();
        try (Reader lecteur = Files.newBufferedReader(Path.of(chemin(propriete)), StandardCharsets.UTF_8)) {
            p.load(lecteur);
        } catch (IOException e) {
            throw new IllegalStateException("fichier de " + propriete + " illisible", e);
        }
        return p;
    }

    /** libtsnative.so, loaded once for the JVM. */
    static void chargeBibliotheque() {
        System.load(chemin("tsnative.bibliotheque"));
    }

    @FunctionalInterface
    interface Operation {
        void lance() throws PKCS11Exception;
    }

    /** The operation throws a PKCS11Exception whose code reads {@code attendu}. */
    static void echoueAvec(long attendu, Operation operation) {
        PKCS11Exception e = assertThrows(PKCS11Exception.class, operation::lance);
        assertEquals(attendu, e.getErrorCode(), "code de l'exception");
    }

    /** A result's name as the library's headers give it, or its value when no table knows it. */
    static String nomResultat(long code) {
        String nom = CodesRetour.nom(code);
        return nom != null ? nom : String.format("0x%X", code);
    }

    /** A message identifier's name, "0" for none chosen, or its value when no table knows it. */
    static String nomMessage(long identifiant) {
        if (identifiant == MessagesTS.AUCUN_MESSAGE) return "0";
        String nom = MessagesTS.nom(identifiant);
        return nom != null ? nom : String.format("0x%X", identifiant);
    }
}
