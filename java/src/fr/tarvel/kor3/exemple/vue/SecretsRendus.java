package fr.tarvel.kor3.exemple.vue;

import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;

/**
 * The codes a host handed to the library, kept to be wiped once the library
 * has copied them: the library reads an array only after the prompt method
 * has returned it, so a host wipes it at the library's next call and once
 * the native method has returned. Used by one thread at a time, that of the
 * native call.
 */
public final class SecretsRendus {

    private final List<char[]> secrets = new ArrayList<>();

    /** Keeps an array just handed to the library (null: nothing to keep). */
    public void garde(char[] secret) {
        if (secret != null) {
            secrets.add(secret);
        }
    }

    /** Overwrites every array kept so far, and forgets them. */
    public void efface() {
        for (char[] secret : secrets) {
            Arrays.fill(secret, '\0');
        }
        secrets.clear();
    }

    /** Runs a native operation, then wipes every array handed to the library during it. */
    public <T> T pendant(OperationNative<T> operation) throws PKCS11Exception {
        try {
            return operation.execute();
        } finally {
            efface();
        }
    }
}
