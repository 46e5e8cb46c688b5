#!/usr/bin/env bash
# The demonstration: installs what is missing, builds the library and its Java
# host, provisions a SoftHSM2 token holding a "KOR_DATA" data object (kept
# between runs), then opens the host's menu of card operations.
#
# Usage: scripts/demonstration.sh [--nouveau-jeton] [--module CHEMIN | --simulation]
#   --nouveau-jeton      recreate the SoftHSM2 token, its codes and its KOR_DATA value
#   --module CHEMIN      drive another Cryptoki module instead of SoftHSM2, e.g.
#                        /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so for a real reader
#   --simulation         simulated readers and card on the project's programmable
#                        test module; its menu also plugs readers and moves the card
#   --sans-installation  do not check the Debian packages
#   --sans-construction  use the build folder as it is
# Settings (environment), never printed:
#   TSNATIVE_DEMO_PIN             user PIN of the token and of the simulated card [123456]
#   TSNATIVE_DEMO_CODE_DEBLOCAGE  unblocking code (SO PIN) [12345678]
# Other environment:
#   TSNATIVE_DEMO_CONSTRUCTION    build folder [<repository>/build-demo]
#   XDG_DATA_HOME                 the token is kept in $XDG_DATA_HOME/tsnative-demo [~/.local/share]
set -euo pipefail

racine=$(cd "$(dirname "$0")/.." && pwd)
construction=${TSNATIVE_DEMO_CONSTRUCTION:-$racine/build-demo}
donnees=${XDG_DATA_HOME:-$HOME/.local/share}/tsnative-demo
valeurInitiale="Donnees KOR_DATA de demonstration"

nouveauJeton=0
installation=1
compilation=1
module=
simulation=0
while [ $# -gt 0 ]; do
  case "$1" in
    --nouveau-jeton) nouveauJeton=1 ;;
    --module)
      [ $# -ge 2 ] || { echo "--module attend le chemin d'un module PKCS#11" >&2; exit 2; }
      module=$2
      shift ;;
    --simulation) simulation=1 ;;
    --sans-installation) installation=0 ;;
    --sans-construction) compilation=0 ;;
    -h|--aide) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "option inconnue: $1 (voir --aide)" >&2; exit 2 ;;
  esac
  shift
done
if [ -n "$module" ] && [ "$simulation" -eq 1 ]; then
  echo "--module et --simulation s'excluent" >&2
  exit 2
fi

if [ "$installation" -eq 1 ]; then
  "$racine/scripts/installe-dependances.sh" --sans-windows
fi

if [ "$compilation" -eq 1 ]; then
  # FindJNI needs the JDK's home where several JDKs are installed.
  if [ -z "${JAVA_HOME:-}" ] && command -v javac >/dev/null; then
    JAVA_HOME=$(dirname "$(dirname "$(readlink -f "$(command -v javac)")")")
    export JAVA_HOME
  fi
  journal="$construction/construction-demonstration.log"
  mkdir -p "$construction"
  echo "Construction dans $construction ..."
  if ! { cmake -S "$racine" -B "$construction" && cmake --build "$construction" --target demonstration -j "$(nproc)"; } \
      >"$journal" 2>&1; then
    tail -n 40 "$journal" >&2
    echo "echec de la construction (journal complet : $journal)" >&2
    exit 1
  fi
fi
lanceur="$construction/bin/tsnative-demo"
[ -x "$lanceur" ] || { echo "lanceur absent : $lanceur (construction faite ?)" >&2; exit 1; }

arguments=()
if [ "$simulation" -eq 1 ]; then
  arguments=(--simulation)
elif [ -n "$module" ]; then
  arguments=(--module "$module")
else
  jeton="$donnees/softhsm"
  if [ "$nouveauJeton" -eq 1 ] || [ ! -f "$jeton/softhsm2.conf" ] || [ -z "$(ls -A "$jeton/tokens" 2>/dev/null)" ]; then
    echo "Preparation du jeton SoftHSM2 dans $jeton ..."
    TSNATIVE_CODE_PORTEUR=${TSNATIVE_DEMO_PIN:-123456} \
      TSNATIVE_CODE_DEBLOCAGE=${TSNATIVE_DEMO_CODE_DEBLOCAGE:-12345678} \
      TSNATIVE_VALEUR_KOR_DATA=$valeurInitiale \
      TSNATIVE_LABEL_JETON="TSNATIVE DEMO" \
      "$racine/scripts/provisionne-softhsm.sh" "$jeton" >/dev/null
  else
    echo "Jeton SoftHSM2 conserve dans $jeton (--nouveau-jeton pour le recreer)"
  fi
  export SOFTHSM2_CONF="$jeton/softhsm2.conf"
fi
exec "$lanceur" "${arguments[@]}"
