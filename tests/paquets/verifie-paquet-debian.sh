#!/usr/bin/env bash
# What the Debian package holds and declares, read from the .deb itself:
# its fields, version and architecture, its exact file list (Debian's Java
# layout), the library's processor (ELF class and machine), exports and
# links, its hardening, the launcher's --version, a table of codes that names
# every code of the library, and the Java API jar with its Javadoc
# (verifie_api.py). Every check reads files only: the package of another
# processor (i386, arm64) is checked here as the machine's is.
# Usage: verifie-paquet-debian.sh PAQUET.deb VERSION DEPOT TRAVAIL [ARCHITECTURE]
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/paquets/verifie-paquet-debian.sh [options] PAQUET.deb VERSION DEPOT TRAVAIL

Ce que contient et déclare le paquet Debian, lu dans le .deb : champs, liste
exacte des fichiers, dépôt Maven, librairie, lanceur, table des codes, jar de
l'API et sa Javadoc.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"

[ $# -eq 4 ] || [ $# -eq 5 ] || { echo "usage : $0 PAQUET.deb VERSION DEPOT TRAVAIL [ARCHITECTURE]" >&2; exit 2; }
paquet=$1 version=$2 depot=$3 travail=$4 architecture=${5:-$(dpkg --print-architecture)}
. "$(dirname "$0")/verifications.sh"

champ() { dpkg-deb -f "$paquet" "$1"; }
[ "$(champ Package)" = tsnative ]; verifie "Package: tsnative" $? "$(champ Package)"
[ "$(champ Version)" = "$version" ]; verifie "Version: $version (celle du projet)" $? "$(champ Version)"
[ "$(champ Architecture)" = "$architecture" ]; verifie "Architecture: $architecture" $? "$(champ Architecture)"
# A Java runtime of at least 17, the C library from dpkg-shlibdeps.
grep -Eq '(^|, )default-jre-headless \(>= 2:1\.17\) \| java17-runtime-headless(,|$)' <<<"$(champ Depends)" &&
  grep -Eq '(^|, )libc6 \(>= [0-9.]+\)' <<<"$(champ Depends)"
verifie "Depends: runtime Java 17 et libc6" $? "$(champ Depends)"
[ "$(champ Recommends)" = "softhsm2, opensc, pcscd" ]; verifie "Recommends: softhsm2, opensc, pcscd" $? "$(champ Recommends)"
# Java's graphical part, for tsnative-demo --fenetre.
[ "$(champ Suggests)" = "openjdk-17-jre" ]; verifie "Suggests: openjdk-17-jre" $? "$(champ Suggests)"
description=$(champ Description)
for tenu in /usr/lib/jni/libtsnative.so tsnative-api.jar Javadoc /usr/share/maven-repo tsnative-demo "test module"; do
  [[ $description == *"$tenu"* ]]; verifie "Description : nomme $tenu" $?
done

attendu="/usr/bin/tsnative-demo
/usr/lib/jni/libtsnative.so
/usr/share/doc/tsnative/README.md
/usr/share/doc/tsnative/changelog.gz
/usr/share/doc/tsnative/contrat-jni.md
/usr/share/doc/tsnative/copyright
/usr/share/java/pkcs11-exception-substitut-$version.jar
/usr/share/java/pkcs11-exception-substitut.jar -> pkcs11-exception-substitut-$version.jar
/usr/share/java/tsnative-api-$version.jar
/usr/share/java/tsnative-api.jar -> tsnative-api-$version.jar
/usr/share/java/tsnative-hote-$version.jar
/usr/share/java/tsnative-hote.jar -> tsnative-hote-$version.jar
/usr/share/lintian/overrides/tsnative
/usr/share/man/man1/tsnative-demo.1.gz
/usr/share/maven-repo/fr/tarvel/kor3/pkcs11-exception-substitut/$version/pkcs11-exception-substitut-$version.jar -> ../../../../../../java/pkcs11-exception-substitut.jar
/usr/share/maven-repo/fr/tarvel/kor3/pkcs11-exception-substitut/$version/pkcs11-exception-substitut-$version.pom
/usr/share/maven-repo/fr/tarvel/kor3/pkcs11-exception-substitut/debian/pkcs11-exception-substitut-debian.jar -> ../../../../../../java/pkcs11-exception-substitut.jar
/usr/share/maven-repo/fr/tarvel/kor3/pkcs11-exception-substitut/debian/pkcs11-exception-substitut-debian.pom
/usr/share/maven-repo/fr/tarvel/kor3/tsnative-api/$version/tsnative-api-$version.jar -> ../../../../../../java/tsnative-api.jar
/usr/share/maven-repo/fr/tarvel/kor3/tsnative-api/$version/tsnative-api-$version.pom
/usr/share/maven-repo/fr/tarvel/kor3/tsnative-api/debian/tsnative-api-debian.jar -> ../../../../../../java/tsnative-api.jar
/usr/share/maven-repo/fr/tarvel/kor3/tsnative-api/debian/tsnative-api-debian.pom
/usr/share/tsnative/lib/options.sh
/usr/share/tsnative/provisionne-softhsm.sh"
# The Javadoc's own files are javadoc's to choose: checked below by what they say.
contenu=$(dpkg-deb -c "$paquet" | grep -v '^d' | sed -E 's/^([^ ]+ +){5}\.//' | grep -v '^/usr/share/doc/tsnative/api/' |
  LC_ALL=C sort)
[ "$contenu" = "$attendu" ]; verifie "fichiers du paquet" $? "$(diff <(echo "$attendu") <(echo "$contenu") | grep '^[<>]' | tr '\n' ' ')"

rm -rf "$travail"
mkdir -p "$travail"
dpkg-deb -x "$paquet" "$travail"
librairie=$travail/usr/lib/jni/libtsnative.so

# The library is built for the package's processor.
case $architecture in
  amd64) elf="ELF64 Advanced Micro Devices X86-64" ;;
  i386) elf="ELF32 Intel 80386" ;;
  arm64) elf="ELF64 AArch64" ;;
  *) elf="architecture $architecture inconnue de ce test" ;;
