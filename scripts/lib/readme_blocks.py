"""Turns the marked command blocks of a README into one bash script (scripts/check-readme.sh).

    python3 readme_blocks.py README WANT WORKDIR > script.sh

WANT is "plain" (build, server and run blocks) or "sdrpp" (sdrpp blocks). Each block is written
to WORKDIR/block-N.sh; the script sources them in order and is run as
`bash script.sh REPO WORKDIR`.
"""

import re
import shlex
import sys

MARKER = re.compile(r"^<!--\s*readme-check:\s*(\w+)\s*-->\s*$")
KINDS = {"plain": ("build", "server", "run"), "sdrpp": ("sdrpp",)}

PRELUDE = r"""set -euo pipefail
repo=$1 work=$2
ip link set lo up 2> /dev/null || true
mkdir -p "$work/run"

server_pids=()
server_fds=()
# Starts a server block with its input held open and waits for its "ready" line.
readme_server() {
  local file=$1 name=$2 fd pid
  mkfifo "$work/$name.in"
  # Without the inputs of the servers before it, which would never see their end otherwise.
  (for fd in "${server_fds[@]}"; do exec {fd}>&-; done; cd "$repo" && exec bash "$file") < "$work/$name.in" > "$work/$name.log" 2>&1 &
  pid=$!
  exec {fd}> "$work/$name.in"
  server_pids+=("$pid")
  server_fds+=("$fd")
  local deadline=$((SECONDS + 60))
  until grep -q '^ready ' "$work/$name.log"; do
    if ! kill -0 "$pid" 2> /dev/null || [ "$SECONDS" -ge "$deadline" ]; then
      echo "the server of $name never said it was ready:" >&2
      cat "$work/$name.log" >&2
      return 1
    fi
    sleep 0.1
  done
  grep -m1 '^ready ' "$work/$name.log"
}

# End of input asks each server to stop; one still running after 10 s is terminated.
readme_stop_servers() {
  local fd pid deadline
  for fd in "${server_fds[@]}"; do exec {fd}>&- || true; done
  for pid in "${server_pids[@]}"; do
    deadline=$((SECONDS + 10))
    while kill -0 "$pid" 2> /dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
    kill -TERM "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
  server_pids=()
  server_fds=()
}
trap readme_stop_servers EXIT
trap 'exit 143' TERM INT
"""


def marked_blocks(lines):
    """Yields (kind, line number, text) for each block preceded by a marker."""
    kind = None
    i = 0
    while i < len(lines):
        match = MARKER.match(lines[i].strip())
        if match:
            kind, start = match.group(1), i + 1
            i += 1
            continue
        if kind and lines[i].startswith("```"):
            body = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            yield kind, start + 1, "".join(body)
        kind = None
        i += 1


def server_command(text, where):
    commands = [l for l in text.splitlines() if l.strip() and not l.strip().startswith("#")]
    if len(commands) != 1:
        sys.exit(f"{where}: a server block holds exactly one command")
    return "exec " + commands[0] + "\n"


def main():
    readme, want, workdir = sys.argv[1:4]
    if want not in KINDS:
        sys.exit(f"unknown block set: {want}")
    with open(readme, encoding="utf-8") as f:
        lines = f.readlines()
    out = [PRELUDE]
    for n, (kind, line, text) in enumerate(marked_blocks(lines), start=1):
        known = {k for ks in KINDS.values() for k in ks}
        if kind not in known:
            sys.exit(f"{readme}:{line}: unknown readme-check kind '{kind}'")
        if kind not in KINDS[want]:
            continue
        file = f"{workdir}/block-{n}.sh"
        body = server_command(text, f"{readme}:{line}") if kind == "server" else text
        with open(file, "w", encoding="utf-8") as f:
            f.write(body)
        quoted = shlex.quote(file)
        out.append(f"\n# block {n} ({kind}, {readme} line {line})\n")
        out.append(f"echo '=== README line {line} ({kind})'; sed 's/^/    /' {quoted}\n")
        if kind == "server":
            out.append(f"readme_server {quoted} server-{n}\n")
        elif kind == "run":
            out.append(f'cd "$work/run"; source {quoted}\n')
        else:
            out.append(f'cd "$repo"; source {quoted}\n')
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
