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
