#!/usr/bin/env bash
# Installs the Debian packages that tsnative needs, list by list, on Debian 12.
# Checks first and asks for root only when something is missing.
set -euo pipefail
racine=$(cd "$(dirname "$0")/.." && pwd)
. "$racine/scripts/lib/options.sh"

usage() {
  cat <<'FIN'
Usage : scripts/installe-dependances.sh [options]

Installe les paquets Debian dont tsnative a besoin (Debian 12). Vérifie
d'abord : quand rien ne manque, il ne fait rien et ne demande aucun droit.
Pour installer, il faut être root ou avoir sudo.

Listes de paquets :
  exécution      Java (JRE), SoftHSM2, OpenSC, pcscd : ce que la démonstration utilise
  construction   compilateur, CMake, JDK, en-tête PKCS#11
  fenêtre        la partie graphique de Java et une police : la démonstration --fenetre
  tests          GoogleTest, Google Benchmark, clang, JUnit 5, tmux, Python, gnuplot, valgrind,
                 opencryptoki, swtpm, tpm2-abrmd, tpm2-pkcs11...
  carte          lecteurs et carte virtuels (vsmartcard), pour les tests et
                 scripts/demonstration.sh --carte-virtuelle
  windows        MinGW-w64 et Wine, avec l'architecture i386 (tests Windows)
  maven          Maven de Debian et ses greffons, pour une application Maven hors ligne
                 contre le paquet installé (exemples/maven-lecture, essayé par les tests)
  i386, arm64    compilateurs croisés, JVM HotSpot, bibliothèques de SoftHSM2, pkcs11-spy
                 et qemu-user (arm64) des deux autres constructions Linux, avec
                 leurs architectures (tests Linux i386 et arm64)

Options :
  --demonstration  exécution et construction : ce qu'il faut à scripts/demonstration.sh
  --fenetre        avec la liste fenêtre (à ajouter à --demonstration)
  --carte-virtuelle  avec la liste carte (à ajouter à --demonstration)
  --tout           toutes les listes (par défaut) : ce qu'il faut à scripts/teste-tout.sh
  --sans-windows   sans la liste windows
  --sans-arm64     sans la liste arm64
  --sans-linux-croisees  sans les listes i386 et arm64
  --verification   vérifie seulement : affiche ce qui manque, statut 1 s'il manque un paquet
  --maven          avec la liste maven (à ajouter à --demonstration)
  --liste          affiche les paquets des listes retenues, un par ligne, sans rien vérifier
  --liste-de LISTE affiche les paquets d'une seule liste (execution, construction, fenetre,
                   tests, carte, windows, maven), un par ligne
  -h, --help       affiche cette aide
FIN
}

