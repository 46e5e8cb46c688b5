#!/usr/bin/env bash
# Builds tsnative and runs every test: the C++ tests (plain and under
# AddressSanitizer/UBSan), the JVM tests against the test module and
# SoftHSM2, and the Windows DLLs under Wine. Installs what is missing first.
set -uo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"
. "$racine/scripts/lib/comptage.sh"

usage() {
  cat <<'FIN'
Usage : scripts/teste-tout.sh [options]

Construit tsnative et lance tous ses tests : les tests C++ (normaux, puis sous
AddressSanitizer et UBSan), les tests dans une vraie JVM contre le module de test
et SoftHSM2, et les DLL Windows sous Wine. Installe d'abord les paquets qui
manquent (scripts/installe-dependances.sh, toutes les listes).
Finit par la liste des tests en échec et la ligne « N passed, M failed ».

Options :
  --sans-windows       sans la partie Windows (ni MinGW ni Wine)
  --sans-installation  ne vérifie pas les paquets Debian
  -h, --help           affiche cette aide

Dossiers de construction, dans le dépôt : build, build-asan, build-win64, build-win32.
FIN
}

avecWindows=1
installation=1
while [ $# -gt 0 ]; do
  case "$1" in
    --sans-windows) avecWindows=0 ;;
    --sans-installation) installation=0 ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done

cd "$racine"
if [ "$installation" -eq 1 ]; then
  if [ "$avecWindows" -eq 1 ]; then
    scripts/installe-dependances.sh --tout || exit 1
  else
    scripts/installe-dependances.sh --tout --sans-windows || exit 1
  fi
fi

jobs=$(nproc)

construit() {
  local arbre=$1; shift
  cmake -S "$racine" -B "$arbre" "$@" >/dev/null && cmake --build "$arbre" -j "$jobs"
}

echo "== Construction et tests (Linux)"
if construit build; then
  compteCtest build -j "$jobs" --timeout 600
else
  compteEchecEtape "construction de build"
fi

echo "== Tests C++ sous AddressSanitizer et UndefinedBehaviorSanitizer"
if construit build-asan -DTSNATIVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    compteCtest build-asan -j "$jobs" --timeout 600
else
  compteEchecEtape "construction de build-asan"
fi

if [ "$avecWindows" -eq 1 ] && [ -x scripts/teste-windows.sh ]; then
  echo "== DLL Windows sous Wine"
  # Its counts come back in a file, and join these: one counts line in the end.
  comptesWindows=$(mktemp)
  TSNATIVE_COMPTES=$comptesWindows scripts/teste-windows.sh
  importeComptage "$comptesWindows" || compteEchecEtape "tests Windows (aucun résultat)"
  rm -f "$comptesWindows"
fi

bilanComptage
