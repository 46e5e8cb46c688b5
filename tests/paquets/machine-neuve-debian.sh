#!/usr/bin/env bash
# The Debian package on a fresh machine: in a new minimal Debian 12 root of
# the package's architecture (the machine's, or i386 on amd64),
#   1. apt-get install ./tsnative_*.deb, as a user does (dependencies and
#      recommendations come from the package's own declarations);
#   2. the installed demonstration, run from the installed paths only, logs in
#      on a SoftHSM2 token and reads its KOR_DATA object, the JVM loading
#      /usr/lib/jni/libtsnative.so by name;
#   3. apt-get purge: none of the package's files is left, nor any new path
#      bearing its name;
#   4. install, run and purge again: the root's file list afterwards is the
#      one before, file for file.
# Needs root (debootstrap, chroot, mounts): any other user gets status 77,
# which CTest reports as skipped, and so does a TRAVAIL that root alone
# cannot write (scripts/lib/racine-debian.sh, dossierARootSeul).
# Usage: machine-neuve-debian.sh PAQUET.deb DEPOT TRAVAIL
set -euo pipefail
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

dansRacine() {
  chroot "$racine" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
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
lanceDemonstration() {
  SOFTHSM2_CONF_RACINE=/root/jeton/softhsm2.conf TSNATIVE_CODE_PORTEUR=$codePorteur \
    TSNATIVE_VALEUR_KOR_DATA=$valeur \
    python3 "$depot/tests/paquets/demo_installee.py" --racine "$racine" --depot "$depot" \
      --travail "$travail/demo-$1" || echoue "démonstration installée ($1)"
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

echo "== Démonstration installée sur un jeton SoftHSM2"
lanceDemonstration premier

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

echo "== Installation, démonstration et purge une seconde fois : la liste des fichiers doit revenir à l'identique"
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
