# JNI for a Linux cross-build (i386, arm64). The JDK's jni.h and Linux
# jni_md.h are the same for every Linux processor (jlong follows _LP64), so
# the build machine's JDK gives them, as it gives javac; the jars it makes run
# in any JVM. What differs is the JVM that loads the library: the target's
# own HotSpot, Debian's openjdk-17-jre-headless:<arch> installed beside the
# amd64 one (multiarch), always called by its full path, so that the
# machine's default java stays the amd64 one.
if(NOT TSNATIVE_ARCHITECTURE_DEBIAN)
  message(FATAL_ERROR "cross-build for Linux without TSNATIVE_ARCHITECTURE_DEBIAN (cmake/toolchain-linux-*.cmake)")
endif()
if(NOT DEFINED ENV{JAVA_HOME} AND NOT JAVA_HOME)
  find_program(TSNATIVE_JAVAC javac REQUIRED)
  get_filename_component(_javac_reel "${TSNATIVE_JAVAC}" REALPATH)
  get_filename_component(JAVA_HOME "${_javac_reel}/../.." ABSOLUTE)
elseif(NOT JAVA_HOME)
  set(JAVA_HOME $ENV{JAVA_HOME})
endif()
find_path(TSNATIVE_JNI_H_DIR jni.h HINTS ${JAVA_HOME}/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
if(NOT EXISTS ${TSNATIVE_JNI_H_DIR}/linux/jni_md.h)
  message(FATAL_ERROR "${TSNATIVE_JNI_H_DIR}/linux/jni_md.h not found: a Linux JDK is needed")
endif()
set(JNI_INCLUDE_DIRS ${TSNATIVE_JNI_H_DIR} ${TSNATIVE_JNI_H_DIR}/linux)
set(TSNATIVE_JAVA_CIBLE /usr/lib/jvm/java-17-openjdk-${TSNATIVE_ARCHITECTURE_DEBIAN}/bin/java CACHE FILEPATH
  "The target's JVM, which runs the JVM tests (Debian: openjdk-17-jre-headless:${TSNATIVE_ARCHITECTURE_DEBIAN})")
