#!/usr/bin/env bash
# Checks the README's commands as a user meets them, in a minimal Debian 12
# root (debootstrap --variant=minbase, plus git) made afresh for each check,
# with a fresh clone of this repository; see usage() for the steps.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"
. "$racine/scripts/lib/racine-debian.sh"

usage() {
  cat <<'FIN'
Usage : scripts/verifie-machine-neuve.sh [options] [DOSSIER [COMMANDE...]]

Vérifie les commandes du README comme un nouvel utilisateur les rencontre : dans
une racine Debian 12 minimale (debootstrap --variant=minbase, plus git), refaite
à chaque vérification, avec /proc, /sys et /dev montés et un clone neuf du dépôt.
Se lance en root (chroot, montages).

Sans COMMANDE, trois étapes :
  1. en root, la démonstration (scripts/demonstration.sh) pilotée dans tmux : elle
     installe les listes exécution et construction, construit, ouvre le menu ;
     une authentification par code porteur, puis Ctrl-D ;
  2. en root, la commande de test (scripts/teste-tout.sh), qui installe le reste ;
  3. en utilisateur ordinaire, sans sudo, tous les paquets présents : la même
     démonstration dans tmux, puis scripts/teste-tout.sh.
La place prise par les paquets de chaque étape est mesurée (du, avant et après ;
et les chiffres d'apt), ainsi que celle des arbres de construction.
Avec COMMANDE : cette commande seule, en root, dans le clone.

  DOSSIER   la racine [~root/.cache/tsnative-machine-neuve/bookworm] ; la racine
            minimale est gardée dans DOSSIER.base et recopiée à chaque
            vérification ; les journaux vont dans DOSSIER.journaux. DOSSIER et
            tous les dossiers au-dessus doivent appartenir à root, seul à pouvoir
            y écrire (pas /tmp ni /var/tmp : root y exécuterait ce qu'un autre
            aurait préparé)
Options :
  --miroir URL        archive Debian de debootstrap [lue dans les sources apt de
                      la machine]
  --sans-windows      la commande de test sans la partie Windows
  --sans-utilisateur  sans l'étape 3
  --reprend           garde la racine telle que l'a laissée la vérification précédente
  -h, --help          affiche cette aide
FIN
}

miroir=
optionsTests=()
avecUtilisateur=1
reprend=0
while [ $# -gt 0 ]; do
  case "$1" in
    --miroir) exigeValeur "$1" $#; miroir=$2; shift ;;
    --sans-windows) optionsTests=(--sans-windows) ;;
    --sans-utilisateur) avecUtilisateur=0 ;;
    --reprend) reprend=1 ;;
    -h|--help|--aide) usage; exit 0 ;;
    --) shift; break ;;
    -*) refuseOption "option inconnue : $1" ;;
    *) break ;;
  esac
  shift
done
chroot=${1:-}
[ $# -eq 0 ] || shift
commande=("$@")

[ "$(id -u)" -eq 0 ] || { echo "À lancer en root (chroot et montages)." >&2; exit 1; }
if [ -z "$chroot" ]; then
  # By default in root's own home (read from the user database: under sudo,
  # HOME may still be the caller's), where no one else can even look.
  accueil=$(getent passwd 0 | cut -d: -f6)
  [ -n "$accueil" ] || accueil=/root
  mkdir -p "$accueil/.cache"
  mkdir -p -m 700 "$accueil/.cache/tsnative-machine-neuve"
  chroot=$accueil/.cache/tsnative-machine-neuve/bookworm
fi
chroot=$(realpath -m "$chroot")
base=$chroot.base
journaux=$chroot.journaux
utilisateur=essai

# Root copies the kept root, mounts into it and runs its programs: none of
# these folders may be another user's work (see dossierARootSeul).
for dossier in "$chroot" "$base" "$journaux"; do
  dossierARootSeul "$dossier" || { echo "Choisissez un autre DOSSIER ; rien n'est fait." >&2; exit 1; }
done

# Only folders this check made are ever emptied: they carry this mark.
marque=.tsnative-verification
for dossier in "$chroot" "$base"; do
  if [ -e "$dossier" ] && [ ! -e "$dossier/$marque" ]; then
    echo "$dossier existe et n'a pas été fait par cette vérification : choisissez un autre DOSSIER." >&2
    exit 1
  fi
done

if [ ! -x "$base/usr/bin/git" ]; then
  [ -n "$miroir" ] || miroir=$(miroirDebian)
  if [ -z "$miroir" ]; then
    echo "Aucune source apt pour bookworm sur cette machine : donnez l'archive par --miroir URL." >&2
    exit 1
  fi
  rm -rf "$base"
  mkdir -p "$base"
  touch "$base/$marque"
  prepareRacine "$base" "$miroir"
  rm -rf "$base/var/cache/apt/archives/"*.deb
fi

trap 'demonteRacine "$chroot"' EXIT
demonteRacine "$chroot"
if grep -q " $chroot/" /proc/mounts; then
  echo "Des montages restent dans $chroot (une autre vérification tourne ?) : rien n'est effacé." >&2
  exit 1
fi
if [ "$reprend" -eq 0 ] || [ ! -d "$chroot" ]; then
  rm -rf "$chroot"
  cp -a "$base" "$chroot"
fi
cp /etc/resolv.conf "$chroot/etc/resolv.conf" 2>/dev/null || true
monteRacine "$chroot"
rm -rf "$journaux"
mkdir -p "$journaux"

# Runs a command in a clone the way a login would: the environment emptied but
# for the demonstration's settings (they never go on a command line) and TERM.
cat >"$chroot/usr/local/bin/tsnative-session" <<'FIN'
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
for variable in $(compgen -e); do
  case $variable in
    PATH|TSNATIVE_DEMO_PIN|TSNATIVE_DEMO_CODE_DEBLOCAGE|TERM) ;;
    *) unset "$variable" ;;
  esac
