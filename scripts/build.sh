#!/usr/bin/env bash
# Builds one thing for use, not the test suite: installs the few Debian packages it needs,
# configures and builds it, and says where it is.
#
#   scripts/build.sh tools                      quorvan-net and quorvan-sim in build/tools/bin
#   scripts/build.sh plugin [SDRPP_SOURCE_DIR]  the SDR++ plug-in in build/plugin, against the
#                                               SDR++ tree given (or in $SDRPP_SOURCE_DIR)
#
# --no-deps skips the package step. The plug-in must be built against the very SDR++ tree
# (the same commit) the SDR++ it is loaded into was built from.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; }

install_deps=1
words=()
for arg in "$@"; do
  case $arg in
    --no-deps) install_deps= ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "unknown option: $arg" >&2; usage >&2; exit 2 ;;
    *) words+=("$arg") ;;
  esac
done
target=${words[0]:-}
case "$target:${#words[@]}" in
  tools:1 | plugin:1 | plugin:2) ;;
  *) usage >&2; exit 2 ;;
esac

if [ -n "$install_deps" ]; then
  source scripts/lib/packages.sh
  mapfile -t packages < <(packages_for "$target")
  install_packages "${packages[@]}"
fi
source scripts/lib/build_env.sh
jobs=$(nproc 2>/dev/null || echo 2)

if [ "$target" = tools ]; then
  cmake --preset tools > /dev/null
  cmake --build build/tools -j "$jobs" --target quorvan-net quorvan-sim
  echo "built: $PWD/build/tools/bin/quorvan-net"
  echo "       $PWD/build/tools/bin/quorvan-sim"
  exit 0
fi

tree=${words[1]:-${SDRPP_SOURCE_DIR:-}}
if [ -z "$tree" ]; then
  echo "scripts/build.sh plugin: name your SDR++ source tree (or set SDRPP_SOURCE_DIR)" >&2
  exit 2
fi
if [ ! -f "$(cd "$caller" && cd "$tree" 2> /dev/null && pwd)/core/src/module.h" ]; then
  echo "scripts/build.sh plugin: $tree is not an SDR++ source tree (no core/src/module.h)" >&2
  exit 2
fi
tree=$(cd "$caller" && cd "$tree" && pwd)
SDRPP_SOURCE_DIR=$tree cmake --preset plugin -DSDRPP_SOURCE_DIR="$tree" > /dev/null
cmake --build build/plugin -j "$jobs" --target quorvan_net_source
echo "built: $(find "$PWD/build/plugin/module" -maxdepth 1 -name 'quorvan_net_source.*' | head -n 1)"
echo "install it into SDR++'s plug-in folder with: sudo cmake --install $PWD/build/plugin --prefix /usr"
