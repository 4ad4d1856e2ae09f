#!/usr/bin/env bash
# The SoapySDR module through the programs a user runs (SoapySDRUtil, the Python bindings,
# rtl_433, GNU Radio) against the bundled simulator on loopback, with the module as built
# (nothing installed into the system).
#   soapy_tools_test.sh SIMULATOR TOOL MODULE
# MODULE is the module file or the folder holding it. Exit 77 (skipped) when the module or
# SoapySDRUtil is missing; the parts for Python, rtl_433 and GNU Radio are skipped with a
# note when theirs are.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
sim_bin=${1:?simulator}
tool_bin=${2:?tool}
module=${3:?module file or folder}
skip_status=77
serial=SIM1A0001
# Bounds: a program that hangs fails the part instead of the whole run.
make_bound=30
stream_bound=60
gnuradio_bound=120

skip() { echo "SKIP: $*"; exit "$skip_status"; }

find_module() {
  if [ -f "$module" ]; then echo "$module"; return; fi
  [ -d "$module" ] && find "$module" -maxdepth 2 -name '*.so' -type f | head -n 1
}
module_file=$(find_module)
[ -z "$module_file" ] || module_file=$(realpath "$module_file")
[ -n "$module_file" ] || skip "no SoapySDR module built at $module (libsoapysdr-dev missing?)"
command -v SoapySDRUtil > /dev/null || skip "SoapySDRUtil missing (Debian package soapysdr-tools)"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvan-soapy.XXXXXX")
source "$repo/scripts/lib/simulator.sh"
cleanup() { sim_stop; rm -rf "$work"; }
trap cleanup EXIT

# Only our module: an empty root hides any module installed on the machine.
mkdir -p "$work/root"
export SOAPY_SDR_ROOT=$work/root SOAPY_SDR_PLUGIN_PATH=$module_file

# With a token, as a shared server: the link with it controls, the one without listens.
token=soapy-test-token
echo "$token" > "$work/tokens"
sim_start "$sim_bin" "$work" --token-file "$work/tokens" || exit 1
link=https://127.0.0.1:$sim_port
device="driver=quorvan,link=$link/#token=$token,pin=$sim_fingerprint,serial=$serial"
listener_device="driver=quorvan,link=$link,pin=$sim_fingerprint,serial=$serial"

failures=0
passes=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; passes=$((passes + 1)); }
# expect NAME FILE PATTERN: the grep -E pattern is in FILE
expect() {
  if grep -qE -- "$3" "$2"; then pass "$1"; else fail "$1: no match for '$3' in:"; cat "$2"; fi
}
# expect_not NAME FILE PATTERN
expect_not() {
  if grep -qE -- "$3" "$2"; then fail "$1: unexpected '$3' in:"; cat "$2"; else pass "$1"; fi
}

find_part() {
  local out=$work/find.txt
  timeout "$make_bound" SoapySDRUtil --find="driver=quorvan,link=$link,pin=$sim_fingerprint" > "$out" 2>&1
  expect "find lists the receiver" "$out" "serial = $serial"
  expect "find gives its label" "$out" "label = Quorvan .*$serial @ 127\.0\.0\.1"
  expect "find gives the link" "$out" "link = https://127\.0\.0\.1:$sim_port"
  # The token is a secret: what find prints stands for it by a reference.
  local tokened=$work/find-token.txt
  timeout "$make_bound" SoapySDRUtil --find="driver=quorvan,link=$link/#token=$token,pin=$sim_fingerprint" > "$tokened" 2>&1
  expect "find with a token lists the receiver" "$tokened" "serial = $serial"
  expect "find with a token gives a label" "$tokened" "label = Quorvan .*$serial"
  expect "find with a token gives its reference" "$tokened" "token_ref = [0-9a-f]{32}"
  expect "find with a token in the link warns of it" "$tokened" "token_file=PATH keeps the token out"
  expect_not "find never shows the token" "$tokened" "$token"
  # A token file keeps the token out of the device string, which SoapySDRUtil prints.
  local token_file=$work/token probed=$work/probe-token-file.txt
  printf '%s\n' "$token" > "$token_file"
  chmod 600 "$token_file"
  timeout "$make_bound" SoapySDRUtil --probe="driver=quorvan,link=$link,token_file=$token_file,pin=$sim_fingerprint,serial=$serial" > "$probed" 2>&1
  expect "probe with a token file opens the receiver" "$probed" "Channels: 1 Rx"
  expect_not "probe with a token file never shows the token" "$probed" "$token"
}

probe_part() {
  local out=$work/probe.txt
  timeout "$make_bound" SoapySDRUtil --probe="$device" > "$out" 2>&1
  expect "probe: one RX channel" "$out" "Channels: 1 Rx"
  expect "probe: sample rates" "$out" "Sample rates: .*[0-9]"
  expect "probe: gain elements" "$out" "Full gain range: "
  expect "probe: frequency range" "$out" "Full freq range: .*MHz"
  expect "probe: stream formats" "$out" "Stream formats: .*CF32"
  expect "probe: timestamps" "$out" "Timestamps: YES"
  expect "probe: DC removal" "$out" "Corrections: .*DC removal"
  expect_not "probe: no error" "$out" "Error|error"
}

