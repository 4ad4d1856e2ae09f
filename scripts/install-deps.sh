#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the demo need.
# Idempotent: asks apt only when something is missing.
#   scripts/install-deps.sh [PURPOSE...]   the purposes of scripts/lib/packages.sh; test by
#                                          default
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/packages.sh

[ $# -gt 0 ] || set -- test
# Checked first: a misspelt purpose fails before anything is installed.
listed=$(packages_for "$@")
mapfile -t packages < <(sort -u <<< "$listed")
install_packages "${packages[@]}"