# One package per line: lists that several people extend merge cleanly.
paquetsExecution=(
  openjdk-17-jre-headless
  softhsm2
  opensc
  pcscd
)
paquetsConstruction=(
  build-essential
  cmake
  pkg-config
  openjdk-17-jdk-headless
  libp11-kit-dev
  dpkg-dev
)
# The window host: the JRE's AWT/Swing libraries (the headless JRE has none)
# and a font for them.
paquetsFenetre=(
  openjdk-17-jre
  fonts-dejavu-core
)
paquetsTests=(
  file
  binutils
  junit5
  libgtest-dev
  libgmock-dev
  googletest
  libbenchmark-dev
  clang
  libclang-rt-14-dev
  tmux
  python3
  procps
  strace
  # The window tests (tests/fenetre): an X server, its tools, a window manager.
  xvfb
  x11-utils
  openbox
  lintian
  debootstrap
  gnuplot-nox
  valgrind
  # The card stack of the tests (tests/carte), besides the virtual card:
  # p11-kit's proxy and its remoting in front of OpenSC, opencryptoki's soft
  # token, tpm2-pkcs11 on a TPM simulator.
  p11-kit
  p11-kit-modules
  opencryptoki
  swtpm
  tpm2-abrmd
  libtss2-tcti-tabrmd0
  libtpm2-pkcs11-1
  libtpm2-pkcs11-tools
  dbus-daemon
  dbus-bin
)
# The virtual card and its two readers (the tests, and the demonstration's
# --carte-virtuelle), with OpenSC and pcscd from the running list.
paquetsCarteVirtuelle=(
  vsmartcard-vpcd
  vsmartcard-vpicc
  python3-pycryptodome
  python3
)
# Maven offline on Debian's own repository (/usr/share/maven-repo, where the
# package puts its jars and POM files): maven-debian-helper brings
# /etc/maven/settings-debian.xml, and a JDK for the compiler plugin.
paquetsMaven=(
  maven
  maven-debian-helper
  libmaven-compiler-plugin-java
  libmaven-jar-plugin-java
  libmaven-resources-plugin-java
  libsurefire-java
  libmaven-install-plugin-java
  openjdk-17-jdk-headless
)
# wine32 is an i386 package: the architecture is added before it is installed.
paquetsWindows=(
  g++-mingw-w64-x86-64
  g++-mingw-w64-i686
  binutils-mingw-w64
  wine
  wine64
  wine32:i386
)

# The other Linux builds (scripts/construit-linux-croisees.sh): a cross
# compiler, the target's JVM (beside the amd64 one: /usr/bin/java stays the
# amd64 one, its alternative having the higher priority), the libraries the
# target's SoftHSM2 needs (the module itself is unpacked into the build tree:
# it conflicts with the machine's), OpenSC's pkcs11-spy of the target (the
# fault tests' SoftHSM2 session count) and, for i386, which runs natively,
# Google Benchmark (the benchmarks' controller part). arm64 runs under
# qemu-user.
paquetsI386=(
  g++-i686-linux-gnu
  openjdk-17-jre-headless:i386
  libssl3:i386
  libstdc++6:i386
  libgcc-s1:i386
  opensc-pkcs11:i386
  libbenchmark-dev:i386
)
paquetsArm64=(
  g++-aarch64-linux-gnu
  qemu-user-static
  openjdk-17-jre-headless:arm64
  libssl3:arm64
  libstdc++6:arm64
  libgcc-s1:arm64
  opensc-pkcs11:arm64
)

tout=1
avecFenetre=0
carteVirtuelle=0
avecWindows=1
avecMaven=0
avecI386=1
avecArm64=1
action=installe
while [ $# -gt 0 ]; do
  case "$1" in
    --demonstration) tout=0 ;;
    --tout) tout=1 ;;
    --fenetre) avecFenetre=1 ;;
    --carte-virtuelle) carteVirtuelle=1 ;;
    --sans-windows) avecWindows=0 ;;
    --sans-arm64) avecArm64=0 ;;
    --sans-linux-croisees) avecI386=0; avecArm64=0 ;;
    --verification) action=verifie ;;
    --maven) avecMaven=1 ;;
    --liste) action=liste ;;
    --liste-de)
      exigeValeur "$1" $#
      case "$2" in
        execution) printf '%s\n' "${paquetsExecution[@]}" ;;
        construction) printf '%s\n' "${paquetsConstruction[@]}" ;;
        fenetre) printf '%s\n' "${paquetsFenetre[@]}" ;;
        tests) printf '%s\n' "${paquetsTests[@]}" ;;
        carte) printf '%s\n' "${paquetsCarteVirtuelle[@]}" ;;
        windows) printf '%s\n' "${paquetsWindows[@]}" ;;
        maven) printf '%s\n' "${paquetsMaven[@]}" ;;
        *) refuseOption "liste inconnue : $2" ;;
      esac
      exit 0 ;;
    -h|--help|--aide) usage; exit 0 ;;
    *) refuseOption "option inconnue : $1" ;;
  esac
  shift
done

