# The library's codes, message identifiers and prompt answers, read from its
# headers and written out for every other place that names them: the Java
# classes the hosts and the tests use (CodesRetour, MessagesTS, ReponsesTS)
# and a C++ table of names for the tests (noms_codes.inc). Nothing is typed a
# second time: a code added to tsnative_codes.h reaches them all.
#
# Read from src/tsnative_codes.h: "constexpr CK_RV CKR_TS_x = 0x...UL;" and
# "constexpr IdentifiantMessage MSG_TS_x = 0x...UL;"; from
# src/tsnative_contexte.h: "constexpr int REPONSE_x|CHOIX_JEU_x|ACTION_x = n;";
# from the PKCS#11 header: "#define CKR_x (valueUL)".
#
# include() it, then tsnative_tables_codes(DOSSIER): writes the files under
# DOSSIER (java/... and noms_codes.inc) and sets TSNATIVE_TABLES_JAVA to the
# Java sources. As a script (cmake -DDOSSIER=... -DSOURCES=... -DPKCS11_H=...
# -P tables-codes.cmake) it checks that the files in DOSSIER are exactly what
# the headers give, and fails naming the first one that is not (a hand edit, a
# stale build).

set(TSNATIVE_TABLES_PAQUET fr/tarvel/kor3/exemple/modele/jni)

function(_tsnative_lit_entrees fichier motif resultat)
  file(STRINGS ${fichier} lignes REGEX "${motif}")
  set(entrees)
  foreach(ligne IN LISTS lignes)
    string(REGEX MATCH "${motif}" _ "${ligne}")
    list(APPEND entrees "${CMAKE_MATCH_1}=${CMAKE_MATCH_2}")
  endforeach()
  set(${resultat} ${entrees} PARENT_SCOPE)
endfunction()

