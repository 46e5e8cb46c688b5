#!/usr/bin/env bash
# Runs one JVM of window tests on an X display of its own, as a user at a
# desktop would meet the host:
#  - an Xvfb server started here, on the first free display number (Xvfb picks
#    it and writes it back, so tests side by side never share a display), and
#    a window manager on it (Openbox: title bars, and the focus given to each
#    new window, as on a desktop); both stopped by their process id at the end,
#    whatever happens;
#  - the codes the tests type, set here and handed to the JVM through its
#    environment (never a command line, which any local user can read);
#  - with --softhsm DOSSIER, a fresh SoftHSM2 token holding those codes;
#  - the command's whole output kept in a file and printed; the run fails if it
#    holds a code typed.
# The command is the JVM's run through tests/jvm/lance-jvm.sh, which judges its
# JNI warnings as every level's JVM is judged (and leaves the JDK's own out of
# what it prints).
# Usage: lance-fenetre.sh [--softhsm DOSSIER] [--module-neutre] SORTIE COMMANDE ARGUMENTS...
# SORTIE's folder is the test's own and is emptied first (the token and the
# screenshots go there too): a folder that holds anything else than an earlier
# run of this script left there is refused, and nothing is removed.
set -uo pipefail
racine=$(cd "$(dirname "$0")/../.." && pwd)
. "$racine/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/fenetre/lance-fenetre.sh [options] SORTIE COMMANDE ARGUMENTS...

Lance COMMANDE (une JVM de tests de fenêtre) sur un serveur X à elle (Xvfb et
Openbox), garde sa sortie dans SORTIE ; le dossier de SORTIE est vidé d'abord.

Options :
  --softhsm DOSSIER  un jeton SoftHSM2 neuf dans DOSSIER
  --module-neutre    le module de test vu sous /opt/tsnative/lib (captures)
  -h, --help         affiche cette aide
FIN
}

jeton=
moduleNeutre=0
while :; do
  case "${1:-}" in
    -h|--help|--aide) usage; exit 0 ;;
    --softhsm) [ $# -ge 2 ] || refuseOption "--softhsm sans dossier"; jeton=$2; shift 2 ;;
    --module-neutre) moduleNeutre=1; shift ;;
    --) shift; break ;;
    -?*) refuseOption "option inconnue : $1" ;;
    *) break ;;
  esac
