package fr.tarvel.kor3.banc;

import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;

/**
 * The bare Cryptoki sequences (libtsnative_banc.so): each native makes the
 * calls the library's procedure makes, in the same order, straight on the
 * module, with the answers a prompt would give already at hand. Return values
 * are the CK_RV the sequence ends with, widened as the library widens codes.
 */
final class Nu {
    private Nu() {}

    /** Binds the module for the sequences below and initialises it (0x191 accepted). */
    static native long lie(String cheminModule);

    /** The answers of the prompts: PIN, unblocking code, new data-object value. Copied natively. */
    static native void reponses(char[] codePorteur, char[] codeDeblocage, byte[] nouvelleValeur);

    /** Wipes the codes held natively. */
    static native void oublie();

    // ---- Timed: one procedure each ----
    static native long etatConnexion();

    /** The state query, then the closing calls the library's session registry makes after it. */
    static native long etatConnexionFermeture();

    /** The state query, then C_CloseSession of the session the previous one left, only. */
    static native long etatConnexionFermetureSimple();

    /** The state query, its result then thrown through the library's bridge (the native method's end). */
    static native void etatConnexionLeve() throws PKCS11Exception;

    static native long assistant();

    static native long saisieCode();

    static native long recyclage();

    static native long lecture();

    static native long modification();

    /** The modification, its result then thrown through the library's bridge. */
    static native void modificationLeve() throws PKCS11Exception;

    static native long apresRetrait(boolean lecteur, int carte, long slot);

    static native long connecte(String cheminModule);

    static native long initialise();

    static native long premierDemarrage(String cheminModule);

    /** Clock readings (System.nanoTime's clock) of the last premierDemarrage: start, bound, initialised, logged in. */
    static native long[] segments();

    // ---- Untimed: the state a procedure starts from ----

    /** Closes the sessions the bare state query and assistant left open; how many. */
    static native long fermeOuvertes();

    /** C_CloseAllSessions on the first card: nobody logged in. */
    static native long fermeSessions();

    /** Every session closed, then one kept open and logged in as the holder. */
    static native long gardien();

    /** How many slots the module lists (C_GetSlotList with tokenPresent FALSE). */
    static native long slots();

    /**
     * Sessions open on the first card's slot, for a module that does not count
     * them (SoftHSM2 reports CK_UNAVAILABLE_INFORMATION): a probe session is
     * opened, every lower handle asked with C_GetSessionInfo, the probe closed.
     * Meant for modules that hand out handles in increasing order.
     */
    static native long sessionsSondees();

    // ---- Spy module ----
    static native long espionCible(String cheminEspion, String cheminReel);

    static native void espionEfface();

    static native String[] espionJournal();

    // ---- Pieces of the library's cost, apart ----

    /** An empty native call: the Java-to-native transition alone. */
    static native long rien();

    /** FindClass of PKCS11Exception alone. */
    static native long chercheClasse();

    /** FindClass and GetMethodID of its constructor. */
    static native long chercheConstructeur();

    /** FindClass, GetMethodID and NewObject: the exception made, not thrown. */
    static native long construit(long code);

    /** The library's own throw of a PKCS11Exception (its Java bridge). */
    static native void leve(long code) throws PKCS11Exception;

    /** GetObjectClass and GetMethodID of the PIN prompt on the host, alone. */
    static native long chercheMethode(Object hote);

    /** One PIN prompt through the library's Java bridge, the text released. */
    static native long inviteCode(Object hote);

    /** One modification prompt through the library's Java bridge, the new value released. */
    static native long inviteModification(Object hote);

    /** One log line as connecte writes it, through the library's Java bridge. */
    static native long ligneJournal(Object hote);
}
