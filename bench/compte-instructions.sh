#!/usr/bin/env bash
# Counts, under callgrind, the instructions one call of each by-size procedure
# of bench_controleur makes, controller beside bare, and prints them as a
# Markdown table with the controller's own count per slot. Instruction counts
# do not depend on the machine's load, which the timings of the same
# procedures do.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : bench/compte-instructions.sh [options]

Compte sous callgrind les instructions d'un appel de chaque procédure mesurée
par taille dans bench_controleur (les retraits de carte et de lecteur, le
registre des sessions avec la session du porteur au milieu des emplacements),
contrôleur et séquence nue, pour 1, 8, 32, 128 et 512 lecteurs, et les affiche
en tableau Markdown avec le coût propre du contrôleur par emplacement.

Options :
  --construction DIR   dossier de construction où trouver bench/bench_controleur
                       [build-bench, à côté du dépôt]
  -h, --help           affiche cette aide
FIN
}

construction=$(dirname "$racine")/build-bench
while [ $# -gt 0 ]; do
  case "$1" in
    --construction) exigeValeur "$1" $#; construction=$2; shift ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done
banc=$construction/bench/bench_controleur
[ -x "$banc" ] || { echo "$banc introuvable: construire la cible banc" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind introuvable" >&2; exit 1; }

travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT

# instructions BENCHMARK FONCTION...: instructions per call of the functions
# named (inclusive of what they call, the module's calls among them), summed
# over every call callgrind saw of them.
instructions() {
  local nom=$1 sortie=$travail/cg
  shift
  local bascules=() f
  for f in "$@"; do bascules+=(--toggle-collect="*$f*"); done
  valgrind --tool=callgrind --callgrind-out-file="$sortie" --compress-strings=no --compress-pos=no \
    "${bascules[@]}" "$banc" --benchmark_filter="^$nom\$" --benchmark_min_time=0.01 >/dev/null 2>&1
  awk -v motifs="$*" '
    BEGIN { n = split(motifs, m, " ") }
    /^summary:/ { total = $2 }
    /^cfn=/ { vise = 0; for (i = 1; i <= n; ++i) if (index($0, m[i]) > 0) vise = 1; next }
    vise && /^calls=/ { split($0, a, "[= ]"); appels += a[2]; vise = 0 }
    END { if (appels > 0) printf "%.0f\n", total / appels; else print "NaN" }
  ' "$sortie"
}

echo "| Procedure | Slots | Controller instructions/call | Bare instructions/call | Own | Own per slot | Own per added slot |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for procedure in authentificationApresRetraitCarte authentificationApresRetraitLecteur \
  "session registry: holder's session on the middle slot"; do
  avant=
  for n in 1 8 32 128 512; do
    case "$procedure" in
      session*) controleur=$(instructions "$procedure/$n/controller" passeControleur)
                nu=$(instructions "$procedure/$n/bare" passeNue) ;;
      *) controleur=$(instructions "$procedure/$n/controller" executeOperation)
         nu=$(instructions "$procedure/$n/bare" apresRetrait) ;;
    esac
    propre=$((controleur - nu))
    if [ -n "$avant" ]; then
      ajoute=$(awk -v a="$propre" -v b="${avant%:*}" -v n="$n" -v m="${avant#*:}" 'BEGIN { printf "%.1f", (a - b) / (n - m) }')
    else
      ajoute=–
    fi
    printf '| %s | %d | %d | %d | %d | %s | %s |\n' "$procedure" "$n" "$controleur" "$nu" "$propre" \
      "$(awk -v a="$propre" -v n="$n" 'BEGIN { printf "%.1f", a / n }')" "$ajoute"
    avant=$propre:$n
  done
done
