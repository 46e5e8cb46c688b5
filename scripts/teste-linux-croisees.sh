#!/usr/bin/env bash
# Builds libtsnative.so for i386 and arm64 (scripts/construit-linux-croisees.sh)
# and runs each tree's tests: the controller and module tests (GoogleTest),
# the JVM stand-in, the fault tests and, in the real HotSpot of that
# processor, every JVM test of the library (the scenario table on the test
# module and on SoftHSM2, the JUnit classes), under -Xcheck:jni through
# tests/jvm/lance-jvm.sh. i386 runs natively, arm64 under qemu-user. Then each
# tree's results are compared with those of the x86_64 tree (same tests, same
# outcomes, same JUnit and GoogleTest counts).
set -uo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"
. "$racine/scripts/lib/comptage.sh"

usage() {
  cat <<'FIN'
Usage : scripts/teste-linux-croisees.sh [options] [PRÉFIXE]

Construit libtsnative.so pour i386 et arm64 (scripts/construit-linux-croisees.sh)
et lance les tests de chaque arbre : contrôleur et module de test (GoogleTest),
JVM de substitution, tests de fautes, et tous les tests JVM de la librairie
dans la vraie JVM HotSpot du processeur (i386 en natif, arm64 sous qemu-user),
sous -Xcheck:jni. Compare ensuite les résultats de chaque arbre à ceux de
l'arbre x86_64 (mêmes tests, mêmes issues, mêmes nombres de tests JUnit et
GoogleTest), lus dans le journal de CTest que scripts/teste-tout.sh garde
(build/Testing/journal-x86_64.log) ou, sinon, dans le dernier de build.
Finit par la ligne « N passed, M failed » ; statut non nul en cas d'échec.

  PRÉFIXE             dossier des arbres build-i386 et build-arm64 [le dépôt]
Options :
  --sans-arm64        i386 seulement
  --reference JOURNAL journal CTest de l'arbre x86_64, tous ses tests lancés
  -h, --help          affiche cette aide
FIN
}

prefixe=
reference=$racine/build/Testing/journal-x86_64.log
[ -f "$reference" ] || reference=$racine/build/Testing/Temporary/LastTest.log
optionsConstruction=()
architectures=(i386 arm64)
while [ $# -gt 0 ]; do
  case "$1" in
    --sans-arm64) architectures=(i386); optionsConstruction=(--sans-arm64) ;;
    --reference) exigeValeur "$1" $#; reference=$2; shift ;;
    -h|--help|--aide) usage; exit 0 ;;
    -*) refuseOption "option inconnue : $1" ;;
    *) [ -z "$prefixe" ] || refuseOption "un seul préfixe : $1 en trop"; prefixe=$1 ;;
  esac
  shift
done
prefixe=${prefixe:-$racine}

debut=$SECONDS
if ! "$racine/scripts/construit-linux-croisees.sh" "${optionsConstruction[@]}" "$prefixe"; then
  compteEchecEtape "construction Linux i386/arm64"
  bilanComptage
  exit 1
fi
prefixe=$(cd "$prefixe" && pwd)
echo "   construction : $((SECONDS - debut)) s"

jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
for architecture in "${architectures[@]}"; do
  arbre=$prefixe/build-$architecture
  echo "== Tests de $arbre"
  debutArbre=$SECONDS
  compteCtest "$arbre" -j "$jobs" --timeout 600
  python3 "$racine/tests/linux-croisee/compare_resultats.py" "$reference" "$arbre/Testing/Temporary/LastTest.log" \
    "$architecture"
  compteEtape "$architecture : mêmes résultats que x86_64" $?
  echo "   $architecture : $((SECONDS - debutArbre)) s"
done

echo
echo "Durée : $((SECONDS - debut)) s"
bilanComptage
