#!/usr/bin/env bash
# Runs a command under strace, following every process it starts, and fails
# if any of them had the PIN or the unblocking code on its command line (what
# any local user sees with ps). The codes come from a file of shell
# assignments (TSNATIVE_CODE_PORTEUR, TSNATIVE_CODE_DEBLOCAGE), exported to
# the command; they are never printed.
# Usage: verifie-sans-code-en-ligne.sh <fichier de codes> <commande> [arguments...]
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/java/verifie-sans-code-en-ligne.sh [options] FICHIER_DE_CODES COMMANDE [ARGUMENTS...]

Lance COMMANDE sous strace, avec tous les processus qu'elle démarre, et échoue
si l'un d'eux a le code porteur ou le code de déblocage sur sa ligne de
commande. FICHIER_DE_CODES donne TSNATIVE_CODE_PORTEUR et TSNATIVE_CODE_DEBLOCAGE
(affectations shell), exportés à la commande, jamais affichés.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"

if [ $# -lt 2 ]; then
  echo "usage: $0 <fichier de codes> <commande> [arguments...]" >&2
  exit 2
fi
codes=$1
shift
command -v strace >/dev/null || { echo "strace est introuvable (paquet strace)" >&2; exit 1; }
set -a
# shellcheck disable=SC1090
. "$codes"
set +a
[ -n "${TSNATIVE_CODE_PORTEUR:-}" ] && [ -n "${TSNATIVE_CODE_DEBLOCAGE:-}" ] ||
  { echo "$codes ne donne pas les deux codes" >&2; exit 2; }

travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
# Arguments whole (-s), environments left out (no -v): they hold the codes.
strace -f -qq -s 65536 -e trace=execve -e signal=none -o "$travail/trace" "$@" >"$travail/sortie" 2>&1
statut=$?
if [ "$statut" -ne 0 ]; then
  echo "la commande a echoue (statut $statut):" >&2
  cat "$travail/sortie" >&2
  exit 1
fi
cat "$travail/sortie"

grep 'execve(' "$travail/trace" >"$travail/lancements"
nombre=$(wc -l <"$travail/lancements")
fautifs=$(grep -F -e "$TSNATIVE_CODE_PORTEUR" -e "$TSNATIVE_CODE_DEBLOCAGE" "$travail/lancements" |
  sed -E 's/^[0-9]+ +execve\("([^"]*)".*/\1/' | sort -u)
if [ -n "$fautifs" ]; then
  echo "un code figure sur la ligne de commande de:" >&2
  echo "$fautifs" | sed 's/^/  /' >&2
  exit 1
fi
if [ "$nombre" -eq 0 ]; then
  echo "aucun lancement vu: strace n'a rien suivi" >&2
  exit 1
fi
echo "$nombre lancements, aucun code sur une ligne de commande"
