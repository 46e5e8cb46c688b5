#!/usr/bin/env bash
# Checks what libtsnative.so shows the system: it exports exactly the ten JNI
# methods of the host class, and needs nothing but the C library and the
# dynamic loader's library.
# Usage: verifie-exports.sh <libtsnative.so>
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/java/verifie-exports.sh [options] LIBTSNATIVE.so

Vérifie que libtsnative.so exporte exactement les dix méthodes JNI et ne
dépend que de la librairie C et du chargeur.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
bibliotheque=$1
prefixe=Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_
attendus=$(printf "${prefixe}%s\n" connecte initialiseLibrairie etatConnexionCarte assistantAuthentification \
  etatSaisieCodePorteur recyclageCodePorteur authentificationApresRetraitCarte \
  authentificationApresRetraitLecteur lectureObjetDonneesApplicatives modificationObjetDonneesApplicatives | sort)
exportes=$(nm -D --defined-only "$bibliotheque" | awk 'NF == 3 {print $3}' | sort)
statut=0
if [ "$exportes" != "$attendus" ]; then
  echo "symboles exportes inattendus:" >&2
  diff <(echo "$attendus") <(echo "$exportes") >&2 || true
  statut=1
fi
necessaires=$(readelf -d "$bibliotheque" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for n in $necessaires; do
  case "$n" in
    libc.so.*|libdl.so.*) ;;
    *) echo "dependance inattendue: $n" >&2; statut=1 ;;
  esac
done
echo "exportes:"; echo "$exportes"
echo "necessaires:"; echo "$necessaires"
exit "$statut"
