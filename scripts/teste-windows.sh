#!/usr/bin/env bash
# Builds both Windows DLLs and runs every Windows test: the export and import
# tables of tsnative_win.dll, then each build tree's tests under Wine (JVM
# stand-in end to end, Cryptoki record layout, controller and module tests),
# each tree in a Wine prefix of its own inside it. Exits non-zero on failure.
set -uo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"
. "$racine/scripts/lib/comptage.sh"

usage() {
  cat <<'FIN'
Usage : scripts/teste-windows.sh [options] [PRÉFIXE]

Construit les deux DLL Windows (scripts/construit-windows.sh) et lance tous les
tests Windows : tables d'exports et d'imports de tsnative_win.dll, puis les tests
de chaque arbre sous Wine (JVM de substitution de bout en bout, disposition des
structures Cryptoki, tests du contrôleur et du module), chaque arbre dans un
préfixe Wine à lui. Finit par la ligne « N passed, M failed » ; statut non nul
en cas d'échec.

  PRÉFIXE     dossier des arbres build-win64 et build-win32 [le dépôt]
Options :
  -h, --help  affiche cette aide
FIN
}

litArgumentSeul préfixe "$@"
prefixe=${argument:-$racine}
debut=$(date +%s)

compte() {  # compte NOM STATUT
  compteEtape "$@"
}

if ! "$racine/scripts/construit-windows.sh" "$prefixe"; then
  compteEchecEtape "construction Windows"
  bilanComptage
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
  compteCtest "$arbre" -j "$(nproc)" --timeout 900
done

echo
echo "Durée : $(($(date +%s) - debut)) s"
bilanComptage