# "NOM=valeur" entries, value as written (0x80000001UL, 2UL, -1).
function(_tsnative_entrees sources pkcs11_h)
  _tsnative_lit_entrees(${sources}/tsnative_codes.h
    "^constexpr CK_RV (CKR_TS_[A-Z0-9_]+) = (0x[0-9A-Fa-f]+)UL;" ts)
  _tsnative_lit_entrees(${sources}/tsnative_codes.h
    "^constexpr IdentifiantMessage (MSG_TS_[A-Z0-9_]+) = (0x[0-9A-Fa-f]+)UL;" msg)
  # The prompts and arguments that receive each message, after it ("// ...").
  file(STRINGS ${sources}/tsnative_codes.h lignes REGEX "^constexpr IdentifiantMessage MSG_TS_")
  set(invites)
  foreach(ligne IN LISTS lignes)
    string(REGEX MATCH "^constexpr IdentifiantMessage (MSG_TS_[A-Z0-9_]+) = 0x[0-9A-Fa-f]+UL;( *// *(.*))?$" _ "${ligne}")
    list(APPEND invites "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
  endforeach()
  # Three groups there: the value is the third.
  file(STRINGS ${sources}/tsnative_contexte.h lignes REGEX "^constexpr int ((REPONSE|CHOIX_JEU|ACTION)_[A-Z0-9_]+) = (-?[0-9]+);")
  set(rep)
  foreach(ligne IN LISTS lignes)
    string(REGEX MATCH "^constexpr int ((REPONSE|CHOIX_JEU|ACTION)_[A-Z0-9_]+) = (-?[0-9]+);" _ "${ligne}")
    list(APPEND rep "${CMAKE_MATCH_1}=${CMAKE_MATCH_3}")
  endforeach()
  _tsnative_lit_entrees(${pkcs11_h} "^#define (CKR_[A-Z0-9_]+)[ \t]+\\(([0-9A-Fa-fx]+)UL\\)" std)
  if(NOT ts OR NOT msg OR NOT rep OR NOT std)
    message(FATAL_ERROR "tables des codes : en-tetes illisibles (${sources}, ${pkcs11_h})")
  endif()
  set(ENTREES_TS ${ts} PARENT_SCOPE)
  set(ENTREES_MSG ${msg} PARENT_SCOPE)
  set(ENTREES_MSG_INVITES ${invites} PARENT_SCOPE)
  set(ENTREES_REP ${rep} PARENT_SCOPE)
  set(ENTREES_STD ${std} PARENT_SCOPE)
endfunction()

# A value as Java and C++ write it: hexadecimal with 8 digits for codes.
function(_tsnative_hexa valeur resultat)
  if(valeur MATCHES "^0x")
    string(SUBSTRING "${valeur}" 2 -1 chiffres)
    string(TOUPPER "${chiffres}" chiffres)
  else()
    math(EXPR decimal "${valeur}" OUTPUT_FORMAT HEXADECIMAL)
    string(SUBSTRING "${decimal}" 2 -1 chiffres)
    string(TOUPPER "${chiffres}" chiffres)
  endif()
  string(LENGTH "${chiffres}" n)
  while(n LESS 8)
    string(PREPEND chiffres "0")
    math(EXPR n "${n} + 1")
  endwhile()
  set(${resultat} "0x${chiffres}" PARENT_SCOPE)
endfunction()

# The texts of the generated files, in variables TEXTE_<file>.
function(_tsnative_textes)
  set(entete "// Generated from src/tsnative_codes.h, src/tsnative_contexte.h and the PKCS#11 header by\n// cmake/tables-codes.cmake: edit those, not this file.\n")

  # ---- CodesRetour.java ----
  set(constantes "")
  set(table "")
  set(vus)
  foreach(entree IN LISTS ENTREES_STD ENTREES_TS)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entree}")
    set(nom "${CMAKE_MATCH_1}")
    _tsnative_hexa("${CMAKE_MATCH_2}" valeur)
    string(APPEND constantes "    public static final long ${nom} = ${valeur}L;\n")
    # One name per value: the first the headers give (aliases keep theirs as constants).
    list(FIND vus "${valeur}" deja)
    if(deja EQUAL -1)
      list(APPEND vus "${valeur}")
      string(APPEND table "            {${valeur}L, \"${nom}\"},\n")
    endif()
  endforeach()
  set(TEXTE_CodesRetour "${entete}package fr.tarvel.kor3.exemple.modele.jni;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Result codes that reach the host in a PKCS11Exception: the standard PKCS#11
 * return values and the library's own, in the vendor-defined range, as Java
 * reads them (an unsigned 32-bit value widened with zero bits). Codes and
 * message identifiers share numbers, so they live in two separate tables
 * (see {@link MessagesTS}).
 */
public final class CodesRetour {

${constantes}
    private static final Map<Long, String> NOMS;

    static {
        Object[][] table = {
${table}        };
        Map<Long, String> noms = new LinkedHashMap<>();
        for (Object[] ligne : table) {
            noms.put((Long) ligne[0], (String) ligne[1]);
        }
        NOMS = Collections.unmodifiableMap(noms);
    }

    private CodesRetour() {
    }

    /** The code's symbolic name, or null for a value no table knows. */
    public static String nom(long code) {
        return NOMS.get(code);
    }

    /** Every known code, standard ones first, in the headers' order. */
    public static Map<Long, String> tous() {
        return NOMS;
    }
}
" PARENT_SCOPE)

  # ---- MessagesTS.java ----
  set(constantes "")
  set(table "")
  foreach(entree IN LISTS ENTREES_MSG)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entree}")
    _tsnative_hexa("${CMAKE_MATCH_2}" valeur)
    string(APPEND constantes "    public static final long ${CMAKE_MATCH_1} = ${valeur}L;\n")
    set(nom_msg ${CMAKE_MATCH_1})
    set(invites_msg "")
    foreach(i IN LISTS ENTREES_MSG_INVITES)
      if(i MATCHES "^${nom_msg}=(.*)$")
        set(invites_msg "${CMAKE_MATCH_1}")
      endif()
    endforeach()
    string(APPEND table "            {${nom_msg}, \"${nom_msg}\", \"${invites_msg}\"},\n")
  endforeach()
  set(TEXTE_MessagesTS "${entete}package fr.tarvel.kor3.exemple.modele.jni;

import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * Message identifiers that the library passes to the prompts: which prompt and
 * which error text to show. They arrive as longs widened without sign
 * (0x80000001 is 2147483649). They share numbers with the result codes of
 * {@link CodesRetour}, with other meanings. A prompt of the removal procedure
 * may carry 0 where no message was chosen.
 */
public final class MessagesTS {

    /** No message chosen: the host shows its plain PIN prompt. */
    public static final long AUCUN_MESSAGE = 0L;

${constantes}
    private static final Map<Long, String> NOMS;
    private static final Map<Long, String> INVITES;

    static {
        Object[][] table = {
${table}        };
        Map<Long, String> noms = new LinkedHashMap<>();
        Map<Long, String> invites = new LinkedHashMap<>();
        for (Object[] ligne : table) {
            noms.put((Long) ligne[0], (String) ligne[1]);
            invites.put((Long) ligne[0], (String) ligne[2]);
        }
        NOMS = Collections.unmodifiableMap(noms);
        INVITES = Collections.unmodifiableMap(invites);
    }

    private MessagesTS() {
    }

    /**
     * The prompts and arguments that receive the identifier, as
     * \"demandeSaisieCodePorteur msgErreur, demandeRecyclageCodePorteur msgErreur\";
     * empty for one that no prompt receives (the message sets); null for an
     * unknown value.
     */
    public static String invites(long identifiant) {
        return INVITES.get(identifiant);
    }

    /** The identifier's symbolic name, or null for an unknown value. */
    public static String nom(long identifiant) {
        return NOMS.get(identifiant);
    }

    /** Every identifier, in the header's order. */
    public static Map<Long, String> tous() {
        return NOMS;
    }
}
" PARENT_SCOPE)

  # ---- ReponsesTS.java ----
  set(constantes "")
  foreach(entree IN LISTS ENTREES_REP)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entree}")
    string(APPEND constantes "    public static final int ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
  endforeach()
  set(TEXTE_ReponsesTS "${entete}package fr.tarvel.kor3.exemple.modele.jni;

/**
 * The answers the library reads from the prompts (REPONSE_ABANDON: the user
 * gives up, at any prompt; REPONSE_SAISIE_ABANDONNEE: the PIN entry is
 * abandoned; CHOIX_JEU_*: the message-set choice) and the action numbers it
 * passes to the removal prompt (ACTION_*).
 */
public final class ReponsesTS {

${constantes}
    private ReponsesTS() {
    }
}
" PARENT_SCOPE)

  # ---- noms_codes.inc ----
  set(inc "${entete}// NOM_RESULTAT(name, value) for every result code, standard ones first;\n// NOM_MESSAGE(name, value) for every message identifier.\n")
  foreach(entree IN LISTS ENTREES_STD ENTREES_TS)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entree}")
    _tsnative_hexa("${CMAKE_MATCH_2}" valeur)
    string(APPEND inc "NOM_RESULTAT(${CMAKE_MATCH_1}, ${valeur}UL)\n")
  endforeach()
  foreach(entree IN LISTS ENTREES_MSG)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entree}")
    _tsnative_hexa("${CMAKE_MATCH_2}" valeur)
    string(APPEND inc "NOM_MESSAGE(${CMAKE_MATCH_1}, ${valeur}UL)\n")
  endforeach()
  set(TEXTE_noms_codes "${inc}" PARENT_SCOPE)
