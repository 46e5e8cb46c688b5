#!/usr/bin/env bash
# The Windows archive as a user receives it: unpacked into a folder of its
# own, its checksums right (the one beside it and the one inside it), its
# exact file list, the Java API jar and its Javadoc, each DLL built for the
# processor its folder names (and saying so, with the version, in its file
# properties), with the ten JNI methods as its only exports and KERNEL32 and
# the C runtime as its only imports. The unpacked files stay for the end-to-end run under Wine.
# Usage: verifie-archive-windows.sh ARCHIVE.zip VERSION DEPOT DEBALLAGE
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/paquets/verifie-archive-windows.sh [options] ARCHIVE.zip VERSION DEPOT DEBALLAGE

L'archive Windows telle qu'un utilisateur la reçoit : dépaquetée dans
DEBALLAGE, ses sommes, ses fichiers, le jar de l'API et sa Javadoc, chaque DLL
et ses exports.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"

[ $# -eq 4 ] || { echo "usage : $0 ARCHIVE.zip VERSION DEPOT DEBALLAGE" >&2; exit 2; }
archive=$(readlink -f "$1") version=$2 depot=$3 deballage=$4
. "$depot/scripts/lib/tables-dll.sh"
. "$(dirname "$0")/verifications.sh"

nom=tsnative-$version-windows
[ "$(basename "$archive")" = "$nom.zip" ]; verifie "nom de l'archive : $nom.zip" $? "$(basename "$archive")"
(cd "$(dirname "$archive")" && grep " $nom.zip\$" SHA256SUMS | sha256sum -c --strict - >/dev/null)
verifie "somme SHA-256 de l'archive (SHA256SUMS à côté d'elle)" $?

rm -rf "$deballage"
mkdir -p "$deballage"
(cd "$deballage" && cmake -E tar xf "$archive")
verifie "archive dépaquetée" $?
dossier=$deballage/$nom
attendu="README.md
SHA256SUMS
WINDOWS.txt
contrat-jni.md
i686/tsnative_win.dll
java/pkcs11-exception-substitut.jar
java/tsnative-api.jar
java/tsnative-hote.jar
x86_64/tsnative_win.dll"
# The Javadoc (api/) is javadoc's own files: checked below by what they say.
tous=$(cd "$dossier" 2>/dev/null && find . -type f -printf '%P\n' | LC_ALL=C sort)
contenu=$(grep -v '^api/' <<<"$tous")
[ "$contenu" = "$attendu" ]; verifie "fichiers de l'archive, sous $nom/" $? "$(echo $contenu)"
(cd "$dossier" && sha256sum -c --strict SHA256SUMS >/dev/null)
verifie "sommes SHA-256 des fichiers (SHA256SUMS de l'archive)" $?
[ "$(cd "$dossier" && awk '{print $2}' SHA256SUMS | LC_ALL=C sort)" = "$(grep -vx SHA256SUMS <<<"$tous")" ]
verifie "SHA256SUMS couvre chaque fichier" $?
python3 "$(dirname "$0")/verifie_api.py" "$dossier/java/tsnative-api.jar" "$dossier/api" "$version" "$depot"
echecs=$((echecs + $?))
grep -q "^tsnative $version for Windows" "$dossier/WINDOWS.txt"; verifie "WINDOWS.txt : version $version" $?

for chaine in x86_64 i686; do
  case $chaine in
    x86_64) format=pei-x86-64 ;;
    i686) format=pei-i386 ;;
  esac
  dll=$dossier/$chaine/tsnative_win.dll
  objdump=$chaine-w64-mingw32-objdump
  grep -q "file format $format\$" <<<"$("$objdump" -f "$dll" 2>/dev/null)"
  verifie "$chaine/tsnative_win.dll est au format $format" $?
  verifieTablesDll "$dll" "$objdump" || echecs=$((echecs + 1))
  # Its file properties (a UTF-16 resource) give the version and the processor.
  proprietes=$(strings -el "$dll")
  grep -qx "$version" <<<"$proprietes" && grep -qF "($chaine)" <<<"$proprietes"
  verifie "$chaine/tsnative_win.dll : version $version et processeur $chaine dans ses propriétés" $?
done

[ "$echecs" -eq 0 ]
