# The help of tsnative-demo and the options of its manual page, from one table
# (java/tsnative-demo.options, whose header gives its form):
#   tsnative_aide_demo(TABLE)
# sets, in the caller's scope,
#   TSNATIVE_AIDE_DEMO        shell code printing the help in the launcher's
#                             language ($langue: en, else French), leaving out
#                             the modes not installed (present MODE) and
#                             naming them with the reason
#   TSNATIVE_MAN_OPTIONS      the man page's OPTIONS entries (roff)
#   TSNATIVE_MAN_ENVIRONNEMENT  its ENVIRONNEMENT entries
#   TSNATIVE_MAN_MODES        the sentence on the modes the package lacks
# Nothing is typed twice: an option added to the table is in both.

# A text as one single-quoted shell word.
function(_aide_mot_shell texte sortie)
  string(REPLACE "'" "'\\''" texte "${texte}")
  set(${sortie} "'${texte}'" PARENT_SCOPE)
endfunction()

# A line of text for roff: no line may start with a control character, and a
# backslash is roff's escape.
function(_aide_ligne_roff texte sortie)
  string(REPLACE "\\" "\\e" texte "${texte}")
  if(texte MATCHES "^[.']")
    set(texte "\\&${texte}")
  endif()
  set(${sortie} "${texte}" PARENT_SCOPE)
endfunction()

# An option's name for roff: each "-" as "\-", the ASCII minus of a command line.
function(_aide_option_roff texte sortie)
  string(REPLACE "-" "\\-" texte "${texte}")
  set(${sortie} "${texte}" PARENT_SCOPE)
endfunction()

