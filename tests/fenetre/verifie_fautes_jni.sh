#!/usr/bin/env bash
# lance-fenetre.sh fails a run on a JNI warning of the project's native methods,
# and not on one of the JDK's own (AWT's X error handler, the font code), even
# when the stack of another thread is mixed into the warning's lines. Each case
# is a stand-in JVM that prints a warning as -Xcheck:jni does.
# Usage: verifie_fautes_jni.sh TRAVAIL
set -uo pipefail
lanceur=$(dirname "$0")/lance-fenetre.sh
travail=$1
rm -rf "$travail"
mkdir -p "$travail"

avertissement='WARNING in native method: JNI call made without checking exceptions when required to from CallStaticIntMethodV'
natif_projet='	at fr.tarvel.kor3.exemple.modele.jni.TraitementsSpecifiquesImplementation.etatConnexionCarte(Native Method)'
natif_awt='	at sun.awt.X11.XlibWrapper.XEventsQueued(java.desktop@17.0.15/Native Method)'
natif_police='	at sun.font.FreetypeFontScaler.getGlyphImageNative(java.desktop@17.0.15/Native Method)'
java_projet='	at fr.tarvel.kor3.exemple.fenetre.HoteFenetre$$Lambda$561/0x00007fc2e8205880.run(Unknown Source)'
java_jdk='	at java.awt.event.InvocationEvent.dispatch(java.desktop@17.0.15/InvocationEvent.java:318)'

echecs=0
# cas NOM STATUT_ATTENDU LIGNES...: a JVM printing those lines.
cas() {
  local nom=$1 attendu=$2
  shift 2
  mkdir -p "$travail/$nom"
  printf '%s\n' "$@" >"$travail/$nom/jvm.txt"
  "$lanceur" "$travail/$nom/sortie/sortie.txt" cat "$travail/$nom/jvm.txt" >"$travail/$nom/lanceur.txt" 2>&1
  local statut=$?
  if [ "$statut" -eq "$attendu" ]; then
    echo "[ OK ] $nom : statut $statut"
  else
    echo "ECHEC $nom : statut $statut, $attendu attendu"
    sed 's/^/    /' "$travail/$nom/lanceur.txt"
    echecs=$((echecs + 1))
  fi
}

cas natif-du-projet 1 "$avertissement" "$natif_projet" "$java_jdk"
cas rappel-du-projet-sous-son-natif 1 "$avertissement" "$java_projet" "$natif_projet"
cas local-refs-du-projet 1 "WARNING: JNI local refs: 33, exceeds capacity: 32" "$natif_projet"
cas fatal 1 "FATAL ERROR in native method: Bad global or local ref passed to JNI" "$java_jdk"
# AWT's X error handler, the event thread's frames mixed in (as seen in a run).
cas gestionnaire-x-d-awt 0 "$avertissement" "$java_projet" "$natif_awt" "$java_jdk"
cas police-du-jdk-sous-un-hote 0 "$avertissement" "$natif_police" "$java_jdk" "$java_projet"
cas sans-avertissement 0 "Test run finished"

echo "$echecs échecs"
[ "$echecs" -eq 0 ]
