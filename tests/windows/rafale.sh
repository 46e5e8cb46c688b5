#!/usr/bin/env bash
# Runs one command many times, PARALLELES at once, TOURS rounds, and counts
# how the runs end: a run that fails one time in a hundred shows here. With
# CHARGE 1, one busy loop per core keeps the machine loaded meanwhile (the
# loops end with the bursts, and at the latest after an hour). The output of
# the first failures is shown. Exits non-zero when any run failed.
# Usage: tests/windows/rafale.sh TOURS PARALLELES CHARGE COMMANDE [ARGUMENTS...]
#   e.g. tests/windows/rafale.sh 70 15 1 /bin/sh build-win32/lance-wine.sh \
#          build-win32/tests/controleur/tests_controleur.exe --gtest_filter='Procedures/BoucleSaisie.*'
set -u
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/windows/rafale.sh [options] TOURS PARALLELES CHARGE COMMANDE [ARGUMENTS...]

Lance COMMANDE TOURS x PARALLELES fois, PARALLELES à la fois, et compte comment
chaque lancement finit : un échec une fois sur cent se voit ici. Avec CHARGE 1,
une boucle par cœur tient la machine occupée pendant ce temps. Montre la sortie
des premiers échecs ; statut non nul si un lancement a échoué.
Par exemple :
  tests/windows/rafale.sh 70 15 1 /bin/sh build-win32/lance-wine.sh \
    build-win32/tests/controleur/tests_controleur.exe --gtest_filter='Procedures/BoucleSaisie.*'

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
if [ $# -lt 4 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
tours=$1 paralleles=$2 charge=$3
shift 3
dossier=$(mktemp -d)
boucles=()
arrete() {
  for p in "${boucles[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$dossier"
}
trap arrete EXIT
if [ "$charge" = 1 ]; then
  for _ in $(seq "$(nproc)"); do
    timeout 3600 sh -c 'while :; do :; done' &
    boucles+=($!)
  done
fi

debut=$(date +%s)
declare -A statuts
echecs=0
montres=0
for ((t = 0; t < tours; t++)); do
  pids=()
  for ((i = 0; i < paralleles; i++)); do
    "$@" >"$dossier/$i.sortie" 2>&1 </dev/null &
    pids+=($!)
  done
  for ((i = 0; i < paralleles; i++)); do
    wait "${pids[$i]}"
    s=$?
    statuts[$s]=$((${statuts[$s]:-0} + 1))
    if [ "$s" -ne 0 ]; then
      echecs=$((echecs + 1))
      if [ "$montres" -lt 3 ]; then
        montres=$((montres + 1))
        echo "--- run $((t * paralleles + i + 1)): statut $s, fin de sa sortie:"
        tail -n 5 "$dossier/$i.sortie"
      fi
    fi
  done
done

resume=""
for s in $(printf '%s\n' "${!statuts[@]}" | sort -n); do resume+=" statut $s: ${statuts[$s]};"; done
echo "rafale: $((tours * paralleles)) runs, $paralleles a la fois, charge $charge, $(($(date +%s) - debut)) s;$resume $echecs en echec"
[ "$echecs" -eq 0 ]
