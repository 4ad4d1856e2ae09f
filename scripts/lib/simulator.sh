# Starting and stopping the bundled simulator from the demo scripts (sourced, not run).
#   sim_start BINARY WORKDIR [OPTIONS...]  starts it on free loopback ports, TLS with a fresh
#                                          self-signed certificate; sets sim_pid, sim_ready,
#                                          sim_port and sim_fingerprint
#   sim_stop                               ends it (end of its input, then SIGTERM)
# The simulator runs until its input closes: file descriptor 3 holds it open.

sim_pid=
sim_start() {
  local bin=$1 work=$2
  shift 2
  mkfifo "$work/sim.in"
  "$bin" "$@" < "$work/sim.in" > "$work/sim.log" 2>&1 &
  sim_pid=$!
  exec 3> "$work/sim.in"
  sim_ready=
  for _ in $(seq 150); do
    sim_ready=$(grep -m1 '^ready ' "$work/sim.log" || true)
    [ -n "$sim_ready" ] && break
    kill -0 "$sim_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$sim_ready" ]; then
    echo "the simulator did not start:"; cat "$work/sim.log"; return 1
  fi
  sim_port=$(sed -n 's/.* port=\([0-9]*\).*/\1/p' <<< "$sim_ready")
  sim_fingerprint=$(sed -n 's/.* fingerprint=\([0-9a-f:]*\).*/\1/p' <<< "$sim_ready")
}

sim_stop() {
  [ -n "$sim_pid" ] || return 0
  exec 3>&- || true
  for _ in $(seq 50); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.1; done
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  sim_pid=
}
