#!/usr/bin/env bash
# Builds tsnative and runs every test: the C++ tests (plain and under
# AddressSanitizer/UBSan), the JVM tests against the test module and
# SoftHSM2, the Windows DLLs under Wine, and the packages (scripts/paquets.sh).
# Installs what is missing first.
set -uo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"
. "$racine/scripts/lib/comptage.sh"

usage() {
  cat <<'FIN'
Usage : scripts/teste-tout.sh [options]

Construit tsnative et lance tous ses tests : les tests C++ (normaux, puis sous
AddressSanitizer et UBSan), les tests dans une vraie JVM contre le module de test
et SoftHSM2, les DLL Windows sous Wine, puis les paquets (scripts/paquets.sh) :
le paquet Debian (construit sans locale) installé sur une racine Debian 12 neuve
(en root seulement), avec l'exemple Maven, et l'archive Windows. Installe d'abord les paquets qui manquent
(scripts/installe-dependances.sh, toutes les listes).
Finit par la liste des tests en échec et la ligne « N passed, M failed ».

Options :
  --sans-windows       sans la partie Windows (ni MinGW ni Wine)
  --sans-installation  ne vérifie pas les paquets Debian
  -h, --help           affiche cette aide

Dossiers de construction, dans le dépôt : build, build-asan, build-win64, build-win32,
build-paquets.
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

echo "== Paquets : paquet Debian (sur une racine Debian 12 neuve en root), archive Windows"
optionsPaquets=()
[ "$avecWindows" -eq 1 ] || optionsPaquets=(--sans-windows)
# With no locale, as on a fresh Debian (where every javac must say its
# sources' encoding): the package build must not depend on the caller's.
if env -u LANG -u LC_ALL -u LC_CTYPE -u LC_MESSAGES -u LANGUAGE \
    scripts/paquets.sh --sortie build-paquets/sortie "${optionsPaquets[@]}"; then
  # Without Windows, the trees a previous run left in the cache are forgotten too.
  optionsTests=(-UTSNATIVE_ARBRE_WIN64 -UTSNATIVE_ARBRE_WIN32)
  [ "$avecWindows" -eq 0 ] || optionsTests=(-DTSNATIVE_ARBRE_WIN64="$racine/build-win64" -DTSNATIVE_ARBRE_WIN32="$racine/build-win32")
  if cmake -S tests/paquets -B build-paquets/tests -DTSNATIVE_PAQUETS="$racine/build-paquets/sortie" \
    "${optionsTests[@]}" >/dev/null; then
    compteCtest build-paquets/tests -j "$jobs" --timeout 900
  else
    compteEchecEtape "configuration de build-paquets/tests"
  fi
else
  compteEchecEtape "scripts/paquets.sh"
fi

bilanComptage
