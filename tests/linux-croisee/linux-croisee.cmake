# Included by tests/CMakeLists.txt on a Linux cross-build (i386, arm64),
# before the test folders: GoogleTest for the target, the target's JVM and
# SoftHSM2. Every program of the tree runs through CMAKE_CROSSCOMPILING_EMULATOR
# when the toolchain names one (qemu-user for arm64), natively otherwise.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 emulateur)
  find_program(TSNATIVE_EMULATEUR ${emulateur})
  if(NOT TSNATIVE_EMULATEUR)
    message(FATAL_ERROR "${emulateur} not found (Debian: qemu-user-static): no test of this tree could run")
  endif()
endif()
if(NOT EXISTS ${TSNATIVE_JAVA_CIBLE})
  message(FATAL_ERROR "${TSNATIVE_JAVA_CIBLE} not found (Debian: openjdk-17-jre-headless:${TSNATIVE_ARCHITECTURE_DEBIAN})")
endif()
# The JVM starts a program (pkcs11-tool) through its spawn helper, a program
# of the target that the kernel cannot run without the emulator (no binfmt
# registration is assumed): under qemu-user it forks itself instead, and the
# child's exec of a machine's program goes to the kernel as it is.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TSNATIVE_OPTIONS_JVM_CIBLE -Djdk.lang.Process.launchMechanism=FORK)
endif()
add_subdirectory(${PROJECT_SOURCE_DIR}/tests/googletest ${CMAKE_BINARY_DIR}/googletest-cible)
# Test lists are read when ctest runs, through the emulator.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# SoftHSM2 of the target. Debian's libsofthsm2 of another architecture cannot
# be installed beside the machine's own (the packages conflict), so the
# package is fetched by apt (apt-get download, no root) and unpacked into the
# tree; its libraries (libssl3 and the like) are multiarch and installed. The
# tokens are made by the machine's own softhsm2-util and pkcs11-tool, with
# the machine's module (TSNATIVE_SOFTHSM_MODULE_OUTILS): both read the same
# files.
set(dossier_softhsm ${CMAKE_BINARY_DIR}/softhsm2-${TSNATIVE_ARCHITECTURE_DEBIAN})
set(module_softhsm ${dossier_softhsm}/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/softhsm/libsofthsm2.so)
if(NOT EXISTS ${module_softhsm})
  file(REMOVE_RECURSE ${dossier_softhsm})
  file(MAKE_DIRECTORY ${dossier_softhsm}/archive)
  execute_process(COMMAND apt-get download -q libsofthsm2:${TSNATIVE_ARCHITECTURE_DEBIAN}
    WORKING_DIRECTORY ${dossier_softhsm}/archive RESULT_VARIABLE statut OUTPUT_QUIET ERROR_VARIABLE erreur)
  file(GLOB archive ${dossier_softhsm}/archive/libsofthsm2_*_${TSNATIVE_ARCHITECTURE_DEBIAN}.deb)
  if(NOT statut EQUAL 0 OR NOT archive)
    message(FATAL_ERROR "apt-get download libsofthsm2:${TSNATIVE_ARCHITECTURE_DEBIAN} failed (the architecture "
      "must be known to apt: dpkg --add-architecture ${TSNATIVE_ARCHITECTURE_DEBIAN}, apt-get update): ${erreur}")
  endif()
  execute_process(COMMAND dpkg-deb -x ${archive} ${dossier_softhsm} COMMAND_ERROR_IS_FATAL ANY)
endif()
set(TSNATIVE_SOFTHSM_MODULE ${module_softhsm} CACHE FILEPATH "SoftHSM2 module of the target" FORCE)
find_file(TSNATIVE_SOFTHSM_MODULE_OUTILS libsofthsm2.so PATHS /usr/lib/softhsm /usr/lib/x86_64-linux-gnu/softhsm
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
