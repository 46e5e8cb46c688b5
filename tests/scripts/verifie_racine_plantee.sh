#!/usr/bin/env bash
# The scripts that work as root in a Debian root of their own never run a tree
# that someone else could have made or changed. The plant: a tree with the
# fresh-machine check's mark and an executable git (so that debootstrap is
# skipped and the tree reused), whose chown, which root runs inside the tree,
# writes the uid it runs with into a witness file, and nothing else. Cases:
#   - made by nobody in a folder anyone can write (sticky, as /var/tmp);
#   - made by nobody, in a folder of root's alone;
#   - made by root, in a folder that another group can write;
#   - DOSSIER.base a symbolic link to a tree of root's;
#   - the package test's work folder in the shared folder (its debootstrap is
#     a stand-in here, that records its call);
#   - the control: the same tree, root's own, in a folder of root's alone, is
#     used, and its chown does run as root (so that the witness can tell).
# Needs root, and a work folder that root alone can write (the build tree of
# a checkout of root's): status 77 otherwise, which CTest reports as skipped.
# Usage: verifie_racine_plantee.sh DEPOT TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_racine_plantee.sh [options] DEPOT TRAVAIL

Vérifie que les scripts qui travaillent en root dans une racine Debian ne
lancent jamais un arbre qu'un autre a pu faire ou changer. En root (statut 77,
ignoré, sinon).

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
depot=$(realpath "$1")
travail=$(realpath -m "$2")
. "$depot/scripts/lib/racine-debian.sh"

if [ "$(id -u)" -ne 0 ]; then
  echo "IGNORE : il faut être root (le défaut se voit quand root lance les scripts)"
  exit 77
fi
if ! raison=$(dossierARootSeul "$travail" 2>&1); then
  echo "IGNORE : le dossier de travail n'est pas à root seul : $raison"
  exit 77
fi
# Our own folder only: emptied when it is ours (nothing mounted left in it).
if grep -q " $travail/" /proc/mounts; then
  echo "ECHEC : des montages restent dans $travail ; rien n'est effacé"
  exit 1
fi
rm -rf --one-file-system "$travail"
mkdir -p -m 755 "$travail"
# Where nobody may go: a folder of the system's temporary folder.
partage=$(mktemp -d)
chmod 755 "$partage"
nettoie() {
  local d
  for d in "$travail" "$partage"; do
    demonteRacine "$d/prive/racine" 2>/dev/null
    for m in $(grep -oE " $d/[^ ]+" /proc/mounts | sort -r); do umount -l "$m" 2>/dev/null; done
    grep -q " $d/" /proc/mounts || rm -rf --one-file-system "$d"
  done
}
trap nettoie EXIT

# The plant, made by nobody: a shell and its libraries, the mark, git, chown.
mkdir -m 1777 "$partage/commun"
setpriv --reuid=65534 --regid=65534 --clear-groups env -i PATH=/usr/bin:/bin bash -c '
  set -e
  p=$1
  mkdir -p "$p/usr/bin" "$p/bin" "$p/proc" "$p/sys" "$p/dev/pts" "$p/dev/shm" "$p/etc" "$p/root" \
    "$p/usr/local/bin" "$p/tmp"
  cp "$(readlink -f /bin/dash)" "$p/usr/bin/sh"
  cp "$p/usr/bin/sh" "$p/bin/sh"
  for b in $(ldd /bin/dash | grep -oE "/[^ ]+"); do cp -L --parents "$b" "$p"; done
  touch "$p/.tsnative-verification"
  cat >"$p/usr/bin/chown" <<"FIN"
#!/bin/sh
while read -r cle valeur reste; do
  if [ "$cle" = Uid: ]; then echo "chown planté exécuté avec Uid: $valeur" >/temoin; fi
done </proc/self/status
FIN
  chmod 755 "$p/usr/bin/chown"
  cp "$p/usr/bin/chown" "$p/bin/chown"
  cp "$p/usr/bin/chown" "$p/usr/bin/git"' sh "$partage/commun/racine.base" || { echo "ECHEC : plante non faite"; exit 1; }

echecs=0
echoue() {
  echo "ECHEC $1"
  sed 's/^/    /' <<<"$sortie"
  echecs=$((echecs + 1))
}

