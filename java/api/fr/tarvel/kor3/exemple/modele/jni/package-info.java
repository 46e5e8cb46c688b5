/**
 * The Java side of the tsnative library, a JNI library that drives a smart
 * card through any PKCS#11 (Cryptoki) module.
 *
 * <p>An application extends {@link fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation},
 * the class the library's ten native methods belong to, and implements
 * {@link fr.tarvel.kor3.exemple.modele.jni.HoteTS}, the methods the library
 * calls back: its log and its prompts. The library never talks to the user
 * itself. {@link fr.tarvel.kor3.exemple.modele.jni.CodesRetour} names the codes
 * a failure carries, {@link fr.tarvel.kor3.exemple.modele.jni.MessagesTS} the
 * message identifiers the prompts receive (the same numbers, other meanings),
 * {@link fr.tarvel.kor3.exemple.modele.jni.ReponsesTS} the prompts' answers
 * and the removal actions; these three are written from the library's own
 * headers when it is built.
 *
 * <p>Compile against tsnative-api.jar and the jar of
 * {@code iaik.pkcs.pkcs11.wrapper.PKCS11Exception} (the IAIK wrapper's, or
 * the stand-in pkcs11-exception-substitut.jar); run with the library on
 * {@code java.library.path} (on Debian, /usr/lib/jni is) or loaded by its
 * full path.
 */
package fr.tarvel.kor3.exemple.modele.jni;
