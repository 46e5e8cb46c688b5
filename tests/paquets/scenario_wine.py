#!/usr/bin/env python3
"""Runs one of a Windows tree's JVM stand-in scenarios on another tsnative_win.dll.

The command is the tree's own test (read from ctest), so the stand-in, the test
module and the Wine prefix are those the Windows tests use; only the tree's
tsnative_win.dll is replaced, by the one given (here: the one unpacked from the
Windows archive). Exits with the scenario's status.
Usage: scenario_wine.py ARBRE SCENARIO DLL
"""
import json
import os
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402



USAGE = """Usage : tests/paquets/scenario_wine.py [options] ARBRE SCENARIO DLL

Lance un scénario du substitut de JVM d'un arbre Windows (sa commande de test,
lue dans ctest) sur une autre tsnative_win.dll, celle de l'archive dépaquetée.

Options :
  -h, --help  affiche cette aide
"""

def main():
    lit_aide(USAGE)
    if len(sys.argv) != 4:
        print(__doc__.strip().split("\n")[-1], file=sys.stderr)
        return 2
    arbre, scenario, dll = sys.argv[1], sys.argv[2], os.path.realpath(sys.argv[3])
    if not os.path.isfile(dll):
        print(f"ECHEC : {dll} est absente")
        return 1
    sortie = subprocess.run(["ctest", "--test-dir", arbre, "--show-only=json-v1"],
                            capture_output=True, text=True, check=True, timeout=120).stdout
    propre = os.path.realpath(os.path.join(arbre, "src", "tsnative_win.dll"))
    for test in json.loads(sortie)["tests"]:
        commande = test.get("command", [])
        if not test["name"].endswith("." + scenario):
            continue
        remplaces = [i for i, a in enumerate(commande) if os.path.realpath(a) == propre]
        if len(remplaces) != 1:
            continue
        commande[remplaces[0]] = dll
        proprietes = {p["name"]: p["value"] for p in test.get("properties", [])}
        environnement = dict(os.environ)
        for definition in proprietes.get("ENVIRONMENT", []):
            nom, _, valeur = definition.partition("=")
            environnement[nom] = valeur
        print(f"{test['name']} sur {dll}", flush=True)
        return subprocess.run(commande, cwd=proprietes.get("WORKING_DIRECTORY"), env=environnement,
                              timeout=240).returncode
    print(f"ECHEC : aucun test de {arbre} ne lance le scenario {scenario} sur {propre}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
