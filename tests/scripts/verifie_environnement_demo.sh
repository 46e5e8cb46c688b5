#!/usr/bin/env bash
# The demonstration's code settings (TSNATIVE_DEMO_PIN, TSNATIVE_DEMO_CODE_DEBLOCAGE)
# reach the JVM only in the modes that provision a card with them (--simulation;
# --carte-virtuelle, whose pilot then gets them on its standard input only, a
# card test checks it): on SoftHSM2 or a real module, the launcher unsets them
# before the JVM starts. The JVM here is a stand-in (JAVA_HOME) that writes
# down its environment; the settings' values are no code of anything.
# Usage: verifie_environnement_demo.sh LANCEUR TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/scripts/verifie_environnement_demo.sh [options] LANCEUR TRAVAIL

Vérifie que les réglages de codes de la démonstration n'atteignent la JVM que
dans les modes qui font une carte avec eux (--simulation, --carte-virtuelle).

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
lanceur=$1
travail=$2
rm -rf "$travail"
mkdir -p "$travail/jdk/bin"
cat >"$travail/jdk/bin/java" <<FIN
#!/bin/sh
env >"$travail/environnement"
FIN
chmod 755 "$travail/jdk/bin/java"
# Java's graphical part, as far as the launcher looks for it (--fenetre).
mkdir -p "$travail/jdk/lib"
: >"$travail/jdk/lib/libawt_xawt.so"

echecs=0
# verifie NOM ATTENDU OPTIONS...: ATTENDU is "present" or "absent".
verifie() {
  local nom=$1 attendu=$2 variable vu
  shift 2
  rm -f "$travail/environnement"
  # The default mode makes the demonstration's token first, in this folder.
  JAVA_HOME=$travail/jdk TSNATIVE_DEMO_PIN=temoin TSNATIVE_DEMO_CODE_DEBLOCAGE=temoin12 DISPLAY=:97 \
    XDG_DATA_HOME=$travail/donnees "$lanceur" "$@" </dev/null >"$travail/sortie" 2>&1
  if [ ! -f "$travail/environnement" ]; then
    echo "ECHEC $nom : la JVM n'a pas été lancée"
    sed 's/^/    /' "$travail/sortie"
    echecs=$((echecs + 1))
    return
  fi
  for variable in TSNATIVE_DEMO_PIN TSNATIVE_DEMO_CODE_DEBLOCAGE; do
    vu=absent
    grep -q "^$variable=" "$travail/environnement" && vu=present
    if [ "$vu" != "$attendu" ]; then
      echo "ECHEC $nom : $variable $vu dans l'environnement de la JVM ($attendu attendu)"
      echecs=$((echecs + 1))
    else
      echo "[ OK ] $nom : $variable $vu"
    fi
  done
}

verifie "SoftHSM2 (par défaut)" absent
verifie "--module" absent --module /absent/module-pkcs11.so
verifie "--fenetre --module" absent --fenetre --module /absent/module-pkcs11.so
# The simulated card is made with them: they must still be there.
verifie "--simulation" present --simulation
[ "$echecs" -eq 0 ]
