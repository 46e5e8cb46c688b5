#!/usr/bin/env bash
# Builds tsnative and runs every test: the C++ tests (plain and under
# AddressSanitizer/UBSan), the JVM tests against the test module and
# SoftHSM2, the Windows DLLs under Wine, and the packages (scripts/paquets.sh).
# Installs what is missing first.
# Usage: scripts/teste-tout.sh [--sans-windows]
set -uo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
cd "$racine"
avecWindows=1
for arg in "$@"; do
  case "$arg" in
    --sans-windows) avecWindows=0 ;;
    *) echo "option inconnue: $arg" >&2; exit 2 ;;
  esac
done

if [ "$avecWindows" -eq 1 ]; then
  scripts/installe-dependances.sh || exit 1
else
  scripts/installe-dependances.sh --sans-windows || exit 1
fi

jobs=$(nproc)
reussis=0
echoues=0
etapesEchouees=()

# Runs ctest in a build tree and adds its counts to the totals.
lanceCtest() {
  local arbre=$1 journal
  journal=$(mktemp)
  ctest --test-dir "$arbre" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$journal"
  local ligne total rates
  ligne=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$journal" | tail -1)
  if [ -n "$ligne" ]; then
    total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$ligne")
    rates=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$ligne")
    reussis=$((reussis + total - rates))
    echoues=$((echoues + rates))
    [ "$rates" -eq 0 ] || etapesEchouees+=("ctest $arbre")
  else
    echoues=$((echoues + 1))
    etapesEchouees+=("ctest $arbre (aucun resultat)")
  fi
  rm -f "$journal"
}

construit() {
  local arbre=$1; shift
  cmake -S "$racine" -B "$arbre" "$@" >/dev/null && cmake --build "$arbre" -j "$jobs"
}

echo "== Construction et tests (Linux)"
if construit build; then lanceCtest build; else echoues=$((echoues + 1)); etapesEchouees+=("construction build"); fi

echo "== Tests C++ sous AddressSanitizer et UndefinedBehaviorSanitizer"
if construit build-asan -DTSNATIVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 lanceCtest build-asan
else
  echoues=$((echoues + 1)); etapesEchouees+=("construction build-asan")
fi

if [ "$avecWindows" -eq 1 ] && [ -x scripts/teste-windows.sh ]; then
  echo "== DLL Windows sous Wine"
  journal=$(mktemp)
  scripts/teste-windows.sh 2>&1 | tee "$journal"
  statut=${PIPESTATUS[0]}
  ligne=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$journal" | tail -1)
  if [ -n "$ligne" ]; then
    reussis=$((reussis + $(awk '{print $1}' <<<"$ligne")))
    echoues=$((echoues + $(awk '{print $3}' <<<"$ligne")))
  fi
  if [ "$statut" -ne 0 ]; then
    etapesEchouees+=("windows")
    [ -n "$ligne" ] || echoues=$((echoues + 1))
  fi
  rm -f "$journal"
fi

echo "== Paquets : paquet Debian (sur une racine Debian 12 neuve en root), archive Windows"
optionsPaquets=()
[ "$avecWindows" -eq 1 ] || optionsPaquets=(--sans-windows)
if scripts/paquets.sh --sortie build-paquets/sortie "${optionsPaquets[@]}"; then
  optionsTests=()
  [ "$avecWindows" -eq 0 ] || optionsTests=(-DTSNATIVE_ARBRE_WIN64="$racine/build-win64" -DTSNATIVE_ARBRE_WIN32="$racine/build-win32")
  if cmake -S tests/paquets -B build-paquets/tests -DTSNATIVE_PAQUETS="$racine/build-paquets/sortie" \
    "${optionsTests[@]}" >/dev/null; then
    lanceCtest build-paquets/tests
  else
    echoues=$((echoues + 1)); etapesEchouees+=("configuration build-paquets/tests")
  fi
else
  echoues=$((echoues + 1)); etapesEchouees+=("scripts/paquets.sh")
fi

echo
if [ "${#etapesEchouees[@]}" -gt 0 ]; then
  echo "Etapes en echec: ${etapesEchouees[*]}"
fi
echo "$reussis passed, $echoues failed"
[ "$echoues" -eq 0 ] && [ "${#etapesEchouees[@]}" -eq 0 ]