done
USER=$(id -un)
HOME=$(getent passwd "$USER" | cut -d: -f6)
export USER LOGNAME=$USER HOME LANG=C.UTF-8
cd "$HOME/tsnative"
exec "$@"
FIN
chmod 755 "$chroot/usr/local/bin/tsnative-session"

clone() {  # clone DOSSIER_DANS_LA_RACINE PROPRIETAIRE
  rm -rf "$chroot$1"
  git clone -q "$racine" "$chroot$1"
  chroot "$chroot" chown -R "$2:" "$1"
}
clone /root/tsnative root

if [ "${#commande[@]}" -gt 0 ]; then
  chroot "$chroot" /usr/local/bin/tsnative-session "${commande[@]}"
  exit
fi

# The steps go on after a failure: each one is reported in the summary.
set +e

# Room taken by the installed packages: the root without the clones, their
# build trees and the downloaded archives that apt keeps in its cache.
place() {
  du -sx --block-size=1M --exclude="$chroot/root/tsnative" --exclude="$chroot/home" \
    --exclude="$chroot/var/cache/apt/archives" "$chroot" | cut -f1
}
chiffresApt() {  # the lines where apt tells what an installation adds
  grep -ahoE 'After this operation, [0-9.,]+ [kMG]B of additional disk space will be used\.|Need to get [0-9.,]+ [kMG]B( / [0-9.,]+ [kMG]B)? of archives\.' "$@" || true
}
resultats=()
echec=0

# The demonstration in a terminal (tmux, on this machine), driven as a user types.
demonstration() {  # demonstration NOM [--deja-installe] -- PREFIXE_CHROOT...
  local nom=$1; shift
  local options=()
  while [ "$1" != -- ]; do options+=("$1"); shift; done
  shift
  python3 "$racine/tests/demo/pilote_demo.py" premiers-pas "${options[@]}" \
      --travail "$journaux/$nom" --duree-max 5400 \
      --commande "$(printf '%q ' "$@" /usr/local/bin/tsnative-session scripts/demonstration.sh)"
}

avant=$(place)
echo "== 1. Démonstration en root, sur la racine minimale ($avant Mo)"
if demonstration demo-root -- chroot "$chroot"; then resultats+=("1. démonstration en root : réussie")
else resultats+=("1. démonstration en root : ÉCHEC"); echec=1; fi
apresDemo=$(place)

echo "== 2. Commande de test en root"
chroot "$chroot" /usr/local/bin/tsnative-session scripts/teste-tout.sh "${optionsTests[@]}" 2>&1 \
  | tee "$journaux/tests-root.log"
statut=${PIPESTATUS[0]}
resultats+=("2. tests en root : statut $statut, $(grep -E '^[0-9]+ passed, [0-9]+ failed' "$journaux/tests-root.log" | tail -1)")
[ "$statut" -eq 0 ] || echec=1
apresTests=$(place)

if [ "$avecUtilisateur" -eq 1 ]; then
  echo "== 3. En utilisateur ordinaire ($utilisateur), tous les paquets présents"
  chroot "$chroot" useradd --create-home --shell /bin/bash "$utilisateur" 2>/dev/null || true
  clone "/home/$utilisateur/tsnative" "$utilisateur"
  if demonstration demo-utilisateur --deja-installe -- chroot --userspec="$utilisateur:$utilisateur" "$chroot"; then
    resultats+=("3. démonstration en utilisateur : réussie")
  else
    resultats+=("3. démonstration en utilisateur : ÉCHEC"); echec=1
  fi
  chroot --userspec="$utilisateur:$utilisateur" "$chroot" /usr/local/bin/tsnative-session \
    scripts/teste-tout.sh "${optionsTests[@]}" 2>&1 | tee "$journaux/tests-utilisateur.log"
  statut=${PIPESTATUS[0]}
  resultats+=("3. tests en utilisateur : statut $statut, $(grep -E '^[0-9]+ passed, [0-9]+ failed' "$journaux/tests-utilisateur.log" | tail -1)")
  [ "$statut" -eq 0 ] || echec=1
fi

echo
echo "== Bilan (journaux : $journaux)"
printf '%s\n' "${resultats[@]}"
echo "Place prise par les paquets installés (du, racine hors clones et hors archives d'apt) :"
echo "  racine minimale                     : $avant Mo"
echo "  + exécution et construction (démo)  : +$((apresDemo - avant)) Mo"
echo "  + tests et windows (commande de test) : +$((apresTests - apresDemo)) Mo"
echo "Chiffres d'apt, démonstration :"
chiffresApt "$journaux"/demo-root/*.brut | sed 's/^/  /'
echo "Chiffres d'apt, commande de test :"
chiffresApt "$journaux/tests-root.log" | sed 's/^/  /'
echo "Archives téléchargées gardées par apt : $(du -sx --block-size=1M "$chroot/var/cache/apt/archives" | cut -f1) Mo"
echo "Arbres de construction (clone de root) :"
for arbre in "$chroot"/root/tsnative/build*/; do
  [ -d "$arbre" ] && echo "  $(basename "$arbre") : $(du -sx --block-size=1M "$arbre" | cut -f1) Mo"
done
if [ -d "$chroot/home/$utilisateur" ]; then
  echo "  dossier de l'utilisateur (jeton, préfixes Wine, clone et arbres) : $(du -sx --block-size=1M "$chroot/home/$utilisateur" | cut -f1) Mo"
fi
exit "$echec"
