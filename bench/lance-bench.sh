#!/usr/bin/env bash
# Runs every benchmark of tsnative and prints the tables (Markdown); what each
# part measures is in usage() below.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : bench/lance-bench.sh [options]

Lance tous les bancs de tsnative et affiche leurs tableaux (Markdown) :
  1. chaque méthode native depuis Java, à côté de sa séquence Cryptoki nue, sur un
     jeton SoftHSM2 fait pour l'occasion (les retraits sur le module de test) ;
     la première liaison et la première connexion d'un processus, une JVM neuve
     par mesure ;
  2. le contrôleur seul (Google Benchmark) sur le module de test : temps et
     allocations natives par procédure ;
  3. la mémoire résidente et les sessions ouvertes après 1 000 à 100 000
     demandes d'état.
Les codes du jeton sont tirés au hasard pour la séance et jamais affichés.

Options :
  --rapide             quelques itérations de chaque mesure (bien moins d'une minute)
  --construction DIR   dossier de construction [build-bench, à côté du dépôt]
  --sans-construction  prend DIR tel quel (CTest l'a construit)
  -h, --help           affiche cette aide
FIN
}

construction=$(dirname "$racine")/build-bench
rapide=false
construire=true
while [ $# -gt 0 ]; do
  case "$1" in
    --rapide) rapide=true ;;
    --construction) exigeValeur "$1" $#; construction=$2; shift ;;
    --sans-construction) construire=false ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done

if $construire; then
  if [ ! -f "$construction/CMakeCache.txt" ]; then
    cmake -S "$racine" -B "$construction" -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  cmake --build "$construction" --target banc -j"$(nproc)" >/dev/null
fi
env_banc=$construction/bench/banc.env
[ -f "$env_banc" ] || { echo "$env_banc introuvable: construire la cible banc" >&2; exit 1; }
# shellcheck source=/dev/null
. "$env_banc"

travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT

# A throwaway token, with codes drawn for this run only.
chiffres() { tr -dc 0-9 </dev/urandom | head -c "$1" || true; }
codePorteur=$(chiffres 8)
codeDeblocage=$(chiffres 10)
codes=$travail/codes.properties
(umask 077 && printf 'codePorteur=%s\ncodeDeblocage=%s\n' "$codePorteur" "$codeDeblocage" >"$codes")
TSNATIVE_CODE_PORTEUR=$codePorteur TSNATIVE_CODE_DEBLOCAGE=$codeDeblocage SOFTHSM_MODULE=$BANC_SOFTHSM \
  "$BANC_PROVISIONNE" "$travail/softhsm" >/dev/null
unset codePorteur codeDeblocage
export SOFTHSM2_CONF=$travail/softhsm/softhsm2.conf

proprietes=(
  -Dbanc.bibliotheque="$BANC_BIBLIOTHEQUE" -Dbanc.nu="$BANC_NU" -Dbanc.espion="$BANC_ESPION"
  -Dbanc.module="$BANC_MODULE" -Dbanc.softhsm="$BANC_SOFTHSM" -Dbanc.codes="$codes" -Dbanc.rapide="$rapide"
)

echo "# tsnative benchmarks"
echo
echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "- Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo) memory"
echo "- $(uname -sr); $("$BANC_JAVA" -version 2>&1 | head -1); SoftHSM $(softhsm2-util --version)"
echo "- Run: $($rapide && echo 'short (--rapide): a few iterations, figures indicative only' || echo 'full')"
echo

statut=0
phase() {
  local nom=$1 debut=$SECONDS
  shift
  if ! "$@"; then
    echo
    echo "**$nom: FAILED**"
    statut=1
  fi
  echo
  echo "lance-bench.sh: $nom en $((SECONDS - debut)) s" >&2
}

phase "mesure" "$BANC_JAVA" -Xms512m -Xmx512m "${proprietes[@]}" -cp "$BANC_JAR" fr.tarvel.kor3.banc.Banc mesure
phase "demarrage" "$BANC_JAVA" "${proprietes[@]}" -cp "$BANC_JAR" fr.tarvel.kor3.banc.Banc demarrage
memoire() {
  local etat
  for etat in connecte public nu; do
    "$BANC_JAVA" -Xms64m -Xmx64m -XX:+AlwaysPreTouch -XX:+UseSerialGC "${proprietes[@]}" \
      -cp "$BANC_JAR" fr.tarvel.kor3.banc.Banc memoire-$etat || return 1
  done
}
phase "memoire" memoire

# The controller alone: Google Benchmark, medians of repetitions in a full run.
if $rapide; then
  options=(--benchmark_min_time=0.002)
  suffixe=
else
  options=(--benchmark_min_time=0.1 --benchmark_repetitions=3 --benchmark_report_aggregates_only=true)
  suffixe=_median
fi
controleur() {
  "$BANC_CONTROLEUR" "${options[@]}" --benchmark_out="$travail/controleur.csv" --benchmark_out_format=csv \
    >"$travail/controleur.log" 2>&1 || { cat "$travail/controleur.log"; return 1; }
  if grep -q ',true,' "$travail/controleur.csv"; then
    grep ',true,' "$travail/controleur.csv"
    return 1
  fi
  echo "### The card controller alone (Google Benchmark, test module, prompts answered by plain functions)"
  echo
  echo "Controller: the flow on a context prepared as the native layer does it. Bare: the same Cryptoki calls."
  echo "Allocations and releases: through the library's heap seam, prompt answers included (the Java bridge"
  echo "allocates the texts it converts). $($rapide && echo 'One short run per benchmark.' || echo 'Median of 3 repetitions.')"
  echo
  echo "Bare + registry: the bare sequence followed by the closing calls the session registry makes after it."
  echo
  echo "| Procedure | Controller ns | Bare ns | Ratio | Bare + registry ns | Allocations/call | Releases/call |"
  echo "|---|---:|---:|---:|---:|---:|---:|"
  awk -F, -v suffixe="$suffixe" '
    /^name,/ { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); col[$i] = i }; entete = 1; next }
    !entete { next }
    {
      nom = $col["name"]; gsub(/"/, "", nom)
      if (suffixe != "") { if (substr(nom, length(nom) - length(suffixe) + 1) != suffixe) next
                           nom = substr(nom, 1, length(nom) - length(suffixe)) }
      cote = nom; sub(/.*\//, "", cote); cle = nom; sub(/\/[^\/]*$/, "", cle)
      if (!(cle in ordre)) { ordre[cle] = ++n; cles[n] = cle }
      temps[cle, cote] = $col["real_time"]
      if (cote == "controller") { allocs[cle] = $col["allocs"]; frees[cle] = $col["frees"] }
    }
    END {
      for (k = 1; k <= n; k++) {
        c = cles[k]; tc = temps[c, "controller"]; tb = temps[c, "bare"]; tr = temps[c, "bare_registry"]
        printf "| %s | %.0f | %.0f | %.2f | %s | %.2f | %.2f |\n", c, tc, tb, (tb > 0 ? tc / tb : 0),
               (tr != "" ? sprintf("%.0f", tr) : "–"), allocs[c], frees[c]
      }
    }' "$travail/controleur.csv"
}
phase "controleur" controleur

exit $statut
