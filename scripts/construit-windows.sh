#!/usr/bin/env bash
# Builds the Windows DLL tsnative_win.dll for x86_64 and i686 with MinGW-w64,
# together with its Windows tests (test module DLL, JVM stand-in, controller
# tests). Build trees: PREFIXE/build-win64 and PREFIXE/build-win32.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/construit-windows.sh [options] [PRÉFIXE]

Construit la DLL Windows tsnative_win.dll pour x86_64 et i686 avec MinGW-w64,
avec ses tests Windows (DLL du module de test, JVM de substitution, tests du
contrôleur). Arbres de construction : PRÉFIXE/build-win64 et PRÉFIXE/build-win32.

  PRÉFIXE     dossier des arbres de construction [le dépôt]
Options :
  -h, --help  affiche cette aide
FIN
}

litArgumentSeul préfixe "$@"
prefixe=${argument:-$racine}
mkdir -p "$prefixe"
prefixe=$(cd "$prefixe" && pwd)
jobs=$(nproc)

for chaine in x86_64 i686; do
  case $chaine in
    x86_64) arbre="$prefixe/build-win64" ;;
    i686) arbre="$prefixe/build-win32" ;;
  esac
  echo "== tsnative_win.dll ($chaine) dans $arbre"
  cmake -S "$racine" -B "$arbre" \
    -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/toolchain-mingw-$chaine.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$arbre" -j "$jobs"
  echo "   $arbre/src/tsnative_win.dll"
done
