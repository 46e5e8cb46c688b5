#!/usr/bin/env bash
# The README's command opens the window: scripts/demonstration.sh --fenetre
# (without its install and build steps), on the simulated readers and on a
# SoftHSM2 token, in French and in English, and so does the installed
# launcher (cmake --install into the work folder); without a display it says
# why and ends with status 1. The window is found by its title on the X server;
# the JVM is then stopped by its process id. Runs on the display that
# lance-fenetre.sh gives it (DISPLAY).
# With --carte-virtuelle, the virtual card's mode too (pcscd and its readers
# in private namespaces, the JVM inside them).
# Usage: verifie_lanceur.sh [--carte-virtuelle] RACINE CONSTRUCTION TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/fenetre/verifie_lanceur.sh [options] RACINE CONSTRUCTION TRAVAIL

Vérifie que la commande du README et le lanceur installé ouvrent la fenêtre
(sur l'affichage DISPLAY), et disent pourquoi sans affichage.

Options :
  --carte-virtuelle  aussi le mode carte virtuelle
  -h, --help         affiche cette aide
FIN
}
carteVirtuelle=0
case "${1:-}" in
  --carte-virtuelle) carteVirtuelle=1; shift ;;
esac
litAide "$@"
exigeArguments 3 "$@"
racine=$1
construction=$2
travail=$3
mkdir -p "$travail"

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}

# Every wait below ends on what it waits for (a window shown or gone, a
# library mapped), on the process it watches ending, or on one deadline for
# the whole test (below CTest's own): no case has a bound of its own, and a
# case that fails early leaves its time to the others.
limite=$((SECONDS + ${TSNATIVE_ATTENTE_LANCEUR:-330}))
tempsRestant() { [ "$SECONDS" -lt "$limite" ]; }

# True while the X server has a window of that exact title. xwininfo finds it
# itself: no pipe into grep -q, whose early exit kills the writer with SIGPIPE
# and, under pipefail, turns a window found into one missing.
fenetrePresente() {
  timeout 5 xwininfo -name "$1" >/dev/null 2>&1
}

# The titles of the demonstration's own windows on the X server (its class
# names them; its toolkit's 1x1 helpers and content windows left out), one a
# line. The tree is read whole before it is searched.
titresDemonstration() {
  local arbre
  arbre=$(LC_ALL=C.UTF-8 timeout 5 xwininfo -root -tree 2>/dev/null)
  grep -F ': ("fr-tarvel-kor3-exemple-demo-Demonstration" ' <<<"$arbre" \
    | grep -v -E '"(Content window|FocusProxy)"| 1x1\+' \
    | sed -n 's/^ *0x[0-9a-f]* "\(.*\)": (.*/\1/p'
}

# Waits for a window of that exact title; 0 when it shows. 1 as soon as the
# process ended, or the demonstration's window showed with another title
# (said on standard output), or at the deadline.
attendFenetre() {
  local titre=$1 pid=$2 autre
  while tempsRestant; do
    fenetrePresente "$titre" && return 0
    kill -0 "$pid" 2>/dev/null || { fenetrePresente "$titre"; return; }
    autre=$(titresDemonstration)
    if [ -n "$autre" ] && ! fenetrePresente "$titre"; then
      echo "une fenêtre « ${autre%%$'\n'*} » à la place"
      return 1
    fi
    sleep 0.1
  done
  return 1
}

# Waits until no window of that title is left: the process is gone.
attendDisparition() {
  local titre=$1
  while fenetrePresente "$titre"; do
    tempsRestant || return 1
    sleep 0.1
  done
  return 0
}

# Waits until the process has mapped every library named (a path, or the end
# of one): the window is up, and behind it the library has bound its module.
# 0 when all are there.
attendBibliotheques() {
  local pid=$1 manque cartes
  shift
  while tempsRestant; do
    cartes=$(cat "/proc/$pid/maps" 2>/dev/null) || return 1
    manque=0
    for bibliotheque in "$@"; do
      [[ $cartes == *"$bibliotheque"* ]] || { manque=1; break; }
    done
    [ "$manque" -eq 0 ] && return 0
    sleep 0.1
  done
  return 1
}

