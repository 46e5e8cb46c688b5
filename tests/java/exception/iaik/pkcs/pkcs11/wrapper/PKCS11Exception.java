package iaik.pkcs.pkcs11.wrapper;

/**
 * Test stand-in for the PKCS#11 wrapper's exception. The library uses only
 * the constructor taking one long, as the published class has it.
 */
public class PKCS11Exception extends Exception {
    private static final long serialVersionUID = 1L;

    private final long errorCode;

    public PKCS11Exception(long errorCode) {
        super("0x" + Long.toHexString(errorCode));
        this.errorCode = errorCode;
    }

    public long getErrorCode() {
        return errorCode;
    }
}