paquets=("${paquetsExecution[@]}" "${paquetsConstruction[@]}")
if [ "$tout" -eq 1 ] || [ "$avecFenetre" -eq 1 ]; then
  paquets+=("${paquetsFenetre[@]}")
fi
if [ "$tout" -eq 1 ] || [ "$carteVirtuelle" -eq 1 ]; then
  paquets+=("${paquetsCarteVirtuelle[@]}")
fi
if [ "$tout" -eq 1 ] || [ "$avecMaven" -eq 1 ]; then
  paquets+=("${paquetsMaven[@]}")
fi
if [ "$tout" -eq 1 ]; then
  paquets+=("${paquetsTests[@]}")
  [ "$avecWindows" -eq 0 ] || paquets+=("${paquetsWindows[@]}")
  [ "$avecI386" -eq 0 ] || paquets+=("${paquetsI386[@]}")
  [ "$avecArm64" -eq 0 ] || paquets+=("${paquetsArm64[@]}")
fi

if [ "$action" = liste ]; then
  printf '%s\n' "${paquets[@]}"
  exit 0
fi

# A name without an architecture is the machine's package (or an
# architecture-free one): once a package is installed for several
# architectures, dpkg-query answers for each, and only the machine's counts.
natif=$(dpkg --print-architecture)
estInstalle() {
  local etats
  case "$1" in
    *:*) [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ] ;;
    *)
      etats=$(dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null)
      grep -qxE "($natif|all) install ok installed" <<<"$etats"
      ;;
  esac
}
manquants=()
for p in "${paquets[@]}"; do
  estInstalle "$p" || manquants+=("$p")
done
if [ "${#manquants[@]}" -eq 0 ]; then
  echo "Toutes les dépendances sont présentes."
  exit 0
fi
echo "Paquets à installer : ${manquants[*]}"
if [ "$action" = verifie ]; then
  exit 1
fi

# Root only from here on: through sudo when it is there.
if [ "$(id -u)" -eq 0 ]; then
  enRoot() { "$@"; }
elif command -v sudo >/dev/null 2>&1; then
  echo "Installation par sudo (votre mot de passe peut être demandé)."
  enRoot() { sudo "$@"; }
else
  relance="$racine/scripts/installe-dependances.sh"
  [ "$tout" -eq 1 ] || relance+=" --demonstration"
  [ "$tout" -eq 1 ] || [ "$avecFenetre" -eq 0 ] || relance+=" --fenetre"
  [ "$carteVirtuelle" -eq 0 ] || relance+=" --carte-virtuelle"
  [ "$tout" -eq 1 ] || [ "$avecMaven" -eq 0 ] || relance+=" --maven"
  [ "$avecWindows" -eq 1 ] || relance+=" --sans-windows"
  [ "$avecI386" -eq 1 ] || relance+=" --sans-linux-croisees"
  [ "$avecI386" -eq 0 ] || [ "$avecArm64" -eq 1 ] || relance+=" --sans-arm64"
  cat >&2 <<FIN
Ces paquets manquent et l'installation demande les droits root (sudo est absent).
Installez-les en root, par exemple :
  su -c "$relance"
puis relancez la commande. Ou, s'ils sont installés autrement, passez la vérification
avec --sans-installation (scripts/demonstration.sh, scripts/teste-tout.sh).
FIN
  exit 1
fi

# A package of another architecture (wine32:i386, openjdk-17-jre-headless:arm64...)
# needs that architecture added first.
for p in "${manquants[@]}"; do
  case "$p" in
    *:*)
      architecture=${p##*:}
      if [ "$architecture" != "$(dpkg --print-architecture)" ] &&
        ! grep -qx "$architecture" <<<"$(dpkg --print-foreign-architectures)"; then
        enRoot dpkg --add-architecture "$architecture"
      fi
      ;;
  esac
done
enRoot env DEBIAN_FRONTEND=noninteractive apt-get update -q
enRoot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${manquants[@]}"
