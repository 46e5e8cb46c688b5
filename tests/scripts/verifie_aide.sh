#!/usr/bin/env bash
# Every command of the project answers --help and -h with its usage (status 0,
# on the standard output) and an unknown option with its usage on the error
# output and status 2, without installing or building anything: apt-get, dpkg,
# cmake, sudo and the other tools that change the machine are stubs here that
# record their call, and the test fails if one was called or if a file
# appeared in the repository or in the home folder.
# Usage: verifie_aide.sh RACINE LANCEUR TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_aide.sh [options] RACINE LANCEUR TRAVAIL

Vérifie que chaque commande du projet répond à --help et -h par son usage, et
refuse une option inconnue (statut 2), sans rien installer ni construire.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
racine=$(realpath "$1")
lanceur=$(realpath -m "$2")
travail=$(realpath -m "$3")

rm -rf "$travail"
mkdir -p "$travail/bouchons" "$travail/maison" "$travail/tmp"
journal=$travail/appels
: >"$journal"
for outil in apt apt-get dpkg dpkg-query cmake ctest make sudo su debootstrap chroot mount umount \
    git softhsm2-util pkcs11-tool wine wine64 useradd tmux; do
  cat >"$travail/bouchons/$outil" <<FIN
#!/bin/sh
echo "$outil \$*" >>"$journal"
exit 97
FIN
  chmod +x "$travail/bouchons/$outil"
done

commandes=("$racine"/scripts/*.sh "$racine/bench/lance-bench.sh" "$racine/bench/marche-longue.sh")
[ -x "$lanceur" ] && commandes+=("$lanceur")
# Every executable script under tests/ too: a user may run them by hand
# (tests/windows/rafale.sh, the fresh-root package test, the window tests'
# launcher...).
while IFS= read -r commande; do
  commandes+=("$commande")
done < <(find "$racine/tests" -type f -perm -u+x -print | LC_ALL=C sort)
if [ "${#commandes[@]}" -lt 30 ]; then
  echo "ECHEC : ${#commandes[@]} commandes trouvées seulement"
  exit 1
fi

etat() {  # what the commands could leave behind
  ls -A "$racine" "$racine/scripts" "$racine/bench"
  find "$travail/maison" "$travail/tmp" | sort
}
avant=$(etat)

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}
lance() {  # lance COMMANDE ARGUMENT: sets statut, sortie, erreurs
  sortie=$(cd "$travail" && env -i HOME="$travail/maison" TMPDIR="$travail/tmp" LANG=C.UTF-8 \
    PATH="$travail/bouchons:/usr/local/bin:/usr/bin:/bin" "$1" "$2" 2>"$travail/erreurs" </dev/null)
  statut=$?
  erreurs=$(cat "$travail/erreurs")
}

for commande in "${commandes[@]}"; do
  nom=${commande#"$racine"/}
  echecsAvant=$echecs
  lance "$commande" --help
  aide=$sortie
  [ "$statut" -eq 0 ] || echoue "$nom --help : statut $statut ($erreurs)"
  # One language, French, as every text of the project shown to a user.
  grep -q '^Usage : ' <<<"$aide" || echoue "$nom --help : pas de ligne « Usage : »"
  grep -q -- '-h, --help' <<<"$aide" || echoue "$nom --help : -h et --help absents de l'aide"
  if grep -qiE '^usage:|\b(the|default|options:)\b' <<<"$aide"; then
    echoue "$nom --help : de l'anglais dans l'aide"
  fi
  lance "$commande" -h
  [ "$statut" -eq 0 ] || echoue "$nom -h : statut $statut"
  [ "$sortie" == "$aide" ] || echoue "$nom -h : autre texte que --help"
  lance "$commande" --option-inexistante
  [ "$statut" -eq 2 ] || echoue "$nom --option-inexistante : statut $statut au lieu de 2"
  [ -z "$sortie" ] || echoue "$nom --option-inexistante : du texte sur la sortie standard"
  grep -q -- '--option-inexistante' <<<"$erreurs" || echoue "$nom --option-inexistante : l'option n'est pas nommée"
  grep -q '^Usage : ' <<<"$erreurs" || echoue "$nom --option-inexistante : pas d'usage sur l'erreur"
  [ "$echecs" -ne "$echecsAvant" ] || echo "[ OK ] $nom"
done

if [ -s "$journal" ]; then
  echoue "des outils ont été appelés :"
  sed 's/^/    /' "$journal"
fi
apres=$(etat)
if [ "$avant" != "$apres" ]; then
  echoue "des fichiers sont apparus ou ont disparu :"
  diff <(echo "$avant") <(echo "$apres") | sed 's/^/    /'
fi
echo "${#commandes[@]} commandes, $echecs échecs"
[ "$echecs" -eq 0 ]
