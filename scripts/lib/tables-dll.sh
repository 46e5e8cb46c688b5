# Sourced by the scripts that check a tsnative_win.dll: its export table must
# hold the ten JNI methods, undecorated, and nothing else; its import table
# KERNEL32 and the C runtime only (what every Windows has).
#   verifieExportsDll DLL OBJDUMP  the export table; one [ OK ] or [ECHEC] line
#   verifieImportsDll DLL OBJDUMP  the import table; likewise
#   verifieTablesDll DLL OBJDUMP   both; status 0 when both are right

methodesJniTsnative=(assistantAuthentification authentificationApresRetraitCarte authentificationApresRetraitLecteur
  connecte etatConnexionCarte etatSaisieCodePorteur initialiseLibrairie lectureObjetDonneesApplicatives
  modificationObjetDonneesApplicatives recyclageCodePorteur)

verifieExportsDll() {  # verifieExportsDll DLL OBJDUMP
  local dll=$1 objdump=$2 tables attendus exports
  tables=$("$objdump" -p "$dll") || { echo "[ECHEC] $objdump -p $dll"; return 1; }
  attendus=$(for m in "${methodesJniTsnative[@]}"; do
    echo "Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_$m"
  done | LC_ALL=C sort)
  exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^\t\[ *[0-9]+\] / {print $NF; next} t {t=0}' \
    <<<"$tables" | LC_ALL=C sort)
  if [ "$exports" == "$attendus" ]; then
    echo "[ OK ] exports de $dll : les dix méthodes JNI, sans décoration"
    return 0
  fi
  echo "[ECHEC] exports de $dll :"
  diff <(echo "$attendus") <(echo "$exports") | sed 's/^/    /'
  return 1
}

verifieImportsDll() {  # verifieImportsDll DLL OBJDUMP
  local dll=$1 objdump=$2 tables imports interdits
  tables=$("$objdump" -p "$dll") || { echo "[ECHEC] $objdump -p $dll"; return 1; }
  imports=$(awk '/DLL Name:/ {print $3}' <<<"$tables")
  interdits=$(grep -Eiv '^(KERNEL32\.dll|msvcrt\.dll|api-ms-win-crt-[a-z0-9-]+\.dll)$' <<<"$imports")
  if [ -n "$imports" ] && [ -z "$interdits" ]; then
    echo "[ OK ] imports de $dll : $(echo $imports)"
    return 0
  fi
  echo "[ECHEC] imports de $dll : $(echo $imports)"
  return 1
}

verifieTablesDll() {  # verifieTablesDll DLL OBJDUMP
  local statut=0
  verifieExportsDll "$1" "$2" || statut=1
  verifieImportsDll "$1" "$2" || statut=1
  return $statut
}
