#!/usr/bin/env bash
# Runs a JVM command and fails when the JVM reports a fault in the native code
# it runs: a -Xcheck:jni warning or fatal error, or a local reference overflow.
# Usage: lance-jvm.sh <java> <arguments...>
set -u
sortie=$(mktemp)
trap 'rm -f "$sortie"' EXIT
"$@" >"$sortie" 2>&1
statut=$?
cat "$sortie"
if grep -q -E 'WARNING in native method|FATAL ERROR in native method|JNI local refs' "$sortie"; then
  echo "lance-jvm.sh: la JVM signale une faute JNI (voir ci-dessus)" >&2
  [ "$statut" -ne 0 ] || statut=1
fi
exit "$statut"
