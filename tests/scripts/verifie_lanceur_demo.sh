#!/usr/bin/env bash
# The demonstration's launcher (tsnative-demo), built and installed, on what it
# does before the JVM starts:
#   - locale: with no UTF-8 locale (LANG and LC_ALL unset, C, POSIX) the host's
#     accented texts still come out as UTF-8, not as "?";
#   - a window: no display, or a headless Java, is said at once (the package
#     that brings Java's graphical part named), and no token is made first;
#   - the demonstration's SoftHSM2 token: made on first use in
#     $XDG_DATA_HOME/tsnative-demo/softhsm (mode 700), with the PIN of
#     TSNATIVE_DEMO_PIN and the KOR_DATA object, kept afterwards, made anew
#     by --nouveau-jeton (which the JVM never sees); a token of the user's
#     (SOFTHSM2_CONF) is taken as it is; without pkcs11-tool, what to install;
#   - the help: an installation without the simulation and the virtual card
#     does not offer them and says why; the manual page lists the options
#     that help lists.
# The JVM is a stand-in (JAVA_HOME) that writes down its arguments and its
# environment, except in the locale cases, which run the real one. The codes
# come in the environment (TSNATIVE_CODE_PORTEUR), never on a command line.
# Usage: verifie_lanceur_demo.sh CONSTRUCTION TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_lanceur_demo.sh [options] CONSTRUCTION TRAVAIL

Vérifie ce que fait tsnative-demo avant la JVM : locale, fenêtre, jeton de la
démonstration au premier lancement, aide d'une installation sans les modes
des sources, page de manuel. Code dans l'environnement : TSNATIVE_CODE_PORTEUR.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
[ $# -eq 2 ] || { echo "usage : $0 CONSTRUCTION TRAVAIL" >&2; exit 2; }
construction=$(realpath "$1")
travail=$(realpath -m "$2")
: "${TSNATIVE_CODE_PORTEUR:?}"
lanceur=$construction/bin/tsnative-demo
rm -rf "$travail"
mkdir -p "$travail"

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}
ok() {
  echo "[ OK ] $1"
}

# The JVM stand-in: its arguments and environment written down, status 0.
souche=$travail/jdk
mkdir -p "$souche/bin" "$souche/lib"
cat >"$souche/bin/java" <<FIN
#!/bin/sh
printf '%s\n' "\$@" >"$travail/arguments"
env >"$travail/environnement"
FIN
chmod 755 "$souche/bin/java"
: >"$souche/lib/libawt_xawt.so"
# A headless runtime: the real JVM, with no graphical part of its own.
reel=$(readlink -f "$(command -v java)")
sansGraphique=$travail/jdk-headless
mkdir -p "$sansGraphique/bin" "$sansGraphique/lib"
printf '#!/bin/sh\nexec %q -Djava.awt.headless=true "$@"\n' "$reel" >"$sansGraphique/bin/java"
chmod 755 "$sansGraphique/bin/java"

# lance NOM COMMANDE...: runs it in a bare environment (no locale) but for
# what the case sets before it; sortie, statut.
lance() {
  local nom=$1
  shift
  rm -f "$travail/arguments" "$travail/environnement"
  env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE -u SOFTHSM2_CONF -u DISPLAY \
    XDG_DATA_HOME="$travail/donnees-$nom" "$@" </dev/null >"$travail/$nom.sortie" 2>&1
  statut=$?
  sortie=$(<"$travail/$nom.sortie")
}

# ---- Locale: the real JVM, the module missing (the host's texts, then status 1).
for reglage in "" LANG=C LC_ALL=POSIX "LANG=fr_FR.UTF-8 LC_ALL=C"; do
  nom="locale ${reglage:-absente}"
  # shellcheck disable=SC2086
  lance locale env $reglage "$lanceur" --module "$travail/absent.so"
  if [[ $sortie == *"Démonstration de la librairie tsnative"* && $sortie == *"Résultat : échec"* &&
      $sortie != *"D?monstration"* ]]; then
    ok "$nom : les accents de l'hôte en UTF-8"
  else
    echoue "$nom : accents perdus (statut $statut)"
    sed 's/^/    /' "$travail/locale.sortie"
  fi
done
# The language still comes from the settings: French here, English there.
lance anglais env LC_ALL=en_US.UTF-8 "$lanceur" --module "$travail/absent.so"
if [[ $sortie == *"Demonstration of the tsnative library"* && $sortie != *"Démonstration de la librairie"* ]]; then
  ok "LC_ALL=en_US.UTF-8 : l'hôte parle anglais"
else
  echoue "LC_ALL=en_US.UTF-8 : l'hôte parle français"