# The rate test runs until SIGINT and prints "N Msps  M MBps" every 5 s: wait for that line.
rate_part() {
  local out=$work/rate.txt err=$work/rate.err
  timeout -s INT -k 10 "$stream_bound" \
    SoapySDRUtil --args="$device" --rate=2e6 --direction=RX > "$out" 2> "$err" &
  local pid=$!
  local deadline=$((SECONDS + stream_bound))
  while ! grep -q 'MBps' "$out" && kill -0 "$pid" 2> /dev/null && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
  done
  kill -INT "$pid" 2> /dev/null
  wait "$pid"
  # Its rate is an average since it started, set-up included: shown, not judged.
  expect "rate test prints its rate" "$out" 'Msps\s+[0-9.e+-]+ MBps'
  expect_not "rate test: samples arrived" "$out" '[^0-9.]0 Msps'
  expect_not "rate test: no overflows" "$out" "Overflows"
  expect_not "rate test: no overflow marks" "$err" "(^|\] )O+$"
  cat "$out" "$err" | grep -vE '^\s*$' >> "$work/rate.log"
  expect_not "rate test: no error" "$err" "Error|error"
}

# python_script NAME IMPORTS HINT BOUND SCRIPT [VAR=VALUE...]: runs SCRIPT under Debian's
# python3 (the one its packages serve) with the variables given, when it can import IMPORTS.
# Returns 0 when it passed, 1 when it failed, 2 when it was skipped.
python_script() {
  local name=$1 imports=$2 hint=$3 bound=$4 script=$5
  shift 5
  local python=/usr/bin/python3
  if ! "$python" -c "$imports" 2> /dev/null; then
    echo "SKIP $name: /usr/bin/python3 cannot run '$imports' ($hint)"
    return 2
  fi
  local out=$work/$name.txt status
  env "$@" timeout -k 10 "$bound" "$python" "$here/$script" > "$out" 2>&1
  status=$?
  cat "$out"
  if [ "$status" -eq 0 ]; then pass "$name"; return 0; fi
  fail "$name (exit $status)"
  return 1
}

python_part() {
  python_script "python bindings" "import SoapySDR, numpy" "python3-soapysdr, python3-numpy" 120 \
    soapy_python_test.py QUORVAN_SOAPY_DEVICE="$device" QUORVAN_SOAPY_LISTENER="$listener_device" \
    QUORVAN_SOAPY_TOKEN="$token" QUORVAN_SIM_CONTROL="$work/sim.in"
  # A simulator that fell behind skipped samples: a gap of its own.
  [ $? -ne 1 ] || grep '^lag ' "$work/sim.log"
}

# GNU Radio's soapy source in headless flowgraphs (their own bounds inside, this one for a
# hang). A home of its own: GNU Radio and grcc write their settings and caches there.
gnuradio_part() {
  mkdir -p "$work/home"
  python_script "gnuradio flowgraph" "from gnuradio import soapy; import numpy" \
    "scripts/install-deps.sh gnuradio" "$gnuradio_bound" soapy_gnuradio_test.py \
    HOME="$work/home" QUORVAN_SOAPY_DEVICE="$device"
}

rtl433_part() {
  if ! command -v rtl_433 > /dev/null; then
    echo "SKIP rtl_433: missing (Debian package rtl-433)"
    return
  fi
  local out=$work/rtl433.txt
  # -T ends it after 5 s of its own; the outer bound is for a hang.
  # In the empty work folder: rtl_433 reads an rtl_433.conf from the current folder.
  (cd "$work" && timeout -k 10 "$stream_bound" rtl_433 -d "$device" -f 433.92M -s 250k -T 5 > "$out" 2>&1)
  local status=$?
  cat "$out"
  if [ "$status" -eq 0 ]; then pass "rtl_433 exits 0"; else fail "rtl_433 exit status $status"; fi
  expect "rtl_433 sets the rate" "$out" "Sample rate set to 250000"
  expect "rtl_433 tunes" "$out" "Tuned to 433\.920MHz"
  expect_not "rtl_433: no read error" "$out" "[Ff]ailed|[Ee]rror|stalled"
}

# The tool's message for the same fault, without its "quorvan-net CMD: " prefix.
tool_message() {
  timeout "$make_bound" "$tool_bin" "$@" 2>&1 > /dev/null | head -n 1 | sed 's/^quorvan-net [a-z]*: //'
}

# name | device arguments | the tool's arguments for the same fault
error_cases=(
  "unknown serial|link=$link,pin=$sim_fingerprint,serial=NOPE00001|stream $link --pin $sim_fingerprint --serial NOPE00001 --seconds 1 -o /dev/null"
  "bad link|link=https://127.0.0.1:x,serial=$serial|probe https://127.0.0.1:x"
  "untrusted certificate|link=$link,serial=$serial|probe $link"
)

errors_part() {
  local entry name args tool_args expected out
  for entry in "${error_cases[@]}"; do
    IFS='|' read -r name args tool_args <<< "$entry"
    # shellcheck disable=SC2086  # the tool's arguments are words
    expected=$(tool_message $tool_args)
    if [ -z "$expected" ]; then fail "$name: the tool printed no message"; continue; fi
    out=$work/make-error.txt
    timeout "$make_bound" SoapySDRUtil --make="driver=quorvan,$args" > "$out" 2>&1
    if grep -qF -- "$expected" "$out"; then pass "$name: SoapySDRUtil says '$expected'"
    else fail "$name: SoapySDRUtil lacks the tool's '$expected':"; cat "$out"; fi
    if /usr/bin/python3 -c 'import SoapySDR' 2> /dev/null; then
      timeout "$make_bound" /usr/bin/python3 -c 'import sys, SoapySDR
try:
    SoapySDR.Device(sys.argv[1])
except Exception as e:
    print(e)' "driver=quorvan,$args" > "$out" 2>&1
      if grep -qF -- "$expected" "$out"; then pass "$name: python says it too"
      else fail "$name: python lacks '$expected':"; cat "$out"; fi
    fi
  done
}

find_part
probe_part
rate_part
python_part
rtl433_part
gnuradio_part
errors_part
echo "rate test output:"; cat "$work/rate.log" 2> /dev/null
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
