#!/usr/bin/env bash
# lance-fenetre.sh empties its output's folder first: it must do so only for a
# folder of its own (empty, or marked by an earlier run), and refuse any other
# one without removing anything in it (an output named /tmp/x.txt once emptied /tmp).
# Usage: verifie_dossier.sh TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/fenetre/verifie_dossier.sh [options] TRAVAIL

Vérifie que lance-fenetre.sh ne vide que le dossier d'une sortie à lui.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
exigeArguments 1 "$@"
lanceur=$(dirname "$0")/lance-fenetre.sh
travail=$1
rm -rf "$travail"
mkdir -p "$travail/autre" "$travail/neuf"
echo garde >"$travail/autre/fichier.txt"

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}

"$lanceur" "$travail/autre/sortie.txt" /bin/true
statut=$?
[ "$statut" -eq 1 ] || echoue "dossier étranger : statut $statut, 1 attendu"
[ "$(cat "$travail/autre/fichier.txt" 2>/dev/null)" = garde ] || echoue "dossier étranger : son fichier a été effacé"

for passage in premier second; do
  "$lanceur" "$travail/neuf/sortie.txt" /bin/true
  statut=$?
  [ "$statut" -eq 0 ] || echoue "dossier du lanceur, $passage passage : statut $statut, 0 attendu"
done
[ -e "$travail/neuf/.dossier-lance-fenetre" ] || echoue "dossier du lanceur : pas de marque"

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
