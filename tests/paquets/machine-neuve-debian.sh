#!/usr/bin/env bash
# The Debian package on a fresh machine: in a new minimal Debian 12 root of
# the package's architecture (the machine's, or i386 on amd64), where, as on
# a fresh Debian, no locale is set (no LANG, no LC_ALL),
#   1. apt-get install ./tsnative_*.deb, as a user does (dependencies and
#      recommendations come from the package's own declarations);
#   2. the installed demonstration, run from the installed paths only, makes
#      its own SoftHSM2 token on first use (~/.local/share/tsnative-demo,
#      mode 700), logs in and reads its KOR_DATA object, the JVM loading
#      /usr/lib/jni/libtsnative.so by name, its accented texts whole;
#   3. the Maven example (exemples/maven-lecture) built offline with Debian's
#      Maven against the package's /usr/share/maven-repo, then run on that
#      token;
#   4. apt-get purge: none of the package's files is left, nor any new path
#      bearing its name (the user's token is the user's: removed by the test);
#   5. install, run (on a token given by SOFTHSM2_CONF) and purge again: the
#      root's file list afterwards is the one before, file for file.
# Needs root (debootstrap, chroot, mounts): any other user gets status 77,
# which CTest reports as skipped, and so does a TRAVAIL that root alone
# cannot write (scripts/lib/racine-debian.sh, dossierARootSeul).
# Usage: machine-neuve-debian.sh PAQUET.deb DEPOT TRAVAIL
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/paquets/machine-neuve-debian.sh [options] PAQUET.deb DEPOT TRAVAIL

Le paquet Debian sur une machine neuve : une racine Debian 12 minimale sans
locale, le paquet installé par apt-get, la démonstration installée (son jeton
SoftHSM2 fait au premier lancement), l'exemple Maven construit hors ligne,
puis la purge, deux fois. En root (statut 77, ignoré, sinon).

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
trap 'echo "ECHEC : commande en échec, ligne $LINENO de $0"' ERR

if [ $# -ne 3 ]; then
  echo "usage : $0 PAQUET.deb DEPOT TRAVAIL" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "IGNORE : il faut être root pour créer et utiliser une racine Debian (debootstrap, chroot)"
  exit 77
fi
paquet=$(readlink -f "$1")
depot=$(readlink -f "$2")
travail=$3
. "$depot/scripts/lib/racine-debian.sh"

travail=$(realpath -m "$travail")
# Root debootstraps and chroots there: a folder that another user can change
# (a checkout of theirs, a shared temporary folder) could have its tree
# replaced before root runs it. Not a fault of the package: skipped, saying why.
if ! raison=$(dossierARootSeul "$travail" 2>&1); then
  echo "IGNORE : $raison"
  exit 77
fi
mkdir -p "$travail"
racine=$travail/racine
supprimeRacine "$racine"
trap 'demonteRacine "$racine"' EXIT
# Stopped by CTest's timeout: the mounts are undone all the same.
trap 'exit 143' TERM INT

architecture=$(dpkg-deb -f "$paquet" Architecture)
echo "== Racine Debian 12 minimale ($architecture)"
debut=$(date +%s)
miroir=$(miroirDebian)
[ -n "$miroir" ] || { echo "ECHEC : aucune source apt pour bookworm sur cette machine"; exit 1; }
# Nothing but the minimal base: not even git or the certificates.
prepareRacine "$racine" "$miroir" "" "$architecture" >"$travail/debootstrap.log" 2>&1 || { tail -20 "$travail/debootstrap.log"; exit 1; }
echo "   faite en $(($(date +%s) - debut)) s"
# No service starts inside the root (pcscd's package would start its daemon).
printf '#!/bin/sh\nexit 101\n' >"$racine/usr/sbin/policy-rc.d"
chmod 755 "$racine/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$racine/etc/resolv.conf"
monteRacine "$racine"

# No locale, as on a fresh Debian.
dansRacine() {
  chroot "$racine" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
    DEBIAN_FRONTEND=noninteractive "$@"
}
echoue() {
  echo "ECHEC : $*"
  exit 1
}

# The token is made on this machine by the project's own script and only its
# files go into the root; the codes travel in the environment, never in an
# argument.
codePorteur=6194027
codeDeblocage=83620517
valeur="Objet KOR_DATA du paquet installe"
TSNATIVE_CODE_PORTEUR=$codePorteur TSNATIVE_CODE_DEBLOCAGE=$codeDeblocage TSNATIVE_VALEUR_KOR_DATA=$valeur \
  "$depot/scripts/provisionne-softhsm.sh" "$travail/jeton" >/dev/null
mkdir -p "$racine/root/jeton"
cp -a "$travail/jeton/tokens" "$racine/root/jeton/"
printf 'directories.tokendir = /root/jeton/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' \
  >"$racine/root/jeton/softhsm2.conf"
cp "$paquet" "$racine/root/"
nomPaquet=$(basename "$paquet")

installe() {
  dansRacine sh -c "cd /root && apt-get install -y -q ./$nomPaquet" >>"$travail/apt.log" 2>&1 \
    || { tail -30 "$travail/apt.log"; echoue "apt-get install ./$nomPaquet"; }
}
purge() {
  dansRacine apt-get purge -y -q tsnative >>"$travail/apt.log" 2>&1 \
    || { tail -30 "$travail/apt.log"; echoue "apt-get purge tsnative"; }
}
# Every path of the root, less what apt, dpkg and the logs keep for themselves
# and the mounted or temporary file systems.
listeFichiers() {
  (cd "$racine" && find . -xdev \
    \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./tmp -o -path ./run \
       -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log \) -prune \
    -o -print | LC_ALL=C sort)
}
lanceDemonstration() {  # lanceDemonstration NOM [--premier-lancement]
  local valeurAttendue=$valeur
  [ "${2:-}" != --premier-lancement ] || valeurAttendue="Donnees KOR_DATA de demonstration"
  SOFTHSM2_CONF_RACINE=/root/jeton/softhsm2.conf TSNATIVE_CODE_PORTEUR=$codePorteur \
    TSNATIVE_CODE_DEBLOCAGE=$codeDeblocage TSNATIVE_VALEUR_KOR_DATA=$valeurAttendue \
    python3 "$depot/tests/paquets/demo_installee.py" --racine "$racine" --depot "$depot" \
      --travail "$travail/demo-$1" ${2:+"$2"} || echoue "démonstration installée ($1)"
}