# verifie NOM DOSSIER MOTIF: the check on DOSSIER refuses (status 1, MOTIF
# said) and no program of the tree ran.
verifie() {
  local nom=$1 dossier=$2 motif=$3 statut
  sortie=$(timeout 300 "$depot/scripts/verifie-machine-neuve.sh" --sans-utilisateur "$dossier" true 2>&1 </dev/null)
  statut=$?
  if [ -e "$dossier/temoin" ] || [ -e "$dossier.base/temoin" ]; then
    sortie+=$'\n'"témoin : $(cat "$dossier/temoin" "$dossier.base/temoin" 2>/dev/null)"
    echoue "$nom : un programme de l'arbre planté a tourné en root"
  elif [ "$statut" -ne 1 ] || ! grep -q -- "$motif" <<<"$sortie"; then
    echoue "$nom : statut $statut, « $motif » attendu dans le refus"
  else
    echo "[ OK ] $nom : refusé ($(grep -m1 -- "$motif" <<<"$sortie"))"
  fi
}

# 1. As a user plants it in /var/tmp before root's first check.
verifie "plante de nobody dans un dossier partagé" "$partage/commun/racine" \
  "ouvert en écriture à d'autres que root"

# 2. Nobody's tree, moved into a folder of root's (a folder made open, then closed).
mkdir -p "$travail/prive"
cp -a "$partage/commun/racine.base" "$travail/prive/racine.base"
verifie "plante de nobody dans un dossier de root" "$travail/prive/racine" "appartient à l'utilisateur 65534"
rm -rf "$travail/prive/racine.base"

# Root's own copy of the tree, for what follows.
cp -a "$partage/commun/racine.base" "$travail/arbre-root"
chown -R 0:0 "$travail/arbre-root"

# 3. A folder that another group can write.
mkdir -p -m 775 "$travail/groupe"
chgrp 65534 "$travail/groupe"
cp -a "$travail/arbre-root" "$travail/groupe/racine.base"
verifie "arbre de root dans un dossier ouvert au groupe nogroup" "$travail/groupe/racine" \
  "ouvert en écriture à d'autres que root"

# 4. DOSSIER.base a symbolic link (to a tree that would run).
mkdir -p "$travail/lien"
ln -s "$travail/arbre-root" "$travail/lien/racine.base"
verifie "DOSSIER.base lien symbolique" "$travail/lien/racine" "lien symbolique"

# 5. The package test, its work folder in the shared folder: skipped before anything runs.
mkdir -p "$travail/outils"
printf '#!/bin/sh\necho "debootstrap $*" >>"%s/debootstrap-appele"\nexit 1\n' "$travail" >"$travail/outils/debootstrap"
chmod 755 "$travail/outils/debootstrap"
sortie=$(PATH="$travail/outils:$PATH" timeout 300 "$depot/tests/paquets/machine-neuve-debian.sh" \
  "$travail/absent.deb" "$depot" "$partage/commun/machine-neuve" 2>&1 </dev/null)
statut=$?
if [ -e "$travail/debootstrap-appele" ] || [ -e "$partage/commun/machine-neuve" ]; then
  echoue "test du paquet, travail dans un dossier partagé : la racine y a été préparée"
elif [ "$statut" -ne 77 ] || ! grep -q "ouvert en écriture à d'autres que root" <<<"$sortie"; then
  echoue "test du paquet, travail dans un dossier partagé : statut $statut (77 et la raison attendus)"
else
  echo "[ OK ] test du paquet, travail dans un dossier partagé : ignoré, rien préparé"
fi

# 6. Control: root's tree in root's folder is taken as the kept root, and its chown runs as root.
cp -a "$travail/arbre-root" "$travail/prive/racine.base"
# A witness left by a case above (a tree that ran when it should not) tells nothing here.
rm -f "$travail/prive/racine.base/temoin"
sortie=$(timeout 300 "$depot/scripts/verifie-machine-neuve.sh" --sans-utilisateur "$travail/prive/racine" true 2>&1 </dev/null)
if grep -q "chown planté exécuté avec Uid: 0" "$travail/prive/racine/temoin" 2>/dev/null; then
  echo "[ OK ] témoin : l'arbre de root, dans un dossier de root, est repris et son chown tourne en root"
else
  echoue "témoin : l'arbre de root n'a pas tourné (le témoin ne prouverait rien)"
fi
demonteRacine "$travail/prive/racine"

[ "$echecs" -eq 0 ] && echo "racines plantées : toutes refusées"
[ "$echecs" -eq 0 ]