fi

# ---- A window.
lance sans-affichage env JAVA_HOME="$souche" "$lanceur" --fenetre
if [ "$statut" -eq 1 ] && [[ $sortie == *"Pas d'affichage graphique"* ]] && [ ! -e "$travail/arguments" ] &&
    [ ! -e "$travail/donnees-sans-affichage" ]; then
  ok "--fenetre sans DISPLAY : dit tout de suite, statut 1, aucun jeton fait"
else
  echoue "--fenetre sans DISPLAY : statut $statut, $sortie"
fi
lance sans-graphique env DISPLAY=:97 JAVA_HOME="$sansGraphique" "$lanceur" --fenetre
if [ "$statut" -eq 1 ] && [[ $sortie == *"sudo apt-get install openjdk-17-jre"* &&
    $sortie != *"DISPLAY est vide"* ]] && [ ! -e "$travail/donnees-sans-graphique" ]; then
  ok "--fenetre sur un Java sans partie graphique : le paquet qui l'apporte, statut 1, aucun jeton fait"
else
  echoue "--fenetre sur un Java sans partie graphique : statut $statut, $sortie"
fi
lance graphique env DISPLAY=:97 JAVA_HOME="$souche" "$lanceur" --fenetre --module "$travail/absent.so"
if [ "$statut" -eq 0 ] && grep -qx -- --fenetre "$travail/arguments" 2>/dev/null; then
  ok "--fenetre avec DISPLAY et un Java complet : la JVM est lancée"
else
  echoue "--fenetre avec DISPLAY et un Java complet : statut $statut, $sortie"
fi

# The README's command says it too, before it installs, builds or makes
# anything: every tool that would change the machine is a stub that records
# its call.
depot=$(cd "$(dirname "$0")/../.." && pwd)
bouchons=$travail/bouchons
mkdir -p "$bouchons"
for outil in apt-get dpkg-query sudo cmake pkcs11-tool softhsm2-util; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 97\n' "$outil" "$travail/appels" >"$bouchons/$outil"
  chmod 755 "$bouchons/$outil"
done
: >"$travail/appels"
lance demo-sans-affichage env PATH="$bouchons:$PATH" TSNATIVE_DEMO_CONSTRUCTION="$travail/construction-demo" \
  "$depot/scripts/demonstration.sh" --fenetre
if [ "$statut" -eq 1 ] && [[ $sortie == *"Pas d'affichage graphique"* ]] && [ ! -s "$travail/appels" ] &&
    [ ! -e "$travail/construction-demo" ] && [ ! -e "$travail/donnees-demo-sans-affichage" ]; then
  ok "scripts/demonstration.sh --fenetre sans DISPLAY : dit d'abord, rien d'installé, construit ni fait"
else
  echoue "scripts/demonstration.sh --fenetre sans DISPLAY : statut $statut, appels : $(tr '\n' ';' <"$travail/appels") $sortie"
fi

# ---- The demonstration's token.
donnees=$travail/donnees-jeton/tsnative-demo
jetonFait() {  # the token answers the PIN and holds KOR_DATA
  local objets
  objets=$(SOFTHSM2_CONF=$donnees/softhsm/softhsm2.conf pkcs11-tool --module /usr/lib/softhsm/libsofthsm2.so \
    --token-label "TSNATIVE DEMO" --login --pin env:TSNATIVE_CODE_PORTEUR --list-objects --type data 2>&1)
  [[ $objets == *"label:"*"'KOR_DATA'"* ]]
}
# The PIN reaches the launcher in its environment (an assignment before the
# function is exported to what it runs), never in env's arguments.
TSNATIVE_DEMO_PIN=$TSNATIVE_CODE_PORTEUR lance jeton env JAVA_HOME="$souche" "$lanceur"
if [ "$statut" -eq 0 ] && [[ $sortie == *"Préparation du jeton SoftHSM2 dans $donnees/softhsm"* ]] &&
    [ "$(stat -c %a "$donnees")" = 700 ] && jetonFait &&
    grep -qx "SOFTHSM2_CONF=$donnees/softhsm/softhsm2.conf" "$travail/environnement" &&
    ! grep -q '^TSNATIVE_DEMO_PIN=' "$travail/environnement" &&
    grep -qx /usr/lib/softhsm/libsofthsm2.so "$travail/arguments"; then
  ok "premier lancement : jeton fait (dossier 700, code de TSNATIVE_DEMO_PIN, KOR_DATA), SoftHSM2 piloté"
else
  echoue "premier lancement : statut $statut, $sortie"
