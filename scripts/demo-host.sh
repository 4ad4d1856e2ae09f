#!/usr/bin/env bash
# The plug-in inside SDR++ itself: builds SDR++ (the application and its core) from an SDR++
# source tree and the plug-in against it, installs the plug-in into a private SDR++ root
# whose settings point at the bundled simulator over TLS with its certificate trusted, and
# starts the simulator and SDR++.
#   with a display: SDR++'s window; press Play and watch the simulator's carriers
#   without one:    SDR++'s headless server mode, and a remote SDR++ user (sdrpp-remote-check)
#                   that reads the plug-in's menu, plays, and prints what arrived
# The SDR++ tree: SDRPP_SOURCE_DIR, else ../shared/sdrpp/upstream beside this repository,
# else beside the checkout this clone came from, else (with the network) SDR++ fetched at SDRPP_FETCH_TAG.
# QUORVAN_DEMO_HEADLESS=1 takes the headless way even with a display;
# QUORVAN_DEMO_HOST_BUILD names the build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

tree=${SDRPP_SOURCE_DIR:-}
if [ -z "$tree" ]; then
  source scripts/lib/sdrpp_trees.sh
  for base in $(sdrpp_tree_bases); do
    if [ -f "$base/upstream/core/src/module.h" ]; then tree=$base/upstream; break; fi
  done
fi
build=${QUORVAN_DEMO_HOST_BUILD:-build/demo-host}
source_options=()
if [ -n "$tree" ] && [ -f "$tree/src/main.cpp" ]; then
  tree=$(cd "$tree" && pwd)
  source_options=(-DSDRPP_SOURCE_DIR="$tree")
elif [ -n "${SDRPP_FETCH_TAG:-}" ]; then
  source_options=(-DSDRPP_FETCH=ON -DSDRPP_FETCH_TAG="$SDRPP_FETCH_TAG")
  tree="SDR++ $SDRPP_FETCH_TAG (fetched)"
else
  echo "== SDR++ demo skipped: no SDR++ source tree (set SDRPP_SOURCE_DIR to an SDR++ checkout," \
       "or SDRPP_FETCH_TAG to fetch one)"
  exit 0
fi

bash scripts/install-deps.sh

launcher=()
if command -v ccache > /dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quorvan-ccache}
fi
echo "== building SDR++ from $tree and the plug-in against it (minutes the first time; log: $build/build.log)"
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVAN_BUILD_BENCH=OFF \
         "${source_options[@]}" "${launcher[@]}" &&
       cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
         --target sdrpp quorvan_net_source quorvan-sim sdrpp-remote-check; } > "$build/build.log" 2>&1; then
  tail -n 30 "$build/build.log"; exit 1
fi
sdrpp=$build/sdrpp
resources=$(sed -n 's/^SDRPP_SOURCE_DIR:PATH=//p' "$build/CMakeCache.txt")
[ -n "$resources" ] || resources=$build/_deps/sdrpp-src
resources=$(cd "$resources" && pwd)/root/res
plugin=$(cd "$build/module" && pwd)/quorvan_net_source.so
check=$build/tests/host_server/sdrpp-remote-check
echo "   $sdrpp, $plugin"

work=$(mktemp -d)
. scripts/lib/simulator.sh
trap 'sim_stop; rm -rf "$work"' EXIT

echo "== simulator: TLS on a free loopback port"
sim_start "$build/sim/quorvan-sim" "$work"
echo "   $sim_ready"

root=$work/sdrpp-root
link="https://127.0.0.1:$sim_port"
"$check" root "$root" --plugin "$plugin" --server "$link" --pin "$sim_fingerprint" --serial SIM1A0001 \
  --rate 2000000 --resources "$resources"
echo "== SDR++ root $root"
echo "   config.json: the plug-in by path, its instance \"Quorvan Net\", the source \"Quorvan Net\""
echo "   quorvan_net_source_config.json: $link, its certificate trusted, SIM1A0001 at 2 MS/s"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QUORVAN_DEMO_HEADLESS:-}" ]; then
  echo "== SDR++ with its window"
  echo "   The source menu shows the simulator's receivers once it has connected. Press Play"
  echo "   (the triangle at the top left) and watch the waterfall around 100 MHz: tones at"
  echo "   100.2 MHz (-20 dBFS) and 99.7 MHz (-35 dBFS), an FM carrier at 100.6 MHz (-25 dBFS)."
  echo "   Close the window to end the demo."
  "$sdrpp" --root "$root" > "$work/sdrpp.log" 2>&1 || { tail -n 20 "$work/sdrpp.log"; exit 1; }
else
  echo "== no display: SDR++'s headless server mode and a remote SDR++ user"
  "$check" run --sdrpp "$sdrpp" --root "$root" --seconds 2
fi