esac
entete=$(readelf -hW "$librairie")
lu="$(sed -n 's/^ *Class: *//p' <<<"$entete") $(sed -n 's/^ *Machine: *//p' <<<"$entete")"
[ "$lu" = "$elf" ]; verifie "libtsnative.so : $elf" $? "$lu"

# The version stays out of the library: the same ten exports, the same texts.
exports=$(nm -D --defined-only "$librairie" | awk '$2 == "T" {print $3}' | LC_ALL=C sort)
. "$depot/scripts/lib/tables-dll.sh"
attendus=$(printf 'Java_fr_tarvel_kor3_exemple_modele_jni_TraitementsSpecifiquesImplementation_%s\n' \
  "${methodesJniTsnative[@]}" | LC_ALL=C sort)
[ "$exports" = "$attendus" ]; verifie "exports de libtsnative.so : les dix méthodes JNI" $? "$(echo $exports)"
! grep -aqF "$version" "$librairie"; verifie "la version n'est pas dans libtsnative.so" $?
besoins=$(readelf -d "$librairie" | awk '/\(NEEDED\)/ {print $NF}' | tr -d '[]' | tr '\n' ' ')
# On arm64 the stack protector's guard (__stack_chk_guard) lives in the
# dynamic loader, which the C library package ships (libc6).
besoinsAttendus="libc.so.6 "
[ "$architecture" != arm64 ] || besoinsAttendus="libc.so.6 ld-linux-aarch64.so.1 "
[ "$besoins" = "$besoinsAttendus" ]; verifie "libtsnative.so ne dépend que de la bibliothèque C : $besoinsAttendus" $? "$besoins"
# Debian's hardening flags reached the build: full RELRO, stack protector.
# (Each tool's output is read whole before it is searched: grep -q in a pipe
# may stop reading early, and the tool's SIGPIPE then fails the check.)
grep -q GNU_RELRO <<<"$(readelf -lW "$librairie")" && grep -Eq 'FLAGS.*BIND_NOW|FLAGS_1.*NOW' <<<"$(readelf -dW "$librairie")"
verifie "libtsnative.so : RELRO complet" $?
grep -q ' __stack_chk_fail@' <<<"$(nm -D --undefined-only "$librairie")"; verifie "libtsnative.so : protection de la pile" $?
! grep -Eq '\.(debug_[a-z]+|comment|symtab) ' <<<"$(readelf -SW "$librairie")"; verifie "libtsnative.so sans symboles ni sections de débogage" $?

