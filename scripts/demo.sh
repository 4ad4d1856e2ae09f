#!/usr/bin/env bash
# The main job: build, start the bundled simulator (TLS, self-signed certificate), stream a
# few seconds from it with the command-line client over TLS with the certificate pinned,
# stop the simulator, and show what arrived next to the carriers the simulator sends. Then,
# with an SDR++ source tree at hand, the plug-in inside SDR++ itself (scripts/demo-host.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${QUORVAN_DEMO_BUILD:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target quorvan-net quorvan-sim
tool=$build/tools/quorvan-net/quorvan-net
sim=$build/sim/quorvan-sim

seconds=3
centre=100000000
rate=2000000

work=$(mktemp -d)
. scripts/lib/simulator.sh
trap 'sim_stop; rm -rf "$work"' EXIT

echo "== simulator: TLS on a free loopback port"
sim_start "$sim" "$work"
port=$sim_port
fingerprint=$sim_fingerprint
echo "   $sim_ready"
link="https://127.0.0.1:$port"

echo "== probe $link (certificate pinned)"
"$tool" probe "$link" --pin "$fingerprint" | sed 's/^/   /'

echo "== stream: SIM1A0001 at 2 MS/s, 100 MHz, margin 10 dB, for $seconds s"
"$tool" stream "$link" --pin "$fingerprint" --serial SIM1A0001 --rate "$rate" --freq "$centre" \
  --margin 10 --seconds "$seconds" --sigmf -o "$work/capture" --items "$work/capture.items" \
  --status-json 2> "$work/status.jsonl"
sim_stop
echo "   simulator stopped"

echo "== replay: the recorded stream items decoded again"
"$tool" decode "$work/capture.items" -o "$work/replay.f32" 2> "$work/decode.log"
recorded=$(stat -c %s "$work/capture.sigmf-data")
if cmp -s -n "$recorded" "$work/capture.sigmf-data" "$work/replay.f32"; then
  echo "   identical to the recording ($recorded bytes)"
else
  echo "   DIFFERS from the recording"; exit 1
fi

echo "== what was received"
# Each carrier measured as the power within 200 kHz around it: the FM carrier's is spread.
"$tool" analyse "$work/capture.sigmf-data" --rate "$rate" --centre "$centre" --top 3 --spacing 150k \
  --band 200k > "$work/peaks.txt"
python3 - "$work" "$centre" <<'PY'
import json, re, sys
work, centre = sys.argv[1], float(sys.argv[2])
status = [json.loads(l) for l in open(f"{work}/status.jsonl") if l.startswith('{"state"')]
last = status[-1]
meta = json.load(open(f"{work}/capture.sigmf-meta"))
rate = meta["global"]["core:sample_rate"]
print(f"   rate {rate / 1e6:g} MS/s, {last['frames']} frames ({last['frames'] / rate:.2f} s of signal) "
      f"in {last['seconds']:.1f} s, margin {last['margin']} dB, dropped packets {last['dropped']}, "
      f"SigMF captures {len(meta['captures'])}")
peaks = []
for line in open(f"{work}/peaks.txt"):
    m = re.match(r"\s*([+-][\d.]+) kHz\s+([\d.]+) MHz\s+(-?[\d.]+) dBFS", line)
    if m:
        peaks.append((float(m.group(1)) * 1e3, float(m.group(3))))
expected = [(200e3, -20, "tone"), (-300e3, -35, "tone"), (600e3, -25, "FM carrier, 75 kHz deviation")]
print("   strongest carriers against the simulator's:")
print(f"   {'expected':>12} {'level':>9}   {'found':>12} {'level':>10}")
for offset, level, what in expected:
    near = [p for p in peaks if abs(p[0] - offset) <= 80e3]
    found = f"{near[0][0] / 1e3:+10.3f} kHz {near[0][1]:6.1f} dBFS" if near else "   not found"
    print(f"   {offset / 1e3:+8.0f} kHz {level:4d} dBFS   {found}   ({(centre + offset) / 1e6:.1f} MHz {what})")
PY

# SDR++ itself with the plug-in, when an SDR++ source tree is at hand.
bash scripts/demo-host.sh
