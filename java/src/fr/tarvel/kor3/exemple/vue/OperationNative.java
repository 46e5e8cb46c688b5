package fr.tarvel.kor3.exemple.vue;

import iaik.pkcs.pkcs11.wrapper.PKCS11Exception;

/** A native method of the library, for a host to run and clean up after. */
@FunctionalInterface
public interface OperationNative<T> {
    T execute() throws PKCS11Exception;
}
