# Sourced by the test scripts: counts of a test run, kept in one place so that
# every part of it is counted alike.
#   compteCtest ARBRE [OPTION_CTEST...]  runs ctest in a build tree and counts it
#   compteEtape NOM STATUT               one check of the script's own, as one test
#   compteEchecEtape NOM                 a step that failed before it could count anything
#   bilanComptage                        prints what failed and the counts line
# A script run by another one (TSNATIVE_COMPTES names a file) hands its counts
# over in that file instead of printing the counts line, so that a run prints
# one counts line only, the last one.

comptageReussis=0
comptageEchoues=0
comptageIgnores=0
comptageNomsEchoues=()

compteCtest() {
  local arbre=$1 journal ligne total rates ignores nom
  shift
  journal=$(mktemp)
  ctest --test-dir "$arbre" --output-on-failure "$@" 2>&1 | tee "$journal"
  ligne=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$journal" | tail -1)
  if [ -z "$ligne" ]; then
    comptageEchoues=$((comptageEchoues + 1))
    comptageNomsEchoues+=("$arbre : ctest n'a donné aucun résultat")
    rm -f "$journal"
    return 1
  fi
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$ligne")
  rates=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$ligne")
  # ctest counts a skipped test among the passed ones; it lists it apart.
  ignores=$(sed -n '/^The following tests did not run:/,/^$/p' "$journal" | grep -cE '^\s+[0-9]+ - ' || true)
  comptageReussis=$((comptageReussis + total - rates - ignores))
  comptageEchoues=$((comptageEchoues + rates))
  comptageIgnores=$((comptageIgnores + ignores))
  # "The following tests FAILED:" then one "  12 - name (Failed)" line per test.
  while IFS= read -r nom; do
    comptageNomsEchoues+=("$arbre : $nom")
  done < <(sed -n '/^The following tests FAILED:/,/^$/p' "$journal" \
    | sed -nE 's/^\s+[0-9]+ - (.+)$/\1/p')
  rm -f "$journal"
  [ "$rates" -eq 0 ]
}

compteEtape() {
  if [ "$2" -eq 0 ]; then
    comptageReussis=$((comptageReussis + 1))
  else
    comptageEchoues=$((comptageEchoues + 1))
    comptageNomsEchoues+=("$1")
  fi
}

compteEchecEtape() {
  compteEtape "$1" 1
}

# Adds the counts that a script run by this one left in FICHIER.
importeComptage() {
  local fichier=$1 ligne
  [ -s "$fichier" ] || return 1
  {
    read -r ligne && comptageReussis=$((comptageReussis + ligne))
    read -r ligne && comptageEchoues=$((comptageEchoues + ligne))
    read -r ligne && comptageIgnores=$((comptageIgnores + ligne))
    while IFS= read -r ligne; do comptageNomsEchoues+=("$ligne"); done
  } <"$fichier"
}

# Status 0 when nothing failed.
bilanComptage() {
  local nom
  if [ -n "${TSNATIVE_COMPTES:-}" ]; then
    {
      echo "$comptageReussis"
      echo "$comptageEchoues"
      echo "$comptageIgnores"
      for nom in "${comptageNomsEchoues[@]}"; do echo "$nom"; done
    } >"$TSNATIVE_COMPTES"
  else
    echo
    if [ "${#comptageNomsEchoues[@]}" -gt 0 ]; then
      echo "En échec :"
      for nom in "${comptageNomsEchoues[@]}"; do echo "  $nom"; done
    fi
    if [ "$comptageIgnores" -gt 0 ]; then
      echo "$comptageReussis passed, $comptageEchoues failed, $comptageIgnores skipped"
    else
      echo "$comptageReussis passed, $comptageEchoues failed"
    fi
  fi
  [ "$comptageEchoues" -eq 0 ] && [ "${#comptageNomsEchoues[@]}" -eq 0 ]
}