function(tsnative_aide_demo table)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  file(STRINGS ${table} lignes ENCODING UTF-8)
  # Entries in order; each one's fields in variables named after its number.
  set(n 0)
  foreach(ligne IN LISTS lignes)
    if(ligne MATCHES "^#" OR ligne STREQUAL "")
      continue()
    endif()
    if(ligne MATCHES "^(option|defaut|variable)( (.*))?$")
      math(EXPR n "${n} + 1")
      set(e${n}_sorte ${CMAKE_MATCH_1})
      set(e${n}_mode "")
      set(e${n}_fr "")
      set(e${n}_en "")
      set(e${n}_man "")
      string(REPLACE " " ";" champs "${CMAKE_MATCH_3}")
      list(LENGTH champs nbChamps)
      set(e${n}_nom "")
      set(e${n}_arg_fr "")
      set(e${n}_arg_en "")
      if(nbChamps GREATER 0)
        list(GET champs 0 e${n}_nom)
      endif()
      if(nbChamps EQUAL 3)
        list(GET champs 1 e${n}_arg_fr)
        list(GET champs 2 e${n}_arg_en)
      elseif(NOT nbChamps EQUAL 1 AND NOT e${n}_sorte STREQUAL defaut)
        message(FATAL_ERROR "${table}: « ${ligne} » : un nom, et l'argument en français et en anglais")
      endif()
    elseif(ligne MATCHES "^(mode|fr|en|man) (.*)$")
      if(n EQUAL 0)
        message(FATAL_ERROR "${table}: « ${ligne} » avant toute entrée")
      endif()
      if(CMAKE_MATCH_1 STREQUAL mode)
        if(NOT CMAKE_MATCH_2 MATCHES "^(simulation|carte-virtuelle)$")
          message(FATAL_ERROR "${table}: mode inconnu : ${CMAKE_MATCH_2}")
        endif()
        set(e${n}_mode ${CMAKE_MATCH_2})
      else()
        # A list of lines; ";" would split one.
        string(REPLACE ";" "\\;" texte "${CMAKE_MATCH_2}")
        list(APPEND e${n}_${CMAKE_MATCH_1} "${texte}")
      endif()
    else()
      message(FATAL_ERROR "${table}: ligne incomprise : « ${ligne} »")
    endif()
  endforeach()

  foreach(partie options_fr options_en variables_fr variables_en)
    set(shell_${partie} "")
  endforeach()
  set(man_options "")
  set(man_environnement "")
  set(modes_absents "")
  foreach(section options variables)
    foreach(i RANGE 1 ${n})
      set(sorte ${e${i}_sorte})
      if(section STREQUAL options AND sorte STREQUAL variable)
        continue()
      elseif(section STREQUAL variables AND NOT sorte STREQUAL variable)
        continue()
      endif()
      if(NOT e${i}_fr OR NOT e${i}_en)
        message(FATAL_ERROR "${table}: ${e${i}_nom} : il faut ses lignes fr et en")
      endif()
      # The labels of the help's left column.
      set(nom ${e${i}_nom})
      string(REPLACE "," ", " nom "${nom}")
      if(sorte STREQUAL defaut)
        set(etiquette_fr "(aucune)")
        set(etiquette_en "(none)")
        set(largeur 20)
      elseif(sorte STREQUAL option)
        string(STRIP "${nom} ${e${i}_arg_fr}" etiquette_fr)
        string(STRIP "${nom} ${e${i}_arg_en}" etiquette_en)
        set(largeur 20)
      else()
        set(etiquette_fr "${nom}")
        set(etiquette_en "${nom}")
        set(largeur 30)
      endif()
      foreach(langue fr en)
        set(code "")
        set(premiere TRUE)
        foreach(texte IN LISTS e${i}_${langue})
          if(premiere)
            set(gauche "${etiquette_${langue}}")
            string(LENGTH "${gauche}" longueur)
            if(longueur GREATER_EQUAL largeur)
              message(FATAL_ERROR "${table}: ${gauche} : trop long pour la colonne (${largeur})")
            endif()
            math(EXPR manque "${largeur} - ${longueur}")
            string(REPEAT " " ${manque} blancs)
            set(ligneAide "  ${gauche}${blancs}${texte}")
            set(premiere FALSE)
          else()
            string(REPEAT " " ${largeur} blancs)
            set(ligneAide "  ${blancs}${texte}")
          endif()
          _aide_mot_shell("${ligneAide}" mot)
          string(APPEND code "      ligne ${mot}\n")
        endforeach()
        if(e${i}_mode)
          set(code "    if present ${e${i}_mode}; then\n${code}    fi\n")
        else()
          string(REGEX REPLACE "(^|\n)      " "\\1    " code "${code}")
        endif()
        string(APPEND shell_${section}_${langue} "${code}")
      endforeach()

      # The man page: French lines, then the man-only ones.
      set(corps "")
      foreach(texte IN LISTS e${i}_fr)
        _aide_ligne_roff("${texte}" texte)
        string(APPEND corps "${texte}\n")
      endforeach()
      if(e${i}_man)
        string(APPEND corps ".br\n")
      endif()
      foreach(texte IN LISTS e${i}_man)
        _aide_ligne_roff("${texte}" texte)
        string(APPEND corps "${texte}\n")
      endforeach()
      if(sorte STREQUAL variable)
        string(APPEND man_environnement ".TP\n.B ${nom}\n${corps}")
      elseif(e${i}_mode)
        _aide_option_roff("${nom}" nomRoff)
        list(APPEND modes_absents "${nomRoff}")
      elseif(sorte STREQUAL defaut)
        string(APPEND man_options ".TP\nsans option\n${corps}")
      else()
        string(REPLACE ", " ";" noms "${nom}")
        set(noms_roff "")
        foreach(un IN LISTS noms)
          _aide_option_roff("${un}" un)
          list(APPEND noms_roff "${un}")
        endforeach()
        list(JOIN noms_roff "\" \", \" \"" noms_roff)
        if(e${i}_arg_fr)
          string(APPEND man_options ".TP\n.BI \"${noms_roff} \" ${e${i}_arg_fr}\n${corps}")
        else()
          string(APPEND man_options ".TP\n.BR \"${noms_roff}\"\n${corps}")
        endif()
      endif()
    endforeach()
  endforeach()

  # The help, as the launcher prints it. The modes it lacks are named, with
  # where they come from, rather than offered and refused when tried.
  string(CONCAT aide
    "  if [ \"$langue\" = en ]; then\n"
    "    ligne 'Usage: tsnative-demo [options]'\n"
    "    ligne ''\n"
    "    ligne 'Demonstration of the tsnative library: a menu of the eight card operations,'\n"
    "    ligne 'the outcome of each, and the library'\\''s requests (reader, card, codes).'\n"
    "    ligne ''\n"
    "    ligne 'Options:'\n"
    "${shell_options_en}"
    "    ligne ''\n"
    "    ligne 'Settings (environment); the codes are never shown:'\n"
    "${shell_variables_en}"
    "    if [ -n \"$modesAbsents\" ]; then\n"
    "      ligne ''\n"
    "      ligne \"Not in this installation:$modesAbsents. They come with the sources\"\n"
    "      ligne '(scripts/demonstration.sh; --simulation also with cmake --install of a build).'\n"
    "    fi\n"
    "  else\n"
    "    ligne 'Usage : tsnative-demo [options]'\n"
    "    ligne ''\n"
    "    ligne 'Démonstration de la librairie tsnative : un menu des huit opérations sur la carte,'\n"
    "    ligne 'le résultat de chacune, et les demandes de la librairie (lecteur, carte, codes).'\n"
    "    ligne ''\n"
    "    ligne 'Options :'\n"
    "${shell_options_fr}"
    "    ligne ''\n"
    "    ligne 'Réglages (environnement) ; les codes ne sont jamais affichés :'\n"
    "${shell_variables_fr}"
    "    if [ -n \"$modesAbsents\" ]; then\n"
    "      ligne ''\n"
    "      ligne \"Absents de cette installation :$modesAbsents. Ils viennent avec les sources\"\n"
    "      ligne '(scripts/demonstration.sh ; --simulation aussi par cmake --install d'\\''un arbre construit).'\n"
    "    fi\n"
    "  fi\n")
  set(TSNATIVE_AIDE_DEMO "${aide}" PARENT_SCOPE)
  set(TSNATIVE_MAN_OPTIONS "${man_options}" PARENT_SCOPE)
  set(TSNATIVE_MAN_ENVIRONNEMENT "${man_environnement}" PARENT_SCOPE)
  list(JOIN modes_absents " et " modes)
  set(TSNATIVE_MAN_MODES "Les modes ${modes} de la démonstration ne sont pas dans le paquet Debian :
ils viennent avec les sources de tsnative (scripts/demonstration.sh ; \\-\\-simulation
aussi par cmake \\-\\-install d'un arbre construit, qui installe le module de test).
Une installation qui ne les a pas ne les propose pas dans son aide." PARENT_SCOPE)
endfunction()
