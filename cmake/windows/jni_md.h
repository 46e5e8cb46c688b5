/* Machine-dependent JNI types and linkage for Windows (x86_64 and i686),
 * as the JNI standard fixes them for that platform. */
#ifndef TSNATIVE_WINDOWS_JNI_MD_H
#define TSNATIVE_WINDOWS_JNI_MD_H

#ifndef _WIN32
#error "this jni_md.h is for Windows targets only"
#endif

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
/* Native methods and the JNI function table use stdcall; on x86_64 there is
 * a single convention and the keyword is ignored. */
#define JNICALL __stdcall

/* jint is 32 bits and jlong 64 bits on both architectures (long is 32 bits
 * on Windows, so neither is spelled with long). */
typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