echo "== apt-get install ./$nomPaquet"
debut=$(date +%s)
dansRacine apt-get update -q >"$travail/apt.log" 2>&1 || { tail -20 "$travail/apt.log"; echoue "apt-get update"; }
listeFichiers >"$travail/neuve"
installe
echo "   fait en $(($(date +%s) - debut)) s"
for recommande in softhsm2 opensc pcscd; do
  [ "$(dansRacine dpkg-query -W -f='${Status}' "$recommande" 2>/dev/null)" = "install ok installed" ] \
    || echoue "$recommande (recommandé par le paquet) n'est pas installé"
done
version=$(dansRacine tsnative-demo --version) || echoue "tsnative-demo --version"
attendue=$(dpkg-deb -f "$paquet" Version)
[ "$version" = "tsnative-demo $attendue" ] || echoue "tsnative-demo --version : « $version »"
echo "   $version"
[ "$(dansRacine dpkg --print-architecture)" = "$architecture" ] || echoue "la racine n'est pas $architecture"
echo "   racine $architecture, JVM : $(dansRacine java -version 2>&1 | tail -n 1)"
copies=$(cd "$racine" && find . -xdev -name 'libtsnative*' -printf '/%P\n')
[ "$copies" = /usr/lib/jni/libtsnative.so ] || echoue "copies de la librairie dans la racine : $copies"

echo "== Démonstration installée, sans locale : son propre jeton SoftHSM2 au premier lancement"
jetonDemo=/root/.local/share/tsnative-demo
lanceDemonstration premier --premier-lancement
droits=$(stat -c %a "$racine$jetonDemo")
[ "$droits" = 700 ] || echoue "$jetonDemo : droits $droits au lieu de 700"
echo "   jeton fait dans $jetonDemo/softhsm (droits $droits)"

echo "== Exemple Maven (exemples/maven-lecture) : construit hors ligne contre /usr/share/maven-repo, lancé sur ce jeton"
debut=$(date +%s)
mapfile -t paquetsMaven < <("$depot/scripts/installe-dependances.sh" --liste-de maven)
dansRacine apt-get install -y -q --no-install-recommends "${paquetsMaven[@]}" >>"$travail/apt.log" 2>&1 \
  || { tail -30 "$travail/apt.log"; echoue "apt-get install ${paquetsMaven[*]}"; }
