#!/usr/bin/python3
"""The README's JNI contract as a Java developer copies it: each Java block of
its "The JNI contract" section compiles as it stands (javac, against the
PKCS11Exception jar only), and declares what the shipped API jar does: the
same native methods, with their throws clauses, for the class the library is
bound to; the same methods for HoteTS (javap of both).

One "[ OK ]" or "[ECHEC]" line per check; the status is the number of failed
checks.
Usage: verifie_contrat_readme.py README.md API.jar EXCEPTION.jar JAVAC JAVAP TRAVAIL
"""
import os
import re
import shutil
import subprocess
import sys
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402

PAQUET = "fr.tarvel.kor3.exemple.modele.jni"

echecs = 0


def verifie(libelle, ok, detail=""):
    global echecs
    if ok:
        print(f"[ OK ] {libelle}")
    else:
        print(f"[ECHEC] {libelle}" + (f" : {detail}" if detail else ""))
        echecs += 1


def declarations(javap, chemin, classe, natives_seules):
    """The declarations javap gives for the class's methods (one line each)."""
    sortie = subprocess.run([javap, "-cp", chemin, f"{PAQUET}.{classe}"], capture_output=True, text=True)
    if sortie.returncode != 0:
        return None
    lignes = [l.strip() for l in sortie.stdout.splitlines() if "(" in l]
    if natives_seules:
        lignes = [l for l in lignes if " native " in l]
    return sorted(lignes)



USAGE = """Usage : tests/exemples/verifie_contrat_readme.py [options] README.md API.jar EXCEPTION.jar JAVAC JAVAP TRAVAIL

Vérifie que le contrat JNI du README se compile tel qu'il est écrit, contre le
jar de l'API et celui de PKCS11Exception, qu'il déclare ce que contient le jar
de l'API, et que sa table des identifiants de message est celle des en-têtes.

Options :
  -h, --help  affiche cette aide
"""

def main():
    lit_aide(USAGE)
    if len(sys.argv) != 7:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    readme, api, exception, javac, javap, travail = sys.argv[1:]
    texte = open(readme, encoding="utf-8").read()
    m = re.search(r"^## The JNI contract\n(.*?)^## ", texte, re.S | re.M)
    verifie("README : section « The JNI contract »", m is not None)
    if not m:
        return echecs
    blocs = re.findall(r"^```java\n(.*?)^```", m.group(1), re.S | re.M)

    shutil.rmtree(travail, ignore_errors=True)
    sources = os.path.join(travail, "src", *PAQUET.split("."))
    os.makedirs(sources)
    types = []
    for bloc in blocs:
        nom = re.search(r"^public (?:class|interface) (\w+)", bloc, re.M)
        if nom:
            types.append(nom.group(1))
            with open(os.path.join(sources, nom.group(1) + ".java"), "w", encoding="utf-8") as f:
                f.write(bloc)
    verifie("README : un bloc pour la classe liée et un pour HoteTS",
            sorted(types) == ["HoteTS", "TraitementsSpecifiquesImplementation"], " ".join(types))
    if sorted(types) != ["HoteTS", "TraitementsSpecifiquesImplementation"]:
        return echecs

    classes = os.path.join(travail, "classes")
    compilation = subprocess.run([javac, "--release", "17", "-encoding", "UTF-8", "-Xlint:all", "-Werror",
                                  "-cp", exception, "-d", classes]
                                 + [os.path.join(sources, t + ".java") for t in types],
                                 capture_output=True, text=True)
    verifie("README : les blocs Java se compilent tels quels", compilation.returncode == 0,
            compilation.stdout + compilation.stderr)
    if compilation.returncode != 0:
        return echecs

    for classe, natives in (("TraitementsSpecifiquesImplementation", True), ("HoteTS", False)):
        ecrites = declarations(javap, f"{classes}:{exception}", classe, natives)
        livrees = declarations(javap, f"{api}:{exception}", classe, natives)
        difference = sorted(set(ecrites or []) ^ set(livrees or []))
        verifie(f"README : {classe} déclare ce que déclare tsnative-api.jar",
                bool(livrees) and ecrites == livrees, "; ".join(difference))
    verifie_messages(m.group(1), api, javac, travail)
    return echecs


def verifie_messages(section, api, javac, travail):
    """The table of message identifiers: every one of MessagesTS, with its
    number and the prompts and arguments that receive it (as the library's
    header gives them), and none other."""
    ecrites = {}
    for ligne in section.splitlines():
        c = re.match(r"^\| (0x[0-9A-F]{8}) \| `(MSG_TS_\w+)` \| (.*?) \|", ligne)
        if c:
            invites = "" if c.group(3) == "none" else c.group(3).replace("`", "")
            ecrites[c.group(2)] = (c.group(1), invites)
    source = os.path.join(travail, "liste", "ListeMessages.java")
    os.makedirs(os.path.dirname(source))
    with open(source, "w", encoding="utf-8") as f:
        f.write("""import fr.tarvel.kor3.exemple.modele.jni.MessagesTS;
public class ListeMessages {
    public static void main(String[] a) {
        MessagesTS.tous().forEach((id, nom) -> System.out.printf("%s|0x%08X|%s%n", nom, id, MessagesTS.invites(id)));
    }
}
""")
    java = os.path.join(os.path.dirname(javac), "java")
    sortie = subprocess.run([java, "-cp", api, source], capture_output=True, text=True)
    livrees = {}
    for ligne in sortie.stdout.splitlines():
        nom, numero, invites = ligne.split("|")
        livrees[nom] = (numero, invites)
    difference = sorted(f"{n}: {ecrites.get(n)} / {livrees.get(n)}" for n in set(ecrites) | set(livrees)
                        if ecrites.get(n) != livrees.get(n))
    verifie("README : la table des messages est celle des en-têtes (numéros, invites, arguments)",
            bool(livrees) and not difference, "; ".join(difference) or sortie.stderr)


if __name__ == "__main__":
    sys.exit(main())
