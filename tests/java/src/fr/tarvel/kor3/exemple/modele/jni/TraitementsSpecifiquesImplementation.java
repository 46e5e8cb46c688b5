package fr.tarvel.kor3.exemple.modele.jni;

import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;

/**
 * The library's host class as the tests see it: the ten native methods and
 * nothing else. The library looks every prompt method and {@code log} up on
 * the class of the object whose native method runs, so each test host is a
 * subclass that adds exactly the methods it means to offer.
 */
public class TraitementsSpecifiquesImplementation {
    public native void connecte(String cheminModule) throws PKCS11Exception;

    public native void initialiseLibrairie() throws PKCS11Exception;

    public native void etatConnexionCarte() throws PKCS11Exception;

    public native void assistantAuthentification() throws PKCS11Exception;

    public native void etatSaisieCodePorteur() throws PKCS11Exception;

    public native void recyclageCodePorteur() throws PKCS11Exception;

    public native void authentificationApresRetraitCarte() throws PKCS11Exception;

    public native void authentificationApresRetraitLecteur() throws PKCS11Exception;

    public native byte[] lectureObjetDonneesApplicatives() throws PKCS11Exception;

    public native byte[] modificationObjetDonneesApplicatives() throws PKCS11Exception;
}
