#!/usr/bin/env bash
# Installs every Debian package that building, testing and running tsnative
# need, on a Debian 12 machine with nothing but the base system and git.
# Run as root (or through sudo). Options: --sans-windows skips the MinGW and
# Wine toolchains.
set -euo pipefail

avecWindows=1
for arg in "$@"; do
  case "$arg" in
    --sans-windows) avecWindows=0 ;;
    *) echo "option inconnue: $arg" >&2; exit 2 ;;
  esac
done

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then exec sudo "$0" "$@"; fi
  echo "installe-dependances.sh doit tourner en root" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
paquets=(
  build-essential cmake pkg-config file binutils
  openjdk-17-jdk-headless junit5
  libp11-kit-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  softhsm2 opensc
  tmux python3 procps strace
  gnuplot-nox
  clang libclang-rt-14-dev
)
if [ "$avecWindows" -eq 1 ]; then
  paquets+=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 binutils-mingw-w64 wine wine64)
fi

manquants=()
for p in "${paquets[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || manquants+=("$p")
done
if [ "$avecWindows" -eq 1 ] && ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q "install ok installed"; then
  dpkg --add-architecture i386
  manquants+=(wine32:i386)
fi

if [ "${#manquants[@]}" -gt 0 ]; then
  echo "Paquets a installer: ${manquants[*]}"
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${manquants[@]}"
else
  echo "Toutes les dependances sont presentes."
fi
