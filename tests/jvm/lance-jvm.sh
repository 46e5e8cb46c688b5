#!/usr/bin/env bash
# Runs a JVM command (the JVM runs under -Xcheck:jni) and fails when the JVM
# reports a JNI fault of the project's own native code: the one rule of every
# test level that runs a JVM.
#
# What counts: a FATAL ERROR in native method, always; a "WARNING in native
# method" or a local reference overflow ("JNI local refs") that belongs to the
# project's code. -Xcheck:jni also reports the JDK's own native code: the font
# code (FreetypeFontScaler), which every Swing window runs thousands of times,
# and now and then AWT's X error handler (XlibWrapper), which calls into Java
# without checking for an exception. A warning belongs to the native method
# that made the call: the block's first "(Native Method)" frame, or its first
# frame when it has none (another thread's lines may be mixed into the block);
# the project's when that frame is in fr.tarvel.kor3. A warning with no frame
# at all cannot be put on the JDK, and counts. Two threads warning at once
# write two warning lines in a row, then their frames mixed: such warnings are
# judged together, the project's when any native method among their frames is
# the project's (which frame is whose cannot be told), the JDK's otherwise.
#
# The output is printed without the JDK's own warnings (their number is
# given); --sortie keeps the whole of it in a file.
set -uo pipefail

usage() {
  cat <<'FIN'
Usage : tests/jvm/lance-jvm.sh [--sortie FICHIER] JAVA ARGUMENTS...

Lance la JVM et échoue si elle signale une faute JNI du projet : une erreur
fatale, ou un avertissement de -Xcheck:jni (ou un débordement de références
locales) dont la première méthode native de la pile est du projet
(fr.tarvel.kor3.*) ou qui n'a pas de pile. Les avertissements du JDK lui-même
ne sont pas comptés, ni affichés.

Options :
  --sortie FICHIER   garde toute la sortie de la JVM dans FICHIER
  -h, --help         affiche cette aide
FIN
}

complete=
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
  --sortie)
    [ $# -ge 2 ] || { echo "lance-jvm.sh : --sortie sans fichier" >&2; usage >&2; exit 2; }
    complete=$2
    shift 2
    ;;
  -*) echo "lance-jvm.sh : option inconnue : $1" >&2; usage >&2; exit 2 ;;
esac
[ $# -ge 1 ] || { usage >&2; exit 2; }

if [ -n "$complete" ]; then
  mkdir -p "$(dirname "$complete")"
  sortie=$complete
else
  sortie=$(mktemp)
  trap 'rm -f "$sortie"' EXIT
fi
# Stopped (a test's timeout, the window launcher ending), the JVM goes too.
# Started in the background, it keeps this script's standard input (bash would
# give it /dev/null).
"$@" <&0 >"$sortie" 2>&1 &
jvm=$!
trap 'kill "$jvm" 2>/dev/null; exit 143' TERM INT
wait "$jvm"
statut=$?
trap - TERM INT

# A block: the warning's line and the frames below it ("at ..." and "- ..."
# lines, indented); the warnings of a block written in a row, if several
# (avertissements), with their frames mixed.
attribution='
  function projet() {
    if (premier == "") return 1
    if (avertissements > 1) return natifProjet || (natif == "" && premier ~ /fr\.tarvel\.kor3\./)
    return (natif != "" ? natif : premier) ~ /fr\.tarvel\.kor3\./
  }
  function debut() { bloc = 1; avertissements = 1; natif = ""; premier = ""; natifProjet = 0; texte = $0 "\n" }
  /WARNING in native method|JNI local refs/ {
    if (bloc && premier == "") { avertissements++; texte = texte $0 "\n"; next }
    fin(); debut(); next
  }
  bloc && /^[[:space:]]+(at |- )/ {
    if (premier == "" && /^[[:space:]]+at /) premier = $0
    if (/Native Method\)/) { if (natif == "") natif = $0; if (/fr\.tarvel\.kor3\./) natifProjet = 1 }
    texte = texte $0 "\n"; next
  }
'
# Printed: everything but the JDK's own warnings.
awk "
  function fin() { if (bloc) { if (projet()) printf \"%s\", texte; else omis += avertissements } bloc = 0 }
  $attribution
  { fin(); print }
  END { fin(); if (omis) printf \"lance-jvm.sh : %d avertissement(s) JNI du JDK lui-même non affichés\n\", omis }" "$sortie"

fautes=$(awk "
  function fin() { if (bloc && projet()) n += avertissements; bloc = 0 }
  $attribution
  /FATAL ERROR in native method/ { fin(); n++; next }
  { fin() }
  END { fin(); print n + 0 }" "$sortie")
if [ "$fautes" -ne 0 ]; then
  echo "lance-jvm.sh : la JVM signale $fautes faute(s) JNI du projet (voir ci-dessus)" >&2
  [ "$statut" -ne 0 ] || statut=1
fi
exit "$statut"
