#!/usr/bin/env bash
# installe-dependances.sh as a normal user on a machine without sudo:
#  - every package present: it says so, status 0, nothing asked or installed;
#  - one package missing: status 1, the package named, the command to run as
#    root given, and neither apt-get nor dpkg --add-architecture called.
# The script runs from a copy, with a PATH of its own where dpkg-query answers
# from a list (as the machine's package, amd64, when asked for the
# architecture too), dpkg answers the machine's architectures (amd64, no
# other), and apt-get, dpkg's other uses and su record their call. Run as root, the test
# drops to the "nobody" user, in a folder of the system's temporary folder
# (the build tree may sit where nobody cannot go, such as /root).
# Usage: verifie_sans_root.sh RACINE
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_sans_root.sh [options] RACINE

scripts/installe-dependances.sh en utilisateur ordinaire sans sudo : rien
d'installé ni demandé, ce qui manque nommé avec la commande à lancer en root.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
racine=$(realpath "$1")

travail=$(mktemp -d)
trap 'rm -rf "$travail"' EXIT
mkdir -p "$travail/copie/scripts/lib" "$travail/outils"
cp "$racine/scripts/installe-dependances.sh" "$travail/copie/scripts/"
cp "$racine/scripts/lib/"*.sh "$travail/copie/scripts/lib/"
journal=$travail/appels
: >"$journal"
manquant=$travail/manquant
: >"$manquant"
# Only what the script needs from the system: no sudo among them.
for outil in bash env dirname basename grep id cat printf sed tr; do
  ln -s "$(type -P "$outil")" "$travail/outils/$outil"
done
cat >"$travail/outils/dpkg-query" <<FIN
#!/bin/bash
paquet=\${!#}
if grep -qx "\$paquet" "$manquant"; then etat='unknown ok not-installed'; else etat='install ok installed'; fi
case "\$*" in
  *'\${Architecture}'*) printf 'amd64 %s\n' "\$etat" ;;
  *) printf '%s' "\$etat" ;;
esac
FIN
cat >"$travail/outils/dpkg" <<FIN
#!/bin/sh
case "\$*" in
  --print-architecture) echo amd64; exit 0 ;;
  --print-foreign-architectures) exit 0 ;;
esac
echo "dpkg \$*" >>"$journal"
exit 97
FIN
for outil in apt-get su; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 97\n' "$outil" "$journal" >"$travail/outils/$outil"
done
chmod a+rx "$travail/outils/"*
chmod -R a+rX "$travail"
chmod a+rwx "$travail"
chmod a+rw "$journal"

lance() {  # lance OPTIONS...: sets statut, sortie (both outputs)
  local commande=(env -i HOME="$travail" LANG=C.UTF-8 PATH="$travail/outils"
    bash "$travail/copie/scripts/installe-dependances.sh" "$@")
  if [ "$(id -u)" -eq 0 ]; then
    commande=(setpriv --reuid=65534 --regid=65534 --clear-groups "${commande[@]}")
  fi
  sortie=$("${commande[@]}" 2>&1 </dev/null)
  statut=$?
}

echecs=0
echoue() {
  echo "ECHEC $1"
  echo "$sortie" | sed 's/^/    /'
  echecs=$((echecs + 1))
}

lance --demonstration
[ "$statut" -eq 0 ] || echoue "tout présent : statut $statut"
grep -q "Toutes les dépendances sont présentes" <<<"$sortie" || echoue "tout présent : rien ne le dit"
grep -qi "root" <<<"$sortie" && echoue "tout présent : root demandé"

echo pcscd >"$manquant"
lance --demonstration
[ "$statut" -eq 1 ] || echoue "pcscd manquant : statut $statut au lieu de 1"
grep -q "Paquets à installer : pcscd" <<<"$sortie" || echoue "pcscd manquant : le paquet n'est pas nommé"
grep -q 'su -c ".*installe-dependances.sh --demonstration"' <<<"$sortie" \
  || echoue "pcscd manquant : la commande à lancer en root n'est pas donnée"
grep -q -- "--sans-installation" <<<"$sortie" || echoue "pcscd manquant : --sans-installation n'est pas indiqué"

echo wine32:i386 >"$manquant"
lance --tout
[ "$statut" -eq 1 ] || echoue "wine32 manquant : statut $statut au lieu de 1"

if [ -s "$journal" ]; then
  sortie=$(cat "$journal")
  echoue "des outils ont été appelés"
fi
[ "$echecs" -eq 0 ] && echo "sans root : réussi"
[ "$echecs" -eq 0 ]
