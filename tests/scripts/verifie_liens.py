#!/usr/bin/python3
"""Every relative link of the README and of docs/ leads somewhere: the file
exists and, for a link to a heading (file.md#heading), the heading is there,
named as GitHub names it. One line per broken link; status 1 if any.
Usage: verifie_liens.py DEPOT
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402

USAGE = """Usage : tests/scripts/verifie_liens.py [options] DEPOT

Vérifie que chaque lien relatif du README et de docs/ mène à un fichier qui
existe et, pour un lien vers un titre (fichier.md#titre), à un titre de ce nom.
Une ligne par lien cassé ; statut 1 s'il y en a.

Options :
  -h, --help  affiche cette aide
"""


def ancre(titre):
    """GitHub's anchor of a heading: lower case, punctuation out, blanks to hyphens."""
    titre = re.sub(r"[`*_]", "", titre.strip().lower())
    titre = re.sub(r"[^\w\- ]", "", titre)
    return titre.replace(" ", "-")


def ancres(chemin):
    with open(chemin, encoding="utf-8") as f:
        return {ancre(l.lstrip("#")) for l in f if re.match(r"^#{1,6} ", l)}


def main():
    lit_aide(USAGE)
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    depot = sys.argv[1]
    fichiers = [os.path.join(depot, "README.md")]
    dossier_docs = os.path.join(depot, "docs")
    fichiers += sorted(os.path.join(dossier_docs, f) for f in os.listdir(dossier_docs) if f.endswith(".md"))
    casses = 0
    vus = 0
    for fichier in fichiers:
        with open(fichier, encoding="utf-8") as f:
            texte = f.read()
        # Code blocks hold no links.
        texte = re.sub(r"^```.*?^```", "", texte, flags=re.S | re.M)
        for cible in re.findall(r"\]\(([^)\s]+)\)", texte):
            if re.match(r"^[a-z]+:", cible):
                continue
            vus += 1
            chemin, _, titre = cible.partition("#")
            visee = os.path.normpath(os.path.join(os.path.dirname(fichier), chemin)) if chemin else fichier
            if not os.path.exists(visee):
                print(f"{os.path.relpath(fichier, depot)} : lien cassé {cible} (pas de fichier)")
                casses += 1
            elif titre and (not visee.endswith(".md") or titre not in ancres(visee)):
                print(f"{os.path.relpath(fichier, depot)} : lien cassé {cible} (pas de titre « {titre} »)")
                casses += 1
    print(f"{vus} liens relatifs, {casses} cassé(s)")
    return 1 if casses or not vus else 0


if __name__ == "__main__":
    sys.exit(main())