# lance NOM LANGUE TITRE "BIBLIOTHEQUES" COMMANDE...: the command opens a window
# of that title, and its JVM loads those libraries (blank-separated).
lance() {
  local nom=$1 langue=$2 titre=$3 bibliotheques=$4
  shift 4
  env LANG="$langue" LC_ALL= LC_MESSAGES= XDG_DATA_HOME="$travail/donnees" TSNATIVE_DEMO_CONSTRUCTION="$construction" \
    "$@" >"$travail/$nom.sortie" 2>&1 </dev/null &
  local pid=$!
  local constat
  if constat=$(attendFenetre "$titre" "$pid"); then
    echo "[ OK ] $nom : fenêtre « $titre »"
  else
    # Status 77: the machine refuses the private namespaces the virtual card
    # runs in (a normal user in a chroot), as the card tests skip there too.
    local statut=0
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      statut=$?
    fi
    if [ "$statut" -eq 77 ]; then
      echo "[ IGNORÉ ] $nom : $(grep -m 1 'test ignore' "$travail/$nom.sortie")"
      return 0
    fi
    echoue "$nom : pas de fenêtre « $titre »${constat:+ ($constat)}"
  fi
  # demonstration.sh and the launcher exec the JVM: this pid is the JVM's. For
  # the virtual card it is unshare's, which ignores SIGTERM while it waits for
  # its child, the JVM: that child is stopped, and all in the namespaces with it.
  local jvm=$pid comm=
  { read -r comm </proc/"$pid"/comm; } 2>/dev/null
  if [ "$comm" = unshare ]; then
    jvm=$(pgrep -P "$pid" | head -n 1)
  fi
  # shellcheck disable=SC2086 # a list, blank-separated
  if [ -n "$jvm" ] && ! attendBibliotheques "$jvm" $bibliotheques; then
    echoue "$nom : la librairie ou son module ne sont pas chargés ($bibliotheques)"
  fi
  [ -z "$jvm" ] || kill "$jvm" 2>/dev/null
  wait "$pid" 2>/dev/null
  attendDisparition "$titre" || echoue "$nom : la fenêtre reste après l'arrêt"
  if grep -q -E 'Exception|Error' "$travail/$nom.sortie"; then
    echoue "$nom : erreur dans la sortie"
  fi
  sed 's/^/    /' "$travail/$nom.sortie"
}

# ouvre NOM LANGUE TITRE "BIBLIOTHEQUES" OPTIONS...: demonstration.sh --fenetre OPTIONS.
ouvre() {
  local nom=$1 langue=$2 titre=$3 bibliotheques=$4
  shift 4
  lance "$nom" "$langue" "$titre" "$bibliotheques" "$racine/scripts/demonstration.sh" --sans-installation \
    --sans-construction --fenetre "$@"
}

ouvre simulation C.UTF-8 "tsnative : démonstration" "/libtsnative.so /libmodulep11test.so" --simulation
ouvre softhsm C.UTF-8 "tsnative : démonstration" "/libtsnative.so /libsofthsm2.so"
ouvre anglais en_US.UTF-8 "tsnative: demonstration" "/libtsnative.so /libmodulep11test.so" --simulation
[ "$carteVirtuelle" -eq 0 ] || ouvre carte-virtuelle C.UTF-8 "tsnative : démonstration" \
  "/libtsnative.so /opensc-pkcs11.so" --carte-virtuelle

# The installed launcher, its paths relative to its own place.
installation=$travail/installation
if cmake --install "$construction" --prefix "$installation" >"$travail/installation.sortie" 2>&1; then
  installation=$(realpath "$installation")
  lance installe C.UTF-8 "tsnative : démonstration" \
    "$installation/lib/jni/libtsnative.so $installation/lib/tsnative/libmodulep11test.so" \
    "$installation/bin/tsnative-demo" --fenetre --simulation
else
  echoue "installation : cmake --install échoue"
  sed 's/^/    /' "$travail/installation.sortie"
fi

# No display: the reason, and status 1, at once.
echecsAvant=$echecs
sortie=$(env -u DISPLAY LANG=C.UTF-8 TSNATIVE_DEMO_CONSTRUCTION="$construction" XDG_DATA_HOME="$travail/donnees" \
  "$racine/scripts/demonstration.sh" --sans-installation --sans-construction --fenetre --simulation 2>&1 </dev/null)
statut=$?
[ "$statut" -eq 1 ] || echoue "sans affichage : statut $statut au lieu de 1"
grep -q "Pas d'affichage graphique" <<<"$sortie" || echoue "sans affichage : la raison n'est pas dite ($sortie)"
[ "$echecs" -ne "$echecsAvant" ] || echo "[ OK ] sans affichage : $sortie"

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
