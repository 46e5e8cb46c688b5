#!/usr/bin/env bash
# The example application (exemples/lecture-objet) as a Java team would meet
# the library: the build installed into a folder of its own (cmake --install,
# the package's component), the example compiled with plain javac against the
# installed tsnative-api.jar and PKCS11Exception jar alone (the host jar is
# installed beside them and stays off the class path), then run under
# -Xcheck:jni (tests/jvm/lance-jvm.sh) on a fresh SoftHSM2 token, the library
# found on java.library.path, the PIN typed on its standard input:
#   - the right PIN: the token's KOR_DATA value, status 0;
#   - a wrong PIN: refused once, given up (CKR_TS_ANNULATION_PORTEUR), status 1.
# Neither output shows a PIN. The codes come in the environment
# (TSNATIVE_CODE_PORTEUR, TSNATIVE_CODE_DEBLOCAGE, TSNATIVE_CODE_FAUX),
# never on a command line.
# The same for the program written from the README alone
# (tests/exemples/depuis-readme), which behaves alike.
# Usage: verifie_exemple.sh DEPOT CONSTRUCTION TRAVAIL JAVAC JAVA MODULE_SOFTHSM SOURCES CLASSE
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/exemples/verifie_exemple.sh [options] DEPOT CONSTRUCTION TRAVAIL JAVAC JAVA MODULE_SOFTHSM SOURCES CLASSE

Une application écrite contre l'API (exemples/lecture-objet, ou le programme
écrit d'après le seul README, tests/exemples/depuis-readme) : la construction
installée dans un dossier à elle, les sources de SOURCES compilées par javac
contre tsnative-api.jar et le jar de PKCS11Exception seuls, puis la classe
CLASSE lancée sur un jeton SoftHSM2 neuf, code juste puis code faux. Codes dans
l'environnement : TSNATIVE_CODE_PORTEUR, TSNATIVE_CODE_DEBLOCAGE,
TSNATIVE_CODE_FAUX.

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
[ $# -eq 8 ] || { echo "usage : $0 DEPOT CONSTRUCTION TRAVAIL JAVAC JAVA MODULE_SOFTHSM SOURCES CLASSE" >&2; exit 2; }
depot=$1 construction=$2 travail=$3 javac=$4 java=$5 softhsm=$6 dossierSources=$7 classe=$8
: "${TSNATIVE_CODE_PORTEUR:?}" "${TSNATIVE_CODE_DEBLOCAGE:?}" "${TSNATIVE_CODE_FAUX:?}"

rm -rf "$travail"
mkdir -p "$travail"
echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}

prefixe=$travail/installation
if ! cmake --install "$construction" --component tsnative --prefix "$prefixe" >"$travail/installation.txt" 2>&1; then
  cat "$travail/installation.txt"
  echo "ECHEC : cmake --install"
  exit 1
fi
api=$prefixe/share/java/tsnative-api.jar
exception=$prefixe/share/java/pkcs11-exception-substitut.jar

sources=$(find "$dossierSources" -name '*.java' | LC_ALL=C sort)
# shellcheck disable=SC2086
if "$javac" --release 17 -encoding UTF-8 -Xlint:all -Werror -cp "$api:$exception" -d "$travail/classes" $sources \
    >"$travail/javac.txt" 2>&1; then
  echo "[ OK ] l'exemple se compile contre tsnative-api.jar et le jar de PKCS11Exception seuls"
else
  cat "$travail/javac.txt"
  echo "ECHEC : l'exemple ne se compile pas contre le jar de l'API"
  exit 1
fi

# A fresh token, its codes from the environment.
TSNATIVE_VALEUR_KOR_DATA="Objet KOR_DATA de l'exemple" TSNATIVE_LABEL_JETON="TSNATIVE EXEMPLE" \
  SOFTHSM_MODULE=$softhsm "$depot/scripts/provisionne-softhsm.sh" "$travail/jeton" >/dev/null ||
  { echo "ECHEC : jeton SoftHSM2 non préparé"; exit 1; }
export SOFTHSM2_CONF=$travail/jeton/softhsm2.conf

# lance NOM CODE: the example on the token, CODE on its standard input (printf
# is the shell's own: no process has the code in its arguments).
lance() {
  printf '%s\n' "$2" | "$depot/tests/jvm/lance-jvm.sh" "$java" -Xcheck:jni \
    -Djava.library.path="$prefixe/lib/jni" -cp "$travail/classes:$api:$exception" \
    "$classe" "$softhsm" >"$travail/$1.txt" 2>&1
  statut=$?
  sortie=$(<"$travail/$1.txt")
  # Shown with any code masked, by the shell itself: a filter would have the
  # codes on its command line.
  local ligne
  while IFS= read -r ligne; do
    ligne=${ligne//"$TSNATIVE_CODE_PORTEUR"/<code>}
    echo "    $1 | ${ligne//"$TSNATIVE_CODE_FAUX"/<code>}"
  done <"$travail/$1.txt"
  if [[ $sortie == *"$TSNATIVE_CODE_PORTEUR"* || $sortie == *"$TSNATIVE_CODE_FAUX"* ]]; then
    echoue "$1 : un code figure dans la sortie"
  fi
}

lance code-juste "$TSNATIVE_CODE_PORTEUR"
if [ "$statut" -eq 0 ] && [[ $sortie == *"KOR_DATA : Objet KOR_DATA de l'exemple"* ]]; then
  echo "[ OK ] code juste : la valeur de KOR_DATA, statut 0"
else
  echoue "code juste : statut $statut"
fi

lance code-faux "$TSNATIVE_CODE_FAUX"
if [ "$statut" -eq 1 ] && [[ $sortie == *"Code refusé (MSG_TS_CODE_FAUX) : abandon."* &&
    $sortie == *"Échec : 0x80000009 CKR_TS_ANNULATION_PORTEUR"* ]]; then
  echo "[ OK ] code faux : refusé une fois, abandon, statut 1"
else
  echoue "code faux : statut $statut"
fi

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
