#!/usr/bin/python3
"""The Java API as a package ships it: tsnative-api.jar and its Javadoc.

- The jar holds the class the library is bound to, the interface of the
  methods it calls back and the three generated tables, and nothing else
  (nothing of the reference hosts), with the version in its manifest.
- The class's native methods are the ten the library exports, each one
  documented in the Javadoc.
- Each method of the interface is documented with the JNI signature the
  library looks it up by, as the compiled interface has it (javap).
- The Javadoc is readable offline: no link leaves it.

One "[ OK ]" or "[ECHEC]" line per check; the status is the number of
failed checks.
Usage: verifie_api.py API.jar DOSSIER_JAVADOC VERSION DEPOT
"""
import html
import os
import re
import subprocess
import sys
import zipfile
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "scripts", "lib"))
from aide import lit_aide  # noqa: E402

PAQUET = "fr/tarvel/kor3/exemple/modele/jni"
CLASSES = ["CodesRetour", "HoteTS", "MessagesTS", "ReponsesTS", "TraitementsSpecifiquesImplementation"]

echecs = 0


def verifie(libelle, ok, detail=""):
    global echecs
    if ok:
        print(f"[ OK ] {libelle}")
    else:
        print(f"[ECHEC] {libelle}" + (f" : {detail}" if detail else ""))
        echecs += 1


def javap(jar, classe):
    """(name, descriptor, is native) of each method the class declares."""
    outil = os.path.join(os.environ["JAVA_HOME"], "bin", "javap") if os.environ.get("JAVA_HOME") else "javap"
    sortie = subprocess.run([outil, "-s", "-cp", jar, PAQUET.replace("/", ".") + "." + classe],
                            capture_output=True, text=True, check=True).stdout.splitlines()
    methodes = []
    for i, ligne in enumerate(sortie):
        m = re.match(r"^\s+public [^=]*?(\w+)\((.*)\)( throws [\w.]+)?;$", ligne)
        if m and i + 1 < len(sortie) and "descriptor:" in sortie[i + 1]:
            descripteur = sortie[i + 1].split("descriptor:")[1].strip()
            methodes.append((m.group(1), m.group(2), descripteur, " native " in ligne))
    return methodes


def section(page, nom, parametres):
    """The Javadoc's detail section of a method, by its name and parameter types."""
    ident = f'{nom}({parametres.replace(" ", "")})'
    m = re.search(r'<section class="detail" id="' + re.escape(ident) + r'">(.*?)</section>', page, re.S)
    return m.group(1) if m else None



USAGE = """Usage : tests/paquets/verifie_api.py [options] API.jar JAVADOC VERSION DEPOT

Vérifie le jar de l'API (ses classes, chaque méthode native et chaque méthode
rappelée avec sa signature JNI) et sa Javadoc (aucun lien vers l'extérieur).

Options :
  -h, --help  affiche cette aide
"""

def main():
    lit_aide(USAGE)
    if len(sys.argv) != 5:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    jar, javadoc, version, depot = sys.argv[1:]

    with zipfile.ZipFile(jar) as z:
        classes = sorted(n for n in z.namelist() if n.endswith(".class"))
        manifeste = z.read("META-INF/MANIFEST.MF").decode().replace("\r", "")
    attendues = [f"{PAQUET}/{c}.class" for c in CLASSES]
    verifie("tsnative-api.jar : la classe liée, l'interface des invites et les trois tables, rien d'autre",
            classes == attendues, " ".join(classes))
    verifie(f"tsnative-api.jar : Implementation-Version {version}",
            f"\nImplementation-Version: {version}\n" in "\n" + manifeste)

    pages = {}
    for c in CLASSES:
        chemin = os.path.join(javadoc, PAQUET, c + ".html")
        pages[c] = open(chemin, encoding="utf-8").read() if os.path.exists(chemin) else None
        verifie(f"Javadoc : page de {c}", pages[c] is not None, chemin)
    verifie("Javadoc : index.html", os.path.exists(os.path.join(javadoc, "index.html")))
    if any(p is None for p in pages.values()):
        return echecs

    # The ten native methods the library exports, each documented.
    with open(os.path.join(depot, "scripts/lib/tables-dll.sh"), encoding="utf-8") as f:
        exportees = re.search(r"methodesJniTsnative=\(([^)]*)\)", f.read()).group(1).split()
    natives = [(n, p) for n, p, _, natif in javap(jar, "TraitementsSpecifiquesImplementation") if natif]
    verifie("TraitementsSpecifiquesImplementation : ses méthodes natives sont les dix que la librairie exporte",
            sorted(n for n, _ in natives) == sorted(exportees), " ".join(n for n, _ in natives))
    for nom, parametres in natives:
        bloc = section(pages["TraitementsSpecifiquesImplementation"], nom, parametres)
        verifie(f"Javadoc : {nom} décrite", bloc is not None and 'class="block"' in bloc)

    # Each method called back, with the JNI signature the library looks for.
    methodes = javap(jar, "HoteTS")
    verifie("HoteTS : des méthodes lues", bool(methodes))
    for nom, parametres, descripteur, _ in methodes:
        bloc = section(pages["HoteTS"], nom, parametres)
        texte = re.sub(r"\s+", " ", html.unescape(re.sub(r"<[^>]+>", "", bloc))) if bloc else ""
        verifie(f"Javadoc : {nom}, signature JNI {descripteur}", f"JNI signature {descripteur}" in texte)

    # Offline: no page links out of the Javadoc.
    dehors = []
    for racine, _, fichiers in os.walk(javadoc):
        for fichier in fichiers:
            if fichier.endswith(".html"):
                with open(os.path.join(racine, fichier), encoding="utf-8") as f:
                    if re.search(r'(href|src)="(https?:)?//', f.read()):
                        dehors.append(fichier)
    verifie("Javadoc : aucun lien hors d'elle", not dehors, " ".join(dehors))
    return echecs


if __name__ == "__main__":
    sys.exit(main())
