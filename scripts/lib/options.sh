# Sourced by the project's scripts: what every one of them does with its
# command line. Each script defines usage(), which prints its help in French.

# refuseOption TEXTE: the reason and the usage on the error output, status 2,
# as for any command given an option it does not know.
refuseOption() {
  echo "$(basename "$0") : $1" >&2
  echo >&2
  usage >&2
  exit 2
}

# exigeValeur OPTION NB_ARGUMENTS_RESTANTS: an option that takes a value must
# be followed by one.
exigeValeur() {
  [ "$2" -ge 2 ] || refuseOption "$1 attend une valeur"
}

# litArgumentSeul NOM ARGUMENTS...: the command line of a script that takes no
# option but the help and at most one argument (NOM, for the error), left in
# $argument (empty when none is given).
litArgumentSeul() {
  local nom=$1
  shift
  argument=
  while [ $# -gt 0 ]; do
    case "$1" in
      -h|--help|--aide) usage; exit 0 ;;
      -*) refuseOption "option inconnue : $1" ;;
      *) [ -z "$argument" ] || refuseOption "un seul $nom : $1 en trop"; argument=$1 ;;
    esac
    shift
  done
}

# litAide ARGUMENTS...: for a command whose arguments are all positional (a
# wrapped command's included): its first argument may ask for the help; any
# other option there is refused. What follows is the caller's to read.
litAide() {
  case "${1:-}" in
    -h|--help|--aide) usage; exit 0 ;;
    --) ;;
    -?*) refuseOption "option inconnue : $1" ;;
  esac
}

# exigeArguments NOMBRE ARGUMENTS...: exactly that many arguments, or the usage.
exigeArguments() {
  local attendus=$1
  shift
  [ $# -eq "$attendus" ] || refuseOption "$attendus arguments attendus, $# donnés"
}