done
[ $# -ge 2 ] || refuseOption "SORTIE et COMMANDE attendus"
sortie=$1
shift
# The test's folder (output, screenshots, token) is its own: emptied first,
# when it is empty or marked as made here.
dossier=$(dirname "$sortie")
marque=.dossier-lance-fenetre
if [ -e "$dossier" ] && [ ! -e "$dossier/$marque" ] && [ -n "$(ls -A "$dossier" 2>/dev/null)" ]; then
  echo "ECHEC : $dossier n'est pas un dossier de ce lanceur (pas de $marque) ; rien n'est effacé"
  exit 1
fi
rm -rf "$dossier"
mkdir -p "$dossier"
touch "$dossier/$marque"

# Distinctive codes: finding one on the screen or in the output cannot be a coincidence.
export TSNATIVE_DEMO_PIN=5827193
export TSNATIVE_DEMO_CODE_DEBLOCAGE=73920461
export TSNATIVE_FENETRE_CODE_FAUX=4061738
export TSNATIVE_FENETRE_NOUVEAU_CODE=6392051
secrets=("$TSNATIVE_DEMO_PIN" "$TSNATIVE_DEMO_CODE_DEBLOCAGE" "$TSNATIVE_FENETRE_CODE_FAUX"
  "$TSNATIVE_FENETRE_NOUVEAU_CODE")

if [ -n "$jeton" ]; then
  rm -rf "$jeton"
  if ! TSNATIVE_CODE_PORTEUR=$TSNATIVE_DEMO_PIN TSNATIVE_CODE_DEBLOCAGE=$TSNATIVE_DEMO_CODE_DEBLOCAGE \
      TSNATIVE_VALEUR_KOR_DATA="Donnees KOR_DATA de demonstration" TSNATIVE_LABEL_JETON="TSNATIVE FENETRE" \
      "$racine/scripts/provisionne-softhsm.sh" "$jeton" >/dev/null; then
    echo "ECHEC : jeton SoftHSM2 non préparé"
    exit 1
  fi
  export SOFTHSM2_CONF=$jeton/softhsm2.conf
fi

numero=$(mktemp)
pidXvfb=
pidWm=
pidJvm=
arrete() {
  [ -z "$pidJvm" ] || kill "$pidJvm" 2>/dev/null
  if [ -n "$pidWm" ]; then
    kill "$pidWm" 2>/dev/null
    wait "$pidWm" 2>/dev/null
  fi
  if [ -n "$pidXvfb" ]; then
    kill "$pidXvfb" 2>/dev/null
    wait "$pidXvfb" 2>/dev/null
  fi
  rm -f "$numero"
}
trap arrete EXIT
trap 'exit 143' TERM INT

# -noreset: an X server resets when its last client leaves, and a client
# connecting meanwhile fails to open the display. The first client here is
# the check that the server answers; Openbox, connecting just after it left,
# failed so ("Failed to open the display") one start in twenty to thirty when
# many servers started at once.
# attend CONDITION PID: until CONDITION holds, or the process PID ends; at
# most 60 s. Its status is the condition's last answer.
attend() {
  for _ in $(seq 600); do
    "$1" && return 0
    kill -0 "$2" 2>/dev/null || break
    sleep 0.1
  done
  "$1"
}

Xvfb -displayfd 3 -screen 0 1280x960x24 -nolisten tcp -noreset 3>"$numero" 2>"$sortie.xvfb" &
pidXvfb=$!
# Xvfb writes the display number once it accepts clients; bounded wait.
numeroEcrit() { [ -s "$numero" ]; }
if ! attend numeroEcrit "$pidXvfb"; then
  echo "ECHEC : Xvfb ne démarre pas"
  cat "$sortie.xvfb"
  exit 1
fi
export DISPLAY=:$(head -n 1 "$numero")
unset WAYLAND_DISPLAY
# The number written is a promise; the server answering a client is the
# fact the window manager needs. Each question is bounded: a server that
# accepts a client and never answers it must fail the test, not hang it.
serveurRepond() { timeout 5 xprop -root -len 0 _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1; }
if ! attend serveurRepond "$pidXvfb"; then
  echo "ECHEC : Xvfb ($DISPLAY) ne répond pas à un client$(kill -0 "$pidXvfb" 2>/dev/null || echo ' : il s’est arrêté')"
  cat "$sortie.xvfb"
  exit 1
fi

# Openbox with its default settings, none of the user's.
XDG_CONFIG_HOME=$(dirname "$sortie")/wm XDG_CACHE_HOME=$(dirname "$sortie")/wm openbox --sm-disable >"$sortie.wm" 2>&1 &
pidWm=$!
# Ready once it names itself on the root window.
gestionnairePret() { [[ $(timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *'window id'* ]]; }
if ! attend gestionnairePret "$pidWm"; then
  echo "ECHEC : le gestionnaire de fenêtres ne démarre pas sur $DISPLAY (Xvfb $(kill -0 "$pidXvfb" 2>/dev/null && echo 'en marche' || echo 'arrêté'))"
  cat "$sortie.wm" "$sortie.xvfb"
  exit 1
fi

commande=("$@")
if [ "$moduleNeutre" -eq 1 ]; then
  # The simulated readers' module, which the window and its log name, is a
  # copy in /opt/tsnative/lib, in a mount namespace of the JVM's own: the
  # screenshots the README shows then name an installed-looking path rather
  # than this build tree's. Where no such namespace can be had (a chroot), the
  # build's own path stays.
  options=(--mount)
  [ "$(id -u)" -eq 0 ] || options=(--user --map-root-user --mount)
  if unshare "${options[@]}" true 2>/dev/null; then
    origine=
    for i in "${!commande[@]}"; do
      case ${commande[$i]} in
        -Dtsnative.module=*)
          origine=${commande[$i]#-Dtsnative.module=}
          commande[$i]=-Dtsnative.module=/opt/tsnative/lib/$(basename "$origine") ;;
      esac
    done
    if [ -n "$origine" ]; then
      commande=(unshare "${options[@]}" -- bash -c \
        'mount -t tmpfs -o mode=755 tsnative /opt && mkdir -p /opt/tsnative/lib && cp -- "$0" /opt/tsnative/lib/ && exec "$@"' \
        "$origine" "${commande[@]}")
    fi
  fi
fi
"${commande[@]}" >"$sortie" 2>&1 &
pidJvm=$!
wait "$pidJvm"
statut=$?
pidJvm=

cat "$sortie"
contenu=$(<"$sortie")
for secret in "${secrets[@]}"; do
  if [[ $contenu == *"$secret"* ]]; then
    echo "ECHEC : un code saisi figure dans la sortie de la JVM"
    statut=1
  fi
done
exit "$statut"
