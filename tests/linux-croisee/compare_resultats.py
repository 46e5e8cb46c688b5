#!/usr/bin/env python3
"""Same results on another processor as on the build machine: reads the
CTest journals (a tree's Testing/Temporary/LastTest.log, which holds every
test's output) of the reference run (the x86_64 tree's, as
scripts/teste-tout.sh keeps it) and of a cross tree (i386, arm64), and fails
unless every test
of the cross tree ran in the reference tree with the same outcome and, for
each JVM, the same JUnit counts (tests found, successful, failed, skipped,
aborted), for each GoogleTest program the same count of tests passed.
Tests of the reference tree that the cross tree does not register (the host,
window, card stack and example tests, the fuzzer) are counted apart.

Usage: compare_resultats.py JOURNAL_REFERENCE JOURNAL_CROISE NOM
"""
import os
import re
import sys
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402

USAGE = """Usage : tests/linux-croisee/compare_resultats.py [options] JOURNAL_REFERENCE JOURNAL_CROISE NOM

Compare les résultats d'un arbre croisé (i386, arm64) à ceux de l'arbre
x86_64, d'après leurs journaux CTest (Testing/Temporary/LastTest.log).

Options :
  -h, --help  affiche cette aide
"""

ENTETE = re.compile(r"^\d+/\d+ Test: (.+)$")
JUNIT = re.compile(r"^\[\s*(\d+) tests (found|successful|failed|skipped|aborted)\s*\]$")
GTEST = re.compile(r"^\[  PASSED  \] (\d+) tests?\.")


def lit(chemin):
    journal = Path(chemin)
    if not journal.is_file():
        sys.exit(f"[ECHEC] {journal} absent : ctest n'a pas tourné dans cet arbre")
    tests = {}
    nom = None
    sortie = False
    for ligne in journal.read_text(encoding="utf-8", errors="replace").splitlines():
        m = ENTETE.match(ligne)
        if m:
            nom = m.group(1)
            tests[nom] = {"statut": None, "comptes": {}}
            sortie = False
            continue
        if nom is None:
            continue
        test = tests[nom]
        if ligne == "Output:":
            sortie = True
        elif ligne.startswith("Test time ="):
            sortie = False
        elif sortie:
            m = JUNIT.match(ligne.strip())
            if m:
                test["comptes"]["JUnit " + m.group(2)] = int(m.group(1))
            m = GTEST.match(ligne)
            if m:
                test["comptes"]["GoogleTest passed"] = int(m.group(1))
        elif test["statut"] is None and ligne.startswith("Test "):
            test["statut"] = "réussi" if ligne in ("Test Passed.", "Test Pass Reason:") else ligne
    return tests


def main():
    lit_aide(USAGE)
    if len(sys.argv) != 4:
        sys.exit("usage : compare_resultats.py JOURNAL_REFERENCE JOURNAL_CROISE NOM")
    reference, croise, nom = lit(sys.argv[1]), lit(sys.argv[2]), sys.argv[3]
    ecarts = []
    jvm = junit = gtest = 0
    for test, r in sorted(croise.items()):
        attendu = reference.get(test)
        if attendu is None:
            ecarts.append(f"{test} : absent de l'arbre de référence")
            continue
        if r["statut"] != attendu["statut"]:
            ecarts.append(f"{test} : {r['statut']} (référence : {attendu['statut']})")
        if r["comptes"] != attendu["comptes"]:
            ecarts.append(f"{test} : {r['comptes']} (référence : {attendu['comptes']})")
        if "JUnit found" in r["comptes"]:
            jvm += 1
            junit += r["comptes"]["JUnit found"]
        gtest += r["comptes"].get("GoogleTest passed", 0)
    for e in ecarts:
        print(f"[ECHEC] {nom} : {e}")
    absents = len(set(reference) - set(croise))
    bilan = (f"{len(croise)} tests CTest ({jvm} JVM, {junit} tests JUnit ; {gtest} tests GoogleTest) ; "
             f"{absents} tests de la référence hors de cet arbre")
    if ecarts:
        print(f"[ECHEC] {nom} : {len(ecarts)} écart(s) avec la référence ; {bilan}")
        return 1
    print(f"[ OK ] {nom} : mêmes résultats que la référence : {bilan}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