fi
lance jeton env JAVA_HOME="$souche" "$lanceur"
if [ "$statut" -eq 0 ] && [[ $sortie == *"Jeton SoftHSM2 conservé dans $donnees/softhsm"* ]] && jetonFait; then
  ok "second lancement : le jeton est gardé"
else
  echoue "second lancement : statut $statut, $sortie"
fi
TSNATIVE_DEMO_PIN=$TSNATIVE_CODE_PORTEUR lance jeton env JAVA_HOME="$souche" "$lanceur" --nouveau-jeton
if [ "$statut" -eq 0 ] && [[ $sortie == *"Préparation du jeton SoftHSM2"* ]] && jetonFait &&
    ! grep -q -- --nouveau-jeton "$travail/arguments"; then
  ok "--nouveau-jeton : jeton refait, l'option n'atteint pas la JVM"
else
  echoue "--nouveau-jeton : statut $statut, $sortie"
fi
lance a-soi env JAVA_HOME="$souche" SOFTHSM2_CONF="$travail/mon-jeton.conf" "$lanceur"
if [ "$statut" -eq 0 ] && [[ $sortie != *"Préparation"* ]] && [ ! -e "$travail/donnees-a-soi" ] &&
    grep -qx "SOFTHSM2_CONF=$travail/mon-jeton.conf" "$travail/environnement"; then
  ok "SOFTHSM2_CONF donné : ce jeton, aucun autre fait"
else
  echoue "SOFTHSM2_CONF donné : statut $statut, $sortie"
fi
# pkcs11-tool missing: every tool of the PATH but it.
chemin=$travail/chemin
mkdir -p "$chemin"
for outil in /usr/bin/* /bin/*; do
  [ "$(basename "$outil")" = pkcs11-tool ] || ln -sf "$outil" "$chemin/" 2>/dev/null
done
lance sans-outil env PATH="$chemin" JAVA_HOME="$souche" "$lanceur"
if [ "$statut" -eq 1 ] && [[ $sortie == *"sudo apt-get install opensc"* ]] && [ ! -e "$travail/arguments" ]; then
  ok "sans pkcs11-tool : ce qu'il faut installer, statut 1, pas de JVM"
else
  echoue "sans pkcs11-tool : statut $statut, $sortie"
fi

# ---- The help of an installation without the two modes, and the manual page.
installation=$travail/installation
if cmake --install "$construction" --component tsnative --prefix "$installation" >"$travail/installation.sortie" 2>&1; then
  lance aide-installee "$installation/bin/tsnative-demo" --help
  aide=$sortie
  if [ "$statut" -eq 0 ] && ! grep -qE '^  --(simulation|carte-virtuelle) ' <<<"$sortie" &&
      [[ $sortie == *"Absents de cette installation : --simulation --carte-virtuelle"* ]]; then
    ok "installation sans les modes : --help ne les propose pas et dit pourquoi"
  else
    echoue "installation sans les modes : $sortie"
  fi
  lance simulation-installee "$installation/bin/tsnative-demo" --simulation
  if [ "$statut" -eq 1 ] && [[ $sortie == *"absent de cette installation"* ]]; then
    ok "installation sans les modes : --simulation refusé, avec la raison"
  else
    echoue "installation sans les modes : --simulation, statut $statut"
  fi
  # Every option --help names, and only those, in the manual page's OPTIONS.
  optionsAide=$(grep -oE '^  (-h, )?--[a-z-]+' <<<"$aide" | sed 's/^ *//; s/-h, //' | sort)
  page=$(zcat "$installation/share/man/man1/tsnative-demo.1.gz")
  optionsPage=$(sed -n '/^\.SH OPTIONS/,/^\.SH /p' <<<"$page" | grep -A1 '^\.TP' |
    grep -E '^\.B[IR]? ' | grep -oE '(\\-)+[a-z][a-z\\-]*' | sed 's/\\-/-/g' | grep -v '^-h$' | sort)
  if [ -n "$optionsAide" ] && [ "$optionsAide" = "$optionsPage" ]; then
    ok "la page de manuel a les options de --help : $(echo $optionsAide)"
  else
    echoue "page de manuel : « $(echo $optionsPage) », --help : « $(echo $optionsAide) »"
  fi
else
  echoue "cmake --install"
  sed 's/^/    /' "$travail/installation.sortie"
fi
lance aide-construction "$lanceur" --help
if [ -r "$construction/lib/libmodulep11test.so" ] || ls "$construction"/tests/module/libmodulep11test.so >/dev/null 2>&1; then
  if grep -qE '^  --simulation ' <<<"$sortie"; then
    ok "arbre construit : --help propose --simulation"
  else
    echoue "arbre construit : --simulation absent de --help"
  fi
fi

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
