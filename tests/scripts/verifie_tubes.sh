#!/usr/bin/env bash
# No script that runs under pipefail pipes a command into a grep that may stop
# reading early (-q, -m, -l): grep then exits at the first match, the writer
# dies of SIGPIPE on its next write, and pipefail turns the match into a
# failure, or not, by the writer's timing. A window's title found in
# xwininfo's tree was so reported missing one run in two. Search a text read
# whole instead: grep -q PATTERN <<<"$(COMMAND)".
# Usage: verifie_tubes.sh DEPOT
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_tubes.sh [options] DEPOT

Vérifie qu'aucun script sous pipefail ne passe une commande par un tube à un
grep qui peut s'arrêter de lire tôt (-q, -m, -l).

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
cd "$1" || exit 1
fautes=0
examines=0
while IFS= read -r fichier; do
  premiere=
  { IFS= read -r premiere <"$fichier"; } 2>/dev/null
  case "$fichier" in
    *.sh|*.in) ;;
    *) [[ $premiere == '#!'*bash* ]] || continue ;;
  esac
  grep -q 'pipefail' "$fichier" || continue
  examines=$((examines + 1))
  # A pipe, then grep with one of those options (in a cluster or alone); comments left out.
  lignes=$(grep -n -E '\|[[:space:]]*grep([[:space:]]+-[A-Za-z]+)*[[:space:]]+-[A-Za-z]*[qml]' "$fichier" \
    | grep -v -E '^[0-9]+:[[:space:]]*#')
  if [ -n "$lignes" ]; then
    sed "s|^|$fichier:|" <<<"$lignes"
    fautes=$((fautes + 1))
  fi
done < <(git ls-files)
if [ "$examines" -eq 0 ]; then
  echo "ECHEC : aucun script sous pipefail trouvé (git ls-files dans $1 ?)"
  exit 1
fi
if [ "$fautes" -ne 0 ]; then
  echo "ECHEC : $fautes script(s) sous pipefail passent une commande à un grep qui peut s'arrêter avant la fin"
  exit 1
fi
echo "[ OK ] $examines scripts sous pipefail, aucun grep -q, -m ou -l au bout d'un tube"
