# Documentation installed with the library, and the Debian package.
#
# The package is made by CPack from this tree's own install rules: the version
# comes from project(VERSION) alone, the file list is the install rules, and
# it builds in any build tree, with no second description of the build (a
# debian/ folder for debhelper would repeat the version in debian/changelog and
# the file list in *.install). What debhelper would add by itself is done
# here: hardening flags (scripts/paquets.sh passes dpkg-buildflags), stripping,
# the shared-library dependencies (dpkg-shlibdeps), the compressed changelog,
# copyright file and manual page.
#   cmake --build <tree> --target package   ->  <tree>/tsnative_<version>_<arch>.deb
include(UseJava)

# The project's own maintainers' identity (that of its commits); a team that
# publishes the package sets its real address here.
set(TSNATIVE_MAINTENEUR "Equipe tsnative <maintainers@users.noreply.c-seed-deb72560.example>" CACHE STRING
  "Maintainer of the Debian package (name <address>)")
set(source_paquets ${PROJECT_SOURCE_DIR}/empaquetage)
set(doc_paquets ${CMAKE_BINARY_DIR}/empaquetage)

# Table of the result codes: written by the host's own classes, so it carries
# their names and texts.
add_jar(tsnative_table_codes
  SOURCES ${source_paquets}/fr/tarvel/kor3/exemple/paquets/TableContrat.java
  INCLUDE_JARS tsnative_hote tsnative_api tsnative_pkcs11_exception
  OUTPUT_NAME tsnative-table-codes)
get_target_property(jar_table tsnative_table_codes JAR_FILE)
get_target_property(jar_hote_doc tsnative_hote JAR_FILE)
get_target_property(jar_api_doc tsnative_api JAR_FILE)
get_target_property(jar_exception_doc tsnative_pkcs11_exception JAR_FILE)
# The same program writes the contract's sections into the manual page.
configure_file(${source_paquets}/tsnative-demo.1.in ${doc_paquets}/tsnative-demo.1.modele @ONLY)
add_custom_command(OUTPUT ${doc_paquets}/contrat-jni.md ${doc_paquets}/tsnative-demo.1
  COMMAND ${Java_JAVA_EXECUTABLE} -cp ${jar_table}:${jar_hote_doc}:${jar_api_doc}:${jar_exception_doc}
    fr.tarvel.kor3.exemple.paquets.TableContrat ${PROJECT_VERSION} ${doc_paquets}/contrat-jni.md
    ${doc_paquets}/tsnative-demo.1.modele ${doc_paquets}/tsnative-demo.1
  DEPENDS tsnative_table_codes tsnative_hote tsnative_api tsnative_pkcs11_exception ${jar_table} ${jar_hote_doc}
    ${jar_api_doc} ${doc_paquets}/tsnative-demo.1.modele
  COMMENT "Table des codes de resultat, des messages et des reponses")

# Changelog and manual page, compressed as Debian wants them (gzip -n: no
# name or time inside, the same bytes at each build). The changelog's date is
# SOURCE_DATE_EPOCH's when set (scripts/paquets.sh sets the last commit's).
string(TIMESTAMP TSNATIVE_DATE_PAQUET "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${source_paquets}/changelog.in ${doc_paquets}/changelog @ONLY)
foreach(fichier changelog tsnative-demo.1)
  add_custom_command(OUTPUT ${doc_paquets}/${fichier}.gz
    COMMAND gzip -9nc ${doc_paquets}/${fichier} > ${doc_paquets}/${fichier}.gz
    DEPENDS ${doc_paquets}/${fichier})
endforeach()
add_custom_target(tsnative_documentation ALL
  DEPENDS ${doc_paquets}/contrat-jni.md ${doc_paquets}/changelog.gz ${doc_paquets}/tsnative-demo.1.gz)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${doc_paquets}/contrat-jni.md ${source_paquets}/copyright
  ${doc_paquets}/changelog.gz
  DESTINATION ${TSNATIVE_DOSSIER_DOC} COMPONENT tsnative)
install(FILES ${doc_paquets}/tsnative-demo.1.gz DESTINATION share/man/man1 COMPONENT tsnative)

