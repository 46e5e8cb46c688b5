#!/usr/bin/env bash
# lance-jvm.sh, the one JNI rule of every level that runs a JVM, fails a run
# on a JNI fault of the project and on no other: a warning of the project's
# native methods (even when another thread's stack is mixed into its lines, or
# a Java frame of the project sits above the JDK's native method), a local
# reference overflow, any fatal error, a warning with no stack (alone, or two
# in a row); not a warning of the JDK's own native code (AWT's X error handler,
# the font code), two threads' warnings written at once included. The
# JDK's warnings are left out of what it prints, and kept whole with --sortie.
# Each case is a stand-in JVM that prints what -Xcheck:jni prints.
# Usage: verifie_fautes_jni.sh TRAVAIL
set -uo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/options.sh"
usage() {
  cat <<'FIN'
Usage : tests/jvm/verifie_fautes_jni.sh [options] TRAVAIL

Vérifie que tests/jvm/lance-jvm.sh fait échouer une JVM sur une faute JNI du
projet, et sur aucune autre (des JVM de remplacement qui écrivent ce
qu'écrit -Xcheck:jni).

Options :
  -h, --help  affiche cette aide
FIN
}
litAide "$@"
lanceur=$(dirname "$0")/lance-jvm.sh
travail=$1
rm -rf "$travail"
mkdir -p "$travail"

avertissement='WARNING in native method: JNI call made without checking exceptions when required to from CallStaticIntMethodV'
natif_projet='	at fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation.etatConnexionCarte(Native Method)'
natif_module='	at fr.tarvel.kor3.test.ModuleP11Test.reinitialise(Native Method)'
natif_awt='	at sun.awt.X11.XlibWrapper.XEventsQueued(java.desktop@17.0.15/Native Method)'
natif_police='	at sun.font.FreetypeFontScaler.getGlyphImageNative(java.desktop@17.0.15/Native Method)'
java_projet='	at fr.tarvel.kor3.exemple.fenetre.HoteFenetre$$Lambda$561/0x00007fc2e8205880.run(Unknown Source)'
java_jdk='	at java.awt.event.InvocationEvent.dispatch(java.desktop@17.0.15/InvocationEvent.java:318)'

echecs=0
echoue() {
  echo "ECHEC $1"
  echecs=$((echecs + 1))
}
# cas NOM STATUT_ATTENDU LIGNES...: a JVM printing those lines.
cas() {
  local nom=$1 attendu=$2
  shift 2
  mkdir -p "$travail/$nom"
  printf '%s\n' "$@" >"$travail/$nom/jvm.txt"
  "$lanceur" cat "$travail/$nom/jvm.txt" >"$travail/$nom/lanceur.txt" 2>&1
  local statut=$?
  if [ "$statut" -eq "$attendu" ]; then
    echo "[ OK ] $nom : statut $statut"
  else
    echoue "$nom : statut $statut, $attendu attendu"
    sed 's/^/    /' "$travail/$nom/lanceur.txt"
  fi
}

cas natif-du-projet 1 "$avertissement" "$natif_projet" "$java_jdk"
cas natif-du-module-de-test 1 "$avertissement" "$natif_module"
cas rappel-du-projet-sous-son-natif 1 "$avertissement" "$java_projet" "$natif_projet"
cas local-refs-du-projet 1 "WARNING: JNI local refs: 33, exceeds capacity: 32" "$natif_projet"
cas fatal 1 "FATAL ERROR in native method: Bad global or local ref passed to JNI" "$java_jdk"
cas sans-pile 1 "Test run started" "$avertissement" "Test run finished"
# AWT's X error handler, the event thread's frames mixed in (as seen in a run).
cas gestionnaire-x-d-awt 0 "$avertissement" "$java_projet" "$natif_awt" "$java_jdk"
cas police-du-jdk-sous-un-hote 0 "$avertissement" "$natif_police" "$java_jdk" "$java_projet"
# Two threads warning at once: both warning lines first, then their frames mixed
# (the font code on the event thread and AWT's toolkit thread, as seen in a run).
cas deux-avertissements-du-jdk-entremeles 0 "$avertissement" "$avertissement" "$natif_police" "$java_jdk" \
  "$natif_awt" "$java_projet" "$java_jdk"
cas avertissement-du-projet-entremele 1 "$avertissement" "$avertissement" "$natif_police" "$java_jdk" \
  "$natif_projet" "$java_jdk"
cas deux-avertissements-sans-pile 1 "$avertissement" "$avertissement" "Test run finished"
cas sans-avertissement 0 "Test run finished"

# The JVM's own status is kept, and a fault turns a success into a failure only.
"$lanceur" sh -c 'echo "Test run finished"; exit 3' >/dev/null 2>&1
statut=$?
[ "$statut" -eq 3 ] && echo "[ OK ] statut de la JVM gardé" || echoue "statut de la JVM : $statut, 3 attendu"

# What is printed: the project's lines and warnings; of the JDK's, only their number.
printf '%s\n' "ligne du test" "$avertissement" "$natif_police" "$java_jdk" "$avertissement" "$natif_projet" \
  >"$travail/melange.txt"
affiche=$("$lanceur" --sortie "$travail/melange/complete.txt" cat "$travail/melange.txt" 2>&1)
if [[ $affiche == *"ligne du test"* && $affiche == *"$natif_projet"* && $affiche != *FreetypeFontScaler* &&
  $affiche == *"1 avertissement(s) JNI du JDK"* ]]; then
  echo "[ OK ] sortie affichée sans les avertissements du JDK"
else
  echoue "sortie affichée :"
  sed 's/^/    /' <<<"$affiche"
fi
if cmp -s "$travail/melange.txt" "$travail/melange/complete.txt"; then
  echo "[ OK ] --sortie garde toute la sortie"
else
  echoue "--sortie ne garde pas toute la sortie"
fi

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
