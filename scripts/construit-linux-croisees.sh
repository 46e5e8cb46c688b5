#!/usr/bin/env bash
# Builds libtsnative.so for the other Linux processors, i386 and arm64, with
# Debian's cross compilers (cmake/toolchain-linux-*.cmake), together with the
# test module and the test programs of each (GoogleTest from sources, the JVM
# tests' jars). Build trees: PREFIXE/build-i386 and PREFIXE/build-arm64.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/construit-linux-croisees.sh [options] [PRÉFIXE]

Construit libtsnative.so pour les autres processeurs Linux, i386 et arm64, avec
les compilateurs croisés de Debian (cmake/toolchain-linux-*.cmake), avec le
module de test et les programmes de test de chacun. Arbres de construction :
PRÉFIXE/build-i386 et PRÉFIXE/build-arm64. La configuration télécharge le
paquet libsofthsm2 de l'architecture (apt-get download, sans root) et le
déballe dans l'arbre.

  PRÉFIXE        dossier des arbres de construction [le dépôt]
Options :
  --sans-arm64   i386 seulement
  -h, --help     affiche cette aide
FIN
}

prefixe=
architectures=(i386 arm64)
while [ $# -gt 0 ]; do
  case "$1" in
    --sans-arm64) architectures=(i386) ;;
    -h|--help|--aide) usage; exit 0 ;;
    -*) refuseOption "option inconnue : $1" ;;
    *) [ -z "$prefixe" ] || refuseOption "un seul préfixe : $1 en trop"; prefixe=$1 ;;
  esac
  shift
done
prefixe=${prefixe:-$racine}
mkdir -p "$prefixe"
prefixe=$(cd "$prefixe" && pwd)
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

for architecture in "${architectures[@]}"; do
  case $architecture in
    i386) chaine=i686 ;;
    arm64) chaine=aarch64 ;;
  esac
  arbre=$prefixe/build-$architecture
  echo "== libtsnative.so ($architecture) dans $arbre"
  cmake -S "$racine" -B "$arbre" -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/toolchain-linux-$chaine.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$arbre" -j "$jobs"
  echo "   $arbre/src/libtsnative.so"
done
