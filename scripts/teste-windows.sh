#!/usr/bin/env bash
# Builds both Windows DLLs and runs every Windows test: the export and import
# tables of tsnative_win.dll, then each build tree's tests under Wine (JVM
# stand-in end to end, Cryptoki record layout, controller and module tests),
# each tree in a Wine prefix of its own inside it. Exits non-zero on failure.
# Usage: scripts/teste-windows.sh [PREFIXE]   (build trees as construit-windows.sh)
set -uo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
prefixe=${1:-$racine}
debut=$(date +%s)
reussis=0
echoues=0
etapesEchouees=()

compte() {  # compte NOM STATUT
  if [ "$2" -eq 0 ]; then
    reussis=$((reussis + 1))
  else
    echoues=$((echoues + 1))
    etapesEchouees+=("$1")
  fi
}

if ! "$racine/scripts/construit-windows.sh" "$prefixe"; then
  echo "Construction Windows en echec"
  echo "0 passed, 1 failed"
  exit 1
fi
prefixe=$(cd "$prefixe" && pwd)

. "$racine/scripts/lib/tables-dll.sh"
# Exactly the ten JNI methods, undecorated; imports limited to KERNEL32 and the C runtime.
verifieTables() {  # verifieTables DLL OBJDUMP
  verifieExportsDll "$1" "$2"
  compte "exports $1" $?
  verifieImportsDll "$1" "$2"
  compte "imports $1" $?
}

# i686: the methods are stdcall (the object's symbols carry @<argument bytes>:
# 12 for connecte, 8 for the others), so --kill-at really removed a decoration.
verifieStdcall() {  # verifieStdcall DLL
  local dll=$1 symboles m octets statut=0
  symboles=$(i686-w64-mingw32-objdump -t "$dll" | awk '{print $NF}')
  for m in "${methodesJniTsnative[@]}"; do
    octets=8
    [ "$m" = connecte ] && octets=12
    if ! grep -qx "_Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_$m@$octets" \
      <<<"$symboles"; then
      echo "[ECHEC] $m n'est pas __stdcall@$octets dans $dll"
      statut=1
    fi
  done
  [ $statut -ne 0 ] || echo "[ OK ] methodes de $dll en __stdcall"
  compte "stdcall $dll" $statut
}

verifieTables "$prefixe/build-win64/src/tsnative_win.dll" x86_64-w64-mingw32-objdump
verifieTables "$prefixe/build-win32/src/tsnative_win.dll" i686-w64-mingw32-objdump
verifieStdcall "$prefixe/build-win32/src/tsnative_win.dll"

for arbre in "$prefixe/build-win64" "$prefixe/build-win32"; do
  echo "== Tests sous Wine: $arbre"
  journal=$(mktemp)
  ctest --test-dir "$arbre" --output-on-failure -j "$(nproc)" --timeout 900 2>&1 | tee "$journal"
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
done

echo
[ "${#etapesEchouees[@]}" -eq 0 ] || echo "Etapes en echec: ${etapesEchouees[*]}"
echo "Duree: $(($(date +%s) - debut)) s"
echo "$reussis passed, $echoues failed"
[ "$echoues" -eq 0 ]
