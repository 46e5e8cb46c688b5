#!/usr/bin/env bash
# compare_resultats.py, which tells whether an i386 or arm64 tree gave the
# x86_64 tree's results, on small CTest journals written here: the same
# journal passes; a JVM that found the same tests but failed one, a test that
# failed where it passed, a GoogleTest program with fewer tests, a test the
# reference never ran: each fails, naming the test.
# Usage: verifie_comparaison.sh TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/linux-croisee/verifie_comparaison.sh [options] TRAVAIL

Vérifie compare_resultats.py sur de petits journaux CTest écrits ici.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
exigeArguments 1 "$@"
comparaison=$(dirname "$0")/compare_resultats.py
travail=$1
rm -rf "$travail"
mkdir -p "$travail"

# journal FICHIER [NOM STATUT SORTIE]...: one CTest journal, as ctest writes it.
journal() {
  local fichier=$1 n=0
  shift
  : >"$fichier"
  while [ $# -ge 3 ]; do
    n=$((n + 1))
    printf '%d/9 Testing: %s\n%d/9 Test: %s\nCommand: "x"\nOutput:\n----------\n%b\n<end of output>\nTest time =   0.01 sec\n----------\n%s\n"%s" end time: x\n' \
      "$n" "$1" "$n" "$1" "$3" "$2" "$1" >>"$fichier"
    shift 3
  done
}
junit() { printf '[%10d tests found           ]\\n[%10d tests successful      ]\\n[%10d tests failed          ]' "$1" "$2" "$3"; }
gtest() { printf '[  PASSED  ] %d tests.' "$1"; }

journal "$travail/reference" java.module "Test Passed." "$(junit 27 27 0)" controleur.x "Test Passed." "$(gtest 1)" \
  pont.autotest "Test Pass Reason:" "substitut conforme"
echecs=0
cas() {  # cas NOM STATUT_ATTENDU MOT_ATTENDU JOURNAL...
  local nom=$1 attendu=$2 mot=$3 sortie statut
  shift 3
  journal "$travail/croise" "$@"
  sortie=$(python3 "$comparaison" "$travail/reference" "$travail/croise" essai 2>&1)
  statut=$?
  if [ "$statut" -ne "$attendu" ] || ! grep -qF -- "$mot" <<<"$sortie"; then
    echo "ECHEC $nom : statut $statut (attendu $attendu), sortie :"
    echo "$sortie" | sed 's/^/    /'
    echecs=$((echecs + 1))
  else
    echo "[ OK ] $nom"
  fi
}
cas "même journal" 0 "mêmes résultats" java.module "Test Passed." "$(junit 27 27 0)" \
  controleur.x "Test Passed." "$(gtest 1)" pont.autotest "Test Pass Reason:" "substitut conforme"
cas "une JVM de moins au vert" 1 "java.module" java.module "Test Failed." "$(junit 27 26 1)"
cas "réussi mais un test JUnit de moins" 1 "java.module" java.module "Test Passed." "$(junit 26 26 0)"
cas "GoogleTest : un test de moins" 1 "controleur.x" controleur.x "Test Passed." "$(gtest 0)"
cas "test absent de la référence" 1 "java.autre : absent" java.autre "Test Passed." "$(junit 1 1 0)"
[ "$echecs" -eq 0 ]
