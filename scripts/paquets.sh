#!/usr/bin/env bash
# Makes the released forms of tsnative into one folder: the Debian packages
# (amd64, and i386 and arm64 cross-built), the Windows archive (both DLLs, the
# jars, the README, the table of codes) and the checksums of all. The version
# is the root CMakeLists.txt's.
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/paquets.sh [options]

Construit les paquets de tsnative dans un dossier :
  tsnative_VERSION_amd64.deb       paquet Debian (librairie dans /usr/lib/jni,
                                   jars dans /usr/share/java, Javadoc de l'API,
                                   tsnative-demo)
  tsnative_VERSION_i386.deb        le même pour i386 et pour arm64, construits
  tsnative_VERSION_arm64.deb       avec les compilateurs croisés de Debian
  tsnative-VERSION-windows.zip     les deux DLL (x86_64/ et i686/), les jars,
                                   la Javadoc de l'API, le README et la table
                                   des codes
  SHA256SUMS                       sommes SHA-256 de tous (sha256sum -c SHA256SUMS)
Les arbres de construction sont dans build-paquets/ (linux, linux-i386, linux-arm64,
win64, win32).
Les paquets Debian nécessaires s'installent avec scripts/installe-dependances.sh.

Options :
  --sortie DOSSIER   dossier des paquets (par défaut : paquets/ à la racine du dépôt)
  --sans-windows     les paquets Debian seulement
  --sans-arm64       sans le paquet arm64
  -h, --help         affiche cette aide
FIN
}

sortie=$racine/paquets
avecWindows=1
architectures=(amd64 i386 arm64)
while [ $# -gt 0 ]; do
  case "$1" in
    --sortie) exigeValeur "$1" $#; sortie=$2; shift ;;
    --sans-windows) avecWindows=0 ;;
    --sans-arm64) architectures=(amd64 i386) ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done

mkdir -p "$sortie"
sortie=$(cd "$sortie" && pwd)
arbres=$racine/build-paquets
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8

# The changelog's date and gzip's output are the last commit's, not the
# build's: the same commit gives the same documentation.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$racine" log -1 --format=%ct 2>/dev/null || date +%s)
  export SOURCE_DATE_EPOCH
fi

# Debian's build flags (hardening included), as a package built by Debian's
# own tools gets them, for the package's architecture; the build type adds
# none of its own. The i386 and arm64 packages are cross-built
# (cmake/toolchain-linux-*.cmake), dpkg-shlibdeps reading their libraries
# with the target's tools (dpkg-architecture -a).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
natif=$(dpkg --print-architecture)
rm -f "$sortie"/tsnative_*.deb "$sortie"/tsnative-*-windows.zip "$sortie/SHA256SUMS"
produits=()
for architecture in "${architectures[@]}"; do
  echo "== Paquet Debian ($architecture)"
  croisement=()
  pourCible=()
  arbre=$arbres/linux
  if [ "$architecture" != "$natif" ]; then
    case $architecture in
      i386) chaine=i686 ;;
      arm64) chaine=aarch64 ;;
    esac
    arbre=$arbres/linux-$architecture
    croisement=(-DCMAKE_TOOLCHAIN_FILE="$racine/cmake/toolchain-linux-$chaine.cmake")
    pourCible=(env CC="$chaine-linux-gnu-gcc" dpkg-architecture -a "$architecture" -c)
  fi
  cppflags=$("${pourCible[@]}" dpkg-buildflags --get CPPFLAGS)
  CFLAGS="$("${pourCible[@]}" dpkg-buildflags --get CFLAGS) $cppflags" \
  CXXFLAGS="$("${pourCible[@]}" dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS="$("${pourCible[@]}" dpkg-buildflags --get LDFLAGS)" \
    cmake -S "$racine" -B "$arbre" "${croisement[@]}" -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$arbre" -j "$jobs"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$arbre/CMakeCache.txt")
  [ -n "$version" ] || { echo "paquets.sh : version introuvable dans $arbre" >&2; exit 1; }
  rm -f "$arbre"/tsnative_*.deb
  (cd "$arbre" && "${pourCible[@]}" cpack -G DEB >/dev/null)
  deb=tsnative_${version}_$architecture.deb
  [ -f "$arbre/$deb" ] || { echo "paquets.sh : $arbre/$deb n'a pas été fait" >&2; exit 1; }
  cp "$arbre/$deb" "$sortie/"
  produits+=("$deb")
done

if [ "$avecWindows" -eq 1 ]; then
  echo "== Archive Windows"
  nom=tsnative-$version-windows
  depot=$arbres/archive/$nom
  rm -rf "$arbres/archive"
  mkdir -p "$depot/java"
  for chaine in x86_64 i686; do
    case $chaine in
      x86_64) arbre=$arbres/win64 ;;
      i686) arbre=$arbres/win32 ;;
    esac
    cmake -S "$racine" -B "$arbre" -DCMAKE_TOOLCHAIN_FILE="$racine/cmake/toolchain-mingw-$chaine.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$arbre" -j "$jobs" --target tsnative
    rm -rf "$arbre/installation"
    cmake --install "$arbre" --component tsnative --prefix "$arbre/installation" --strip >/dev/null
    # One folder per processor: System.loadLibrary("tsnative_win") wants this file name.
    mkdir -p "$depot/$chaine"
    cp "$arbre/installation/bin/tsnative_win.dll" "$depot/$chaine/"
  done
  cp "$arbres/linux/java/tsnative-api.jar" "$arbres/linux/java/tsnative-hote.jar" \
    "$arbres/linux/java/pkcs11-exception-substitut.jar" "$depot/java/"
  cp -r "$arbres/linux/java/javadoc-api" "$depot/api"
  cp "$racine/README.md" "$arbres/linux/empaquetage/contrat-jni.md" "$depot/"
  sed "s/@PROJECT_VERSION@/$version/g" "$racine/empaquetage/WINDOWS.txt.in" | sed 's/$/\r/' >"$depot/WINDOWS.txt"
  (cd "$depot" && find . -type f ! -name SHA256SUMS -printf '%P\n' | LC_ALL=C sort | xargs sha256sum >SHA256SUMS)
  # Every entry dated from the commit, in a fixed order.
  find "$depot" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$arbres/archive" && find "$nom" -type f | LC_ALL=C sort >liste &&
    cmake -E tar cf "$sortie/$nom.zip" --format=zip --files-from=liste)
  produits+=("$nom.zip")
fi

(cd "$sortie" && sha256sum "${produits[@]}" >SHA256SUMS)
echo "== Paquets de tsnative $version dans $sortie"
(cd "$sortie" && ls -l "${produits[@]}" SHA256SUMS)