# Debian's Maven repository: each link reaches its jar in /usr/share/java, each
# POM names its artifact and version, the API's depends on the stand-in at
# version "debian" (what maven-repo-helper writes).
for artefact in tsnative-api pkcs11-exception-substitut; do
  for versionPom in "$version" debian; do
    dossierPom=$travail/usr/share/maven-repo/fr/tarvel/kor3/$artefact/$versionPom
    [ "$(readlink -f "$dossierPom/$artefact-$versionPom.jar")" = "$(readlink -f "$travail/usr/share/java/$artefact.jar")" ]
    verifie "maven-repo : $artefact-$versionPom.jar mène à /usr/share/java/$artefact.jar" $?
    lu=$(python3 - "$dossierPom/$artefact-$versionPom.pom" <<'FIN'
import sys
import xml.etree.ElementTree as ET
m = "{http://maven.apache.org/POM/4.0.0}"
pom = ET.parse(sys.argv[1]).getroot()
dependances = [d.findtext(m + "artifactId") + ":" + d.findtext(m + "version")
               for d in pom.iter(m + "dependency")]
print(pom.findtext(m + "groupId"), pom.findtext(m + "artifactId"), pom.findtext(m + "version"), *dependances)
FIN
)
    attenduPom="fr.tarvel.kor3 $artefact $versionPom"
    [ "$artefact" = pkcs11-exception-substitut ] || attenduPom+=" pkcs11-exception-substitut:debian"
    [ "$lu" = "$attenduPom" ]; verifie "maven-repo : $artefact-$versionPom.pom" $? "$lu"
  done
done

python3 "$(dirname "$0")/verifie_api.py" "$travail/usr/share/java/tsnative-api.jar" \
  "$travail/usr/share/doc/tsnative/api" "$version" "$depot"
echecs=$((echecs + $?))

manifeste=$(python3 -c 'import sys, zipfile; print(zipfile.ZipFile(sys.argv[1]).read("META-INF/MANIFEST.MF").decode())' \
  "$travail/usr/share/java/tsnative-hote.jar" | tr -d '\r')
grep -qx "Implementation-Version: $version" <<<"$manifeste"; verifie "tsnative-hote.jar : Implementation-Version $version" $?

sortie=$("$travail/usr/bin/tsnative-demo" --version 2>&1)
[ "$sortie" = "tsnative-demo $version" ]; verifie "tsnative-demo --version" $? "$sortie"
# The simulated readers are not packaged: the launcher says so, without a JVM.
sortie=$("$travail/usr/bin/tsnative-demo" --simulation 2>&1)
statut=$?
[ "$statut" -eq 1 ] && grep -q "mode --simulation absent de cette installation" <<<"$sortie"
verifie "tsnative-demo --simulation : absente du paquet, dit clairement" $? "statut $statut : $sortie"
[[ $(zcat "$travail/usr/share/doc/tsnative/changelog.gz") == "tsnative ($version) "* ]]
verifie "changelog : entrée $version" $?

# Every code the library defines is in the shipped table, with its value.
table=$travail/usr/share/doc/tsnative/contrat-jni.md
manquants=()
nombre=0
while read -r nom valeur; do
  nombre=$((nombre + 1))
  grep -qiF "| $valeur | $nom |" "$table" || manquants+=("$nom")
done < <(sed -nE 's/^constexpr CK_RV (CKR_TS_[A-Z0-9_]+) = (0x[0-9A-Fa-f]{8})UL;.*/\1 \2/p' "$depot"/src/*.h)
[ "$nombre" -gt 0 ] && [ "${#manquants[@]}" -eq 0 ]
verifie "table des codes : les $nombre codes de la librairie" $? "absents : ${manquants[*]:-aucun code lu dans src}"

# And every message identifier, with its value, in the table and in the manual page.
manquants=()
nombre=0
page=$(zcat "$travail/usr/share/man/man1/tsnative-demo.1.gz")
while read -r nom valeur; do
  nombre=$((nombre + 1))
  grep -qiF "| $valeur | $nom |" "$table" || manquants+=("$nom")
  grep -qiF "$valeur $nom" <<<"$page" || manquants+=("$nom (page de manuel)")
done < <(sed -nE 's/^constexpr IdentifiantMessage (MSG_TS_[A-Z0-9_]+) = (0x[0-9A-Fa-f]{8})UL;.*/\1 \2/p' "$depot"/src/*.h)
[ "$nombre" -gt 0 ] && [ "${#manquants[@]}" -eq 0 ]
verifie "table et page de manuel : les $nombre identifiants de message" $? "absents : ${manquants[*]:-aucun message lu dans src}"

[ "$echecs" -eq 0 ]
