#!/usr/bin/env bash
# Runs every benchmark of tsnative and prints the tables (Markdown); what each
# part measures is in usage() below.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : bench/lance-bench.sh [options]

Lance tous les bancs de tsnative, affiche leurs tableaux (Markdown) et trace
leurs graphiques (gnuplot) :
  1. chaque méthode native depuis Java, à côté de sa séquence Cryptoki nue, sur
     SoftHSM2 avec 1, 8, 32 et 128 jetons faits pour l'occasion (une JVM par
     nombre de jetons), les retraits sur le module de test avec 1, 8, 32, 128 et
     512 lecteurs ; la première liaison et la première connexion d'un processus,
     une JVM neuve par mesure ;
  2. le contrôleur seul (Google Benchmark) sur le module de test : temps et
     allocations natives par procédure, les retraits et le registre des sessions
     avec de nombreux lecteurs ;
  3. la mémoire résidente et les sessions ouvertes au fil de 100 000 demandes
     d'état, sur SoftHSM2 avec 1 et 128 jetons et sur le module de test avec 1
     et 128 lecteurs.
Graphiques : temps par appel selon le nombre d'emplacements (bibliothèque et
séquence nue), coût propre de la bibliothèque par emplacement, mémoire et
sessions au fil des appels.
Les codes des jetons sont tirés au hasard pour la séance et jamais affichés.

Options :
  --rapide             quelques itérations de chaque mesure, deux tailles (moins d'une minute)
  --construction DIR   dossier de construction [build-bench, à côté du dépôt]
  --sans-construction  prend DIR tel quel (CTest l'a construit)
  --graphiques DIR     dossier des graphiques [DIR de construction/bench/graphiques]
  -h, --help           affiche cette aide
FIN
}

construction=$(dirname "$racine")/build-bench
rapide=false
construire=true
graphiques=
while [ $# -gt 0 ]; do
  case "$1" in
    --rapide) rapide=true ;;
    --construction) exigeValeur "$1" $#; construction=$2; shift ;;
    --sans-construction) construire=false ;;
    --graphiques) exigeValeur "$1" $#; graphiques=$2; shift ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done
[ -n "$graphiques" ] || graphiques=$construction/bench/graphiques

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
resultats=$travail/resultats
mkdir -p "$resultats" "$graphiques"

if $rapide; then
  jetons=(1 8); lecteurs=1,8; tailleMemoire=(1 8)
else
  jetons=(1 8 32 128); lecteurs=1,8,32,128,512; tailleMemoire=(1 128)
fi

# Throwaway tokens, with codes drawn for this run only: in the environment of
# the provisioning program and in a file for the JVMs, never on a command line.
chiffres() { tr -dc 0-9 </dev/urandom | head -c "$1" || true; }
codePorteur=$(chiffres 8)
codeDeblocage=$(chiffres 10)
codes=$travail/codes.properties
(umask 077 && printf 'codePorteur=%s\ncodeDeblocage=%s\n' "$codePorteur" "$codeDeblocage" >"$codes")
# A SoftHSM2 configuration of n tokens, each with its KOR_DATA object.
provisionne() {
  local n=$1 dossier=$travail/softhsm-$1
  mkdir -p "$dossier/tokens"
  printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$dossier" \
    >"$dossier/softhsm2.conf"
  SOFTHSM2_CONF=$dossier/softhsm2.conf TSNATIVE_CODE_PORTEUR=$codePorteur TSNATIVE_CODE_DEBLOCAGE=$codeDeblocage \
    "$BANC_PROVISIONNE" "$BANC_SOFTHSM" "$n"
}
debut=$SECONDS
for n in "${jetons[@]}"; do
  provisionne "$n" || { echo "provisionnement de $n jetons SoftHSM2 refuse" >&2; exit 1; }
done
echo "lance-bench.sh: ${jetons[*]} jetons SoftHSM2 en $((SECONDS - debut)) s" >&2
unset codePorteur codeDeblocage
conf() { echo "$travail/softhsm-$1/softhsm2.conf"; }

proprietes=(
  -Dbanc.bibliotheque="$BANC_BIBLIOTHEQUE" -Dbanc.nu="$BANC_NU" -Dbanc.espion="$BANC_ESPION"
  -Dbanc.module="$BANC_MODULE" -Dbanc.softhsm="$BANC_SOFTHSM" -Dbanc.codes="$codes" -Dbanc.rapide="$rapide"
)
machine="$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(awk '/MemTotal/ {printf "%.1f GiB", $2/1048576}' /proc/meminfo) memory"
date=$(date -u '+%Y-%m-%d %H:%M UTC')

echo "# tsnative benchmarks"
echo
echo "- Date: $date"
echo "- Machine: $machine; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "- $(uname -sr); $("$BANC_JAVA" -version 2>&1 | head -1); SoftHSM $(softhsm2-util --version)"
echo "- Run: $($rapide && echo 'short (--rapide): a few iterations, two sizes, figures indicative only' || echo 'full')"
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

