# JNI headers for the Windows cross-build. A Linux JDK's jni.h is
# platform-neutral, but its jni_md.h is Linux's; ours, for Windows, sits in
# cmake/windows and is found first because jni.h includes "jni_md.h" and the
# JDK keeps its own copy in a platform subfolder.
set(TSNATIVE_JDK_INCLUDE "" CACHE PATH "include folder of the JDK whose jni.h is used")
find_path(TSNATIVE_JNI_H_DIR jni.h
  HINTS ${TSNATIVE_JDK_INCLUDE} $ENV{JAVA_HOME}/include
  PATHS /usr/lib/jvm/java-17-openjdk-amd64/include /usr/lib/jvm/default-java/include
  NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH REQUIRED)
if(EXISTS ${TSNATIVE_JNI_H_DIR}/jni_md.h)
  message(FATAL_ERROR "${TSNATIVE_JNI_H_DIR} has its own jni_md.h, which would hide the Windows one")
endif()
set(JNI_INCLUDE_DIRS ${TSNATIVE_JNI_H_DIR} ${CMAKE_CURRENT_LIST_DIR}/windows)
