#!/usr/bin/env bash
# The main job for now: build, encode a generated test signal as a server would, decode
# it as the client's stream thread does, and show what was decoded.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target quorvan-net
tool=$build/tools/quorvan-net/quorvan-net

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== generate: 2 s of a 2 MS/s band, three tones and noise"
"$tool" generate -o "$work/signal.raw" --frames 4000000 \
  --tone 0.05:0.3 --tone -0.2:0.05 --tone 0.31:0.005 --noise 0.002

echo "== encode: lossless (profile 0), 16384 frames a packet"
"$tool" encode "$work/signal.raw" -o "$work/lossless.items" --rate 2000000
echo "== encode: scaled (profile 2, shift 4), a narrow channel (4 extra bits)"
"$tool" encode "$work/signal.raw" -o "$work/scaled.items" --profile 2 --shift 4 --rate 2000000
"$tool" encode "$work/signal.raw" -o "$work/channel.items" --channel 4 0 --decimation 8 --rate 250000

for kind in lossless scaled channel; do
  echo "== decode: $kind"
  "$tool" decode "$work/$kind.items" -o "$work/$kind.f32" --log "$work/$kind.log"
  echo "   log: $(sort "$work/$kind.log" | uniq -c | awk '{printf "%s x %s %s; ", $1, $2, $3}')"
done

echo "== what was decoded"
python3 - "$work" <<'PY'
import array, math, sys
work = sys.argv[1]
raw = array.array('h'); raw.frombytes(open(f"{work}/signal.raw", "rb").read())
for kind in ("lossless", "scaled"):
    dec = array.array('f'); dec.frombytes(open(f"{work}/{kind}.f32", "rb").read())
    n = len(dec) // 2
    err = max(abs(dec[i] - raw[i] / 32768.0) for i in range(0, len(dec), 97))
    rms = math.sqrt(sum(dec[i] * dec[i] for i in range(0, len(dec), 7)) / len(range(0, len(dec), 7)))
    # Strongest of a few candidate tones, by correlation over the first 65536 frames.
    m = min(n, 65536)
    def power(f):
        re = sum(dec[2*k] * math.cos(2*math.pi*f*k) + dec[2*k+1] * math.sin(2*math.pi*f*k) for k in range(m))
        im = sum(dec[2*k+1] * math.cos(2*math.pi*f*k) - dec[2*k] * math.sin(2*math.pi*f*k) for k in range(m))
        return math.hypot(re, im) / m
    tones = ", ".join(f"{f:+.2f}: {power(f):.3f}" for f in (0.05, -0.2, 0.31))
    print(f"{kind:9s} {n} frames, rms {20*math.log10(rms):.1f} dBFS, largest error {err:.2e}, tone amplitudes {tones}")
PY