endfunction()

set(_TSNATIVE_FICHIERS_TABLES
  "java/${TSNATIVE_TABLES_PAQUET}/CodesRetour.java=CodesRetour"
  "java/${TSNATIVE_TABLES_PAQUET}/MessagesTS.java=MessagesTS"
  "java/${TSNATIVE_TABLES_PAQUET}/ReponsesTS.java=ReponsesTS"
  "noms_codes.inc=noms_codes")

function(tsnative_tables_codes dossier)
  _tsnative_entrees(${PROJECT_SOURCE_DIR}/src ${PKCS11_INCLUDE_DIR}/p11-kit/pkcs11.h)
  _tsnative_textes()
  set(sources_java)
  foreach(fichier IN LISTS _TSNATIVE_FICHIERS_TABLES)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${fichier}")
    set(relatif ${CMAKE_MATCH_1})
    set(texte "${TEXTE_${CMAKE_MATCH_2}}")
    # Rewritten only when its text changes, so that nothing is rebuilt for nothing.
    set(chemin ${dossier}/${relatif})
    set(ancien "")
    if(EXISTS ${chemin})
      file(READ ${chemin} ancien)
    endif()
    if(NOT ancien STREQUAL texte)
      file(WRITE ${chemin} "${texte}")
    endif()
    if(relatif MATCHES "\\.java$")
      list(APPEND sources_java ${chemin})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/tsnative_codes.h ${PROJECT_SOURCE_DIR}/src/tsnative_contexte.h)
  set(TSNATIVE_TABLES_JAVA ${sources_java} PARENT_SCOPE)
endfunction()

# Script mode: the check.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED DOSSIER)
  _tsnative_entrees(${SOURCES} ${PKCS11_H})
  _tsnative_textes()
  set(differents 0)
  foreach(fichier IN LISTS _TSNATIVE_FICHIERS_TABLES)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${fichier}")
    set(chemin ${DOSSIER}/${CMAKE_MATCH_1})
    set(texte "${TEXTE_${CMAKE_MATCH_2}}")
    if(NOT EXISTS ${chemin})
      message(SEND_ERROR "absent : ${chemin}")
      math(EXPR differents "${differents} + 1")
      continue()
    endif()
    file(READ ${chemin} contenu)
    if(NOT contenu STREQUAL texte)
      message(SEND_ERROR "${chemin} ne vient pas des en-tetes (modifie a la main, ou construction perimee)")
      math(EXPR differents "${differents} + 1")
    endif()
  endforeach()
  if(differents EQUAL 0)
    list(LENGTH ENTREES_TS nts)
    list(LENGTH ENTREES_MSG nmsg)
    list(LENGTH ENTREES_STD nstd)
    list(LENGTH ENTREES_REP nrep)
    message(STATUS "tables conformes aux en-tetes : ${nts} codes de la librairie, ${nstd} codes PKCS#11, ${nmsg} messages, ${nrep} reponses et actions")
  endif()
endif()