rm -rf "$racine/root/maven-lecture"
cp -r "$depot/exemples/maven-lecture" "$racine/root/maven-lecture"
dansRacine sh -c 'cd /root/maven-lecture && mvn -o -q -s /etc/maven/settings-debian.xml package' \
  >"$travail/maven.log" 2>&1 || { tail -40 "$travail/maven.log"; echoue "mvn -o package"; }
classes=/root/maven-lecture/target/maven-lecture-1.0.jar:/usr/share/java/tsnative-api.jar:/usr/share/java/pkcs11-exception-substitut.jar
# Built above with no locale (its POM says its sources' encoding); run in a
# UTF-8 one, as a user's terminal has it: choosing its output's charset is
# the application's own launcher's business, as tsnative-demo does for the
# demonstration. The PIN on the example's standard input: printf is the
# shell's own, no process has it in its arguments.
statut=0
printf '%s\n' "$codePorteur" | chroot "$racine" /usr/bin/env -i HOME=/root PATH=/usr/bin:/bin LANG=C.UTF-8 \
  SOFTHSM2_CONF=$jetonDemo/softhsm/softhsm2.conf java -cp "$classes" exemple.maven.LectureMaven \
  /usr/lib/softhsm/libsofthsm2.so >"$travail/maven-lecture.txt" 2>&1 || statut=$?
sortieMaven=$(<"$travail/maven-lecture.txt")
[[ $sortieMaven != *"$codePorteur"* ]] || echoue "exemple Maven : le code figure dans sa sortie"
if [ "$statut" -ne 0 ] || [[ $sortieMaven != *"Porteur authentifié."* ||
    $sortieMaven != *"KOR_DATA : Donnees KOR_DATA de demonstration"* ]]; then
  sed 's/^/    /' "$travail/maven-lecture.txt"
  echoue "exemple Maven : statut $statut"
fi
echo "   construit et lancé en $(($(date +%s) - debut)) s : $(grep '^KOR_DATA' <<<"$sortieMaven")"
# The user's own files, which no purge removes: the example and the token.
rm -rf "$racine/root/maven-lecture" "$racine/root/.local/share/tsnative-demo" "$racine/root/.m2"
rmdir "$racine/root/.local/share" "$racine/root/.local" 2>/dev/null || true

echo "== apt-get purge tsnative"
dansRacine dpkg-query -L tsnative >"$travail/fichiers-paquet"
purge
restes=()
while IFS= read -r chemin; do
  [ "$chemin" != /. ] || continue
  [ -e "$racine$chemin" ] || [ -L "$racine$chemin" ] || continue
  # A folder may stay when another package owns it.
  if [ -d "$racine$chemin" ] && [ ! -L "$racine$chemin" ] && dansRacine dpkg-query -S "$chemin" >/dev/null 2>&1; then
    continue
  fi
  restes+=("$chemin")
done <"$travail/fichiers-paquet"
[ "${#restes[@]}" -eq 0 ] || echoue "restent après la purge : ${restes[*]}"
# The dependencies stay, with what their own scripts made (certificates,
# alternatives...); nothing new may bear the package's name.
nouveaux=$(listeFichiers | LC_ALL=C comm -13 "$travail/neuve" - | grep -i tsnative || true)
[ -z "$nouveaux" ] || echoue "restent après la purge : $(echo $nouveaux)"
echo "   aucun fichier du paquet ne reste ($(wc -l <"$travail/fichiers-paquet") chemins vérifiés)"

echo "== Installation, démonstration (jeton de SOFTHSM2_CONF) et purge une seconde fois : la liste des fichiers doit revenir à l'identique"
listeFichiers >"$travail/avant"
installe
lanceDemonstration second
purge
listeFichiers >"$travail/apres"
if ! diff -u "$travail/avant" "$travail/apres" >"$travail/difference"; then
  head -40 "$travail/difference"
  echoue "la racine n'a plus les mêmes fichiers après la purge"
fi
echo "   $(wc -l <"$travail/avant") chemins, identiques avant l'installation et après la purge"

trap - EXIT
supprimeRacine "$racine"
echo "machine neuve : paquet installé, démonstration réussie, purge complète"
