# Sourced by the package checks: one [ OK ] or [ECHEC] line per check, and
# the number of failed ones in $echecs (the script's status at its end).
#   verifie LIBELLE STATUT [DETAIL]
echecs=0
verifie() {
  if [ "$2" -eq 0 ]; then
    echo "[ OK ] $1"
  else
    echo "[ECHEC] $1${3:+ : $3}"
    echecs=$((echecs + 1))
  fi
}
