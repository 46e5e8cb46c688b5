#!/usr/bin/env bash
# Builds tsnative and runs every test: the C++ tests (plain and under
# AddressSanitizer/UBSan), the JVM tests against the test module and
# SoftHSM2, the i386 and arm64 Linux builds in their own real JVMs, the
# Windows DLLs under Wine, and the packages (scripts/paquets.sh).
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
et SoftHSM2, les constructions Linux i386 et arm64 dans leurs propres vraies JVM
(i386 en natif, arm64 sous qemu-user ; scripts/teste-linux-croisees.sh), les DLL
Windows sous Wine, puis les paquets (scripts/paquets.sh, construits sans locale) :
les paquets Debian amd64, i386 et arm64 (amd64 et i386 installés sur une racine
Debian 12 neuve, en root seulement, avec l'exemple Maven) et l'archive Windows.
Installe d'abord les paquets qui manquent
(scripts/installe-dependances.sh, toutes les listes).
Finit par la liste des tests en échec et la ligne « N passed, M failed ».

Options :
  --sans-windows       sans la partie Windows (ni MinGW ni Wine)
  --sans-arm64         sans la construction arm64 (ni qemu-user ni JVM arm64) ni son paquet
  --sans-installation  ne vérifie pas les paquets Debian
  -h, --help           affiche cette aide

Dossiers de construction, dans le dépôt : build, build-asan, build-i386, build-arm64,
build-win64, build-win32, build-paquets.
FIN
}

avecWindows=1
avecArm64=1
installation=1
while [ $# -gt 0 ]; do
  case "$1" in
    --sans-windows) avecWindows=0 ;;
    --sans-arm64) avecArm64=0 ;;
    --sans-installation) installation=0 ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done

cd "$racine"
if [ "$installation" -eq 1 ]; then
  optionsInstallation=(--tout)
  [ "$avecWindows" -eq 1 ] || optionsInstallation+=(--sans-windows)
  [ "$avecArm64" -eq 1 ] || optionsInstallation+=(--sans-arm64)
  scripts/installe-dependances.sh "${optionsInstallation[@]}" || exit 1
fi
debutTout=$SECONDS
# The time of each part, in the last lines.
durees=()
partie() {  # partie NOM DEBUT
  durees+=("$1 : $((SECONDS - $2)) s")
}

jobs=$(nproc)

construit() {
  local arbre=$1; shift
  cmake -S "$racine" -B "$arbre" "$@" >/dev/null && cmake --build "$arbre" -j "$jobs"
}

echo "== Construction et tests (Linux)"
debut=$SECONDS
if construit build; then
  compteCtest build -j "$jobs" --timeout 600
  # Kept for the other Linux builds' comparison (ctest rewrites its journal).
  cp build/Testing/Temporary/LastTest.log build/Testing/journal-x86_64.log
else
  compteEchecEtape "construction de build"
fi
partie "Linux x86_64" "$debut"

echo "== Tests C++ sous AddressSanitizer et UndefinedBehaviorSanitizer"
debut=$SECONDS
if construit build-asan -DTSNATIVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    compteCtest build-asan -j "$jobs" --timeout 600
else
  compteEchecEtape "construction de build-asan"
fi
partie "AddressSanitizer et UBSan" "$debut"

echo "== Linux i386 et arm64 dans leurs vraies JVM (i386 en natif, arm64 sous qemu-user)"
debut=$SECONDS
comptesCroisees=$(mktemp)
optionsCroisees=()
[ "$avecArm64" -eq 1 ] || optionsCroisees=(--sans-arm64)
TSNATIVE_COMPTES=$comptesCroisees scripts/teste-linux-croisees.sh "${optionsCroisees[@]}"
importeComptage "$comptesCroisees" || compteEchecEtape "tests Linux i386 et arm64 (aucun résultat)"
rm -f "$comptesCroisees"
partie "Linux i386 et arm64" "$debut"

if [ "$avecWindows" -eq 1 ] && [ -x scripts/teste-windows.sh ]; then
  echo "== DLL Windows sous Wine"
  debut=$SECONDS
  # Its counts come back in a file, and join these: one counts line in the end.
  comptesWindows=$(mktemp)
  TSNATIVE_COMPTES=$comptesWindows scripts/teste-windows.sh
  importeComptage "$comptesWindows" || compteEchecEtape "tests Windows (aucun résultat)"
  rm -f "$comptesWindows"
  partie "Windows sous Wine" "$debut"
fi

echo "== Paquets : paquets Debian amd64, i386, arm64 (amd64 et i386 sur une racine Debian 12 neuve en root), archive Windows"
debut=$SECONDS
optionsPaquets=()
[ "$avecWindows" -eq 1 ] || optionsPaquets+=(--sans-windows)
[ "$avecArm64" -eq 1 ] || optionsPaquets+=(--sans-arm64)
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
partie "Paquets" "$debut"

echo
echo "Durées :"
for d in "${durees[@]}"; do echo "  $d"; done
echo "  en tout : $((SECONDS - debutTout)) s"
bilanComptage
