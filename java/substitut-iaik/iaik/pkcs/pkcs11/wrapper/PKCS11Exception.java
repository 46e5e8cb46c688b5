package iaik.pkcs.pkcs11.wrapper;

/**
 * STAND-IN for the exception class of the IAIK PKCS#11 wrapper, which cannot be
 * installed on this build machine. It has only what the native library and the
 * host use: the constructor taking the CK_RV as a long, and {@link #getErrorCode()}.
 * A team that has the real wrapper puts its jar on the class path instead of
 * this one (pkcs11-exception-substitut.jar) and changes nothing else.
 */
public class PKCS11Exception extends Exception {

    private static final long serialVersionUID = 1L;

    private final long errorCode;

    public PKCS11Exception(long errorCode) {
        super(String.format("0x%08X", errorCode));
        this.errorCode = errorCode;
    }

    /** The PKCS#11 return value, widened without sign (0x80000001 reads 2147483649). */
    public long getErrorCode() {
        return errorCode;
    }
}