# Maven and Gradle: the API jar and the PKCS11Exception stand-in in Debian's
# Maven repository, laid out as maven-repo-helper lays out a library's:
# groupId/artifactId/<version>/ and groupId/artifactId/debian/, each with its
# POM and a link to the jar of /usr/share/java; the dependencies between
# them at version "debian", the one a Debian build resolves.
#   mvn -o -s /etc/maven/settings-debian.xml ... against
#   fr.tarvel.kor3:tsnative-api:debian
set(TSNATIVE_GROUPE_MAVEN fr/tarvel/kor3)
function(installe_maven artefact)
  foreach(VERSION_POM ${PROJECT_VERSION} debian)
    set(dossier ${CMAKE_BINARY_DIR}/maven-repo/${TSNATIVE_GROUPE_MAVEN}/${artefact}/${VERSION_POM})
    configure_file(${source_paquets}/maven/${artefact}.pom.in ${dossier}/${artefact}-${VERSION_POM}.pom @ONLY)
    # From share/maven-repo/fr/tarvel/kor3/ARTEFACT/VERSION up to share/.
    file(CREATE_LINK ../../../../../../java/${artefact}.jar ${dossier}/${artefact}-${VERSION_POM}.jar SYMBOLIC)
    install(FILES ${dossier}/${artefact}-${VERSION_POM}.pom ${dossier}/${artefact}-${VERSION_POM}.jar
      DESTINATION share/maven-repo/${TSNATIVE_GROUPE_MAVEN}/${artefact}/${VERSION_POM} COMPONENT tsnative)
  endforeach()
endfunction()
installe_maven(tsnative-api)
installe_maven(pkcs11-exception-substitut)
install(FILES ${source_paquets}/lintian-overrides DESTINATION share/lintian/overrides
  RENAME tsnative COMPONENT tsnative)

# The Debian package: component tsnative only, under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tsnative)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Only what the install rules put in component tsnative: this tree's install
# of that one component, under /usr.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};tsnative;tsnative;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross-build's package is of its target (CPack would take the machine's).
if(CMAKE_CROSSCOMPILING AND TSNATIVE_ARCHITECTURE_DEBIAN)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${TSNATIVE_ARCHITECTURE_DEBIAN})
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TSNATIVE_MAINTENEUR}")
set(CPACK_DEBIAN_PACKAGE_SECTION java)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# libc from dpkg-shlibdeps; a Java runtime of at least 17 (the jars' level)
# for the launcher and for any application that loads the library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "default-jre-headless (>= 2:1.17) | java17-runtime-headless")
# What the demonstration drives: SoftHSM2 by default, a real reader through
# OpenSC's module and pcscd. The library itself needs none of them.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "softhsm2, opensc, pcscd")
# Java's graphical part, for the demonstration in a window (--fenetre): the
# runtime depended on above may be headless.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "openjdk-17-jre")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "JNI library driving smart cards through PKCS#11 modules
tsnative is the native library that a Java application loads through JNI
to drive a smart card through any PKCS#11 (Cryptoki) module: holder login
with PIN prompts that follow the card's retry counters, PIN unblocking,
re-authentication after the card or its reader was pulled out, and the
card's KOR_DATA data object. It never talks to the user itself: every
prompt is a call back into the Java object.
.
This package holds:
 - the library, /usr/lib/jni/libtsnative.so;
 - the Java API an application compiles against, tsnative-api.jar (the
   class the library is bound to, the interface of its prompts, the
   tables of codes, messages and answers), and a stand-in for the IAIK
   wrapper's PKCS11Exception, in /usr/share/java and, with their POM
   files, in /usr/share/maven-repo for Maven and Gradle;
 - the API's Javadoc and the table of result codes;
 - the reference Java hosts, for a terminal and for a window (Swing);
 - tsnative-demo, a demonstration that drives SoftHSM2 (a token of its
   own, made on first use) or, through OpenSC and pcscd, a real reader.
The programmable test module behind the demonstration's simulated
readers is not packaged: it comes with the sources.")
include(CPack)
