#!/usr/bin/env bash
# Runs a command and fails when its output (stdout and stderr) shows any of
# the fault tests' secrets. The output is shown with every secret masked, so
# that a leak does not leak again into the test log.
# Usage: scrute-secrets.sh <secrets.properties> <command> [arguments...]
set -u
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/fautes/scrute-secrets.sh [options] SECRETS.properties COMMANDE [ARGUMENTS...]

Lance COMMANDE et échoue si sa sortie montre un des secrets des tests de
fautes ; la sortie est montrée secrets masqués.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
if [ $# -lt 2 ]; then
  echo "usage: $0 <secrets.properties> <commande...>" >&2
  exit 2
fi
secrets=$1
shift
sortie=$(mktemp)
masquee=$(mktemp)
trap 'rm -f "$sortie" "$masquee"' EXIT

"$@" >"$sortie" 2>&1
statut=$?

cp "$sortie" "$masquee"
trouves=()
while IFS= read -r ligne || [ -n "$ligne" ]; do
  case "$ligne" in '' | '#'*) continue ;; esac
  cle=${ligne%%=*}
  valeur=${ligne#*=}
  [ -n "$valeur" ] || continue
  if grep -qF -- "$valeur" "$sortie"; then
    trouves+=("$cle")
    motif=$(printf '%s' "$valeur" | sed 's/[][\/.*^$]/\\&/g')
    sed -i "s/$motif/<secret $cle>/g" "$masquee"
  fi
done <"$secrets"

cat "$masquee"
if [ "${#trouves[@]}" -gt 0 ]; then
  echo "scrute-secrets.sh: la sortie montre des secrets: ${trouves[*]}" >&2
  [ "$statut" -ne 0 ] || statut=1
fi
exit "$statut"