# Each JVM writes its figures to a file of its own, named in the order of the
# runs; the report puts them side by side.
rang=0
fichier() { rang=$((rang + 1)); sortie=$(printf '%s/%02d-%s.tsv' "$resultats" "$rang" "$1"); }
mesureSoftHsm() {
  local n extras=true
  for n in "${jetons[@]}"; do
    fichier "softhsm-$n"
    SOFTHSM2_CONF=$(conf "$n") "$BANC_JAVA" -Xms512m -Xmx512m "${proprietes[@]}" -Dbanc.taille="$n" \
      -Dbanc.extras="$extras" -Dbanc.resultats="$sortie" -cp "$BANC_CLASSES" fr.tarvel.kor3.banc.Banc mesure-softhsm ||
      return 1
    extras=false
  done
}
phase "mesure SoftHSM2" mesureSoftHsm
fichier module
phase "mesure module de test" "$BANC_JAVA" -Xms512m -Xmx512m "${proprietes[@]}" -Dbanc.tailles="$lecteurs" \
  -Dbanc.resultats="$sortie" -cp "$BANC_CLASSES" fr.tarvel.kor3.banc.Banc mesure-module
demarrage() {
  SOFTHSM2_CONF=$(conf "${jetons[0]}") "$BANC_JAVA" "${proprietes[@]}" -cp "$BANC_CLASSES" fr.tarvel.kor3.banc.Banc demarrage
}
phase "demarrage" demarrage >"$travail/demarrage.md"
# One JVM per module, size and state, so that none reuses memory another freed.
memoire() {
  local softhsm n etat
  for softhsm in true false; do
    for n in "${tailleMemoire[@]}"; do
      for etat in connecte public nu; do
        fichier "memoire-$softhsm-$n-$etat"
        SOFTHSM2_CONF=$(conf "$n") "$BANC_JAVA" -Xms64m -Xmx64m -XX:+AlwaysPreTouch -XX:+UseSerialGC \
          "${proprietes[@]}" -Dbanc.memoire.softhsm="$softhsm" -Dbanc.taille="$n" -Dbanc.resultats="$sortie" \
          -cp "$BANC_CLASSES" fr.tarvel.kor3.banc.Banc "memoire-$etat" || return 1
      done
    done
  done
}
phase "memoire" memoire

# The controller alone: Google Benchmark, medians of repetitions in a full run.
# The repetitions of every benchmark are interleaved at random, so that a
# stretch of load on the shared machine falls on controller and bare alike
# rather than on whichever ran during it.
if $rapide; then
  options=(--benchmark_min_time=0.002)
else
  options=(--benchmark_min_time=0.05 --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
    --benchmark_report_aggregates_only=true)
fi
controleur() {
  "$BANC_CONTROLEUR" "${options[@]}" --benchmark_out="$travail/controleur.csv" --benchmark_out_format=csv \
    >"$travail/controleur.log" 2>&1 || { cat "$travail/controleur.log"; return 1; }
  # Interleaved repetitions come out in a random order: the rows are put back
  # in the order the benchmarks are registered, which the report's tables follow.
  "$BANC_CONTROLEUR" --benchmark_list_tests >"$travail/controleur.liste" || return 1
  awk -F'"' 'NR == FNR { rang[$0] = FNR; next }
    /^"/ { nom = $2; sub(/_(mean|median|stddev|cv)$/, "", nom); printf "%d\t%d\t%s\n", rang[nom], FNR, $0; next }
    { printf "0\t%d\t%s\n", FNR, $0 }' "$travail/controleur.liste" "$travail/controleur.csv" |
    sort -t"$(printf '\t')" -k1,1n -k2,2n | cut -f3- >"$travail/controleur.trie.csv"
  mv "$travail/controleur.trie.csv" "$travail/controleur.csv"
  # A benchmark that reported an error (error_occurred) fails the run.
  if grep -q ',true,' "$travail/controleur.csv"; then
    grep ',true,' "$travail/controleur.csv"
    return 1
  fi
}
phase "controleur" controleur

# The tables of every size, the plots' data, the plots.
donnees=$travail/donnees
phase "rapport" "$BANC_JAVA" -Dbanc.resultats="$resultats" -Dbanc.graphiques="$donnees" -Dbanc.rapide="$rapide" \
  -Dbanc.controleur="$travail/controleur.csv" -cp "$BANC_CLASSES" fr.tarvel.kor3.banc.Banc rapport
graphes() {
  command -v gnuplot >/dev/null || { echo "gnuplot introuvable (paquet gnuplot-nox)"; return 1; }
  gnuplot -e "donnees='$donnees'; sortie='$graphiques'; entete='$date, $machine'" "$racine/bench/graphiques.gp" ||
    return 1
  # The data beside the plots, those of an earlier run removed first.
  rm -f "$graphiques"/temps-*.dat "$graphiques"/cout-*.dat "$graphiques"/memoire-*.dat
  cp "$donnees"/*.dat "$graphiques/" &&
    echo "Plots: $graphiques/temps-par-slot.png, cout-par-slot.png, memoire-sessions.png (data: *.dat beside them)"
}
phase "graphiques" graphes
cat "$travail/demarrage.md"

exit $statut
