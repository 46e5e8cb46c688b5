#!/usr/bin/env bash
# Builds the libFuzzer target with clang and runs it for a bounded time from
# the corpus kept in the tree; the inputs it finds go to a scratch corpus in
# the build folder, the tree's is never written. Any crash, leak, unwiped or
# unreleased text, or input running past its time limit fails the run.
# Usage: lance-fuzz.sh <source tree> <build folder> <seconds>
# Exits 77 (skipped) when clang++ or libFuzzer is missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/fautes/lance-fuzz.sh [options] SOURCES DOSSIER SECONDES

Construit la cible libFuzzer avec clang et la lance SECONDES secondes depuis le
corpus du dépôt ; ce qu'elle trouve va dans DOSSIER. Statut 77 (ignoré) sans
clang++ ni libFuzzer.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
if [ $# -ne 3 ]; then
  echo "usage: $0 <sources> <dossier> <secondes>" >&2
  exit 2
fi
sources=$1
dossier=$2
duree=$3

clang=$(command -v clang++ || true)
if [ -z "$clang" ]; then
  echo "clang++ introuvable (paquets clang et libclang-rt-14-dev): test ignore"
  exit 77
fi
cmake -S "$sources/tests/fautes/fuzz" -B "$dossier" -DCMAKE_CXX_COMPILER="$clang" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTSNATIVE_SOURCES="$sources" >"$dossier.cmake.log" 2>&1 ||
  { cat "$dossier.cmake.log"; exit 1; }
if ! cmake --build "$dossier" -j2 >"$dossier.build.log" 2>&1; then
  if grep -q -- "-lclang_rt.fuzzer\|libclang_rt.fuzzer" "$dossier.build.log"; then
    echo "libFuzzer introuvable (paquet libclang-rt-14-dev): test ignore"
    exit 77
  fi
  cat "$dossier.build.log"
  exit 1
fi

travail="$dossier/corpus-travail"
mkdir -p "$travail"
# One job, inputs held to 10 s each; leaks checked after every input.
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
  "$dossier/cible_fuzz" -max_total_time="$duree" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$travail" "$sources/tests/fautes/corpus"
