#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and starts the program wired to
# the transceiver simulator on a pseudo-terminal, as COM1. Extra arguments
# go to the simulator (e.g. --bootloader, --log). Without a display the
# program runs under Xvfb and a screenshot is left in build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ -z "${DISPLAY:-}" ]]; then export CORBEL_WITH_X=1; fi
bash tools/setup.sh
BUILD_DIR=${BUILD_DIR:-build/release}
cd "$BUILD_DIR"

fifo=$(mktemp -u)
mkfifo "$fifo"
exec 3<>"$fifo"   # the simulator's stdin: "power bootloader", "quit", ...
rm -f "$fifo"
./sim/corbel-sim "$@" <&3 >sim.out 2>sim.log &
sim_pid=$!
cleanup() { echo quit >&3 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; }
trap cleanup EXIT

port=""
for _ in $(seq 50); do
  port=$(sed -n 's/^PORT //p' sim.out | head -n1)
  [[ -n "$port" ]] && break
  sleep 0.1
done
[[ -n "$port" ]] || { echo "simulator did not start; see $BUILD_DIR/sim.log" >&2; exit 1; }
echo "Simulator on $port (as COM1). Type simulator commands here, e.g. 'power bootloader'."

if [[ -n "${DISPLAY:-}" ]]; then
  # Forward this terminal's lines to the simulator while the program runs.
  (while IFS= read -r line; do echo "$line" >&3; done) </dev/tty 2>/dev/null &
  fwd=$!
  ./corbel --port "COM1=$port" || true
  kill "$fwd" 2>/dev/null || true
else
  xvfb-run -a -s "-screen 0 640x480x24" bash -c '
    ./corbel --port "COM1='"$port"'" & app=$!
    sleep "${CORBEL_DEMO_SECONDS:-4}"
    import -window root demo.png 2>/dev/null || xwd -root -silent > demo.xwd
    kill $app; wait $app 2>/dev/null || true'
  echo "No display: ran under Xvfb; screenshot in $BUILD_DIR/demo.png"
fi
