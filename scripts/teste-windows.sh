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

methodes=(assistantAuthentification authentificationApresRetraitCarte authentificationApresRetraitLecteur
  connecte etatConnexionCarte etatSaisieCodePorteur initialiseLibrairie lectureObjetDonneesApplicatives
  modificationObjetDonneesApplicatives recyclageCodePorteur)
exportsAttendus=$(for m in "${methodes[@]}"; do
  echo "Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_$m"
done | LC_ALL=C sort)

# Exactly the ten JNI methods, undecorated; imports limited to KERNEL32 and the C runtime.
verifieTables() {  # verifieTables DLL OBJDUMP
  local dll=$1 objdump=$2 tables exports imports interdits statut=0
  if ! tables=$("$objdump" -p "$dll"); then
    echo "[ECHEC] $objdump -p $dll"
    return 1
  fi
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^\t\[ *[0-9]+\] / {print $NF; next} t {t=0}' \
    <<<"$tables" | LC_ALL=C sort)
  if [ "$exports" == "$exportsAttendus" ]; then
    echo "[ OK ] exports de $dll: les dix methodes JNI, sans decoration"
  else
    echo "[ECHEC] exports de $dll:"
    diff <(echo "$exportsAttendus") <(echo "$exports") | sed 's/^/    /'
    statut=1
  fi
  compte "exports $dll" $statut
  imports=$(awk '/DLL Name:/ {print $3}' <<<"$tables")
  interdits=$(grep -Eiv '^(KERNEL32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$' <<<"$imports")
  if [ -n "$imports" ] && [ -z "$interdits" ]; then
    echo "[ OK ] imports de $dll: $(echo $imports)"
    compte "imports $dll" 0
  else
    echo "[ECHEC] imports de $dll: $(echo $imports)"
    compte "imports $dll" 1
  fi
}

# i686: the methods are stdcall (the object's symbols carry @<argument bytes>:
# 12 for connecte, 8 for the others), so --kill-at really removed a decoration.
verifieStdcall() {  # verifieStdcall DLL
  local dll=$1 symboles m octets statut=0
  symboles=$(i686-w64-mingw32-objdump -t "$dll" | awk '{print $NF}')
  for m in "${methodes[@]}"; do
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
  # The prefix's wineserver up for the whole run, stopped by its pid at the
  # end: no test starts while a server is on its way out (lance-wine.sh).
  sh "$arbre/lance-wine.sh" --serveur </dev/null >/dev/null 2>&1 &
  serveur=$!
  journal=$(mktemp)
  ctest --test-dir "$arbre" --output-on-failure -j "$(nproc)" --timeout 900 2>&1 | tee "$journal"
  kill "$serveur" 2>/dev/null
  wait "$serveur" 2>/dev/null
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
