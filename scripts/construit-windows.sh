#!/usr/bin/env bash
# Builds the Windows DLL tsnative_win.dll for x86_64 and i686 with MinGW-w64,
# together with its Windows tests (test module DLL, JVM stand-in, controller
# tests). Build trees: PREFIXE/build-win64 and PREFIXE/build-win32.
# Usage: scripts/construit-windows.sh [PREFIXE]   (default: the repository root)
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
prefixe=${1:-$racine}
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
