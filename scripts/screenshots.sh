#!/usr/bin/env bash
# Saves pictures of the simulator's window into docs/screenshots/: the window itself, the log's find
# box and filter, the About window and every panel of the Tools menu. Runs the real program on a
# virtual X server (Xvfb, installed when missing; the tests do not need it), started on free ports
# of 127.0.0.1 with the sample patients, so that the window shows a device at work.
#
#   scripts/screenshots.sh            pictures into docs/screenshots/
#   scripts/screenshots.sh FOLDER     pictures into FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
folder="${1:-docs/screenshots}"

missing=()
command -v Xvfb >/dev/null || missing+=(xvfb)
dpkg-query -W -f='${Status}' qt6-qpa-plugins 2>/dev/null | grep -q "install ok installed" || missing+=(qt6-qpa-plugins)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j 2 --target KelvaraSimulator

# A display number that no X server holds; the server goes when the script ends.
display=""
for number in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$number" ] && [ ! -e "/tmp/.X$number-lock" ]; then
    display=":$number"
    break
  fi
done
[ -n "$display" ] || { echo "screenshots.sh: no free X display number in :91 to :140" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
[ -e "/tmp/.X11-unix/X${display#:}" ] || { echo "screenshots.sh: Xvfb did not start on $display" >&2; exit 1; }

mkdir -p "$folder"
# Free ports of 127.0.0.1, so that the script can talk to the device.
read -r tcp_port udp_port < <(python3 - <<'PY'
import socket
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.bind(("127.0.0.1", 0))
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 0))
print(tcp.getsockname()[1], udp.getsockname()[1])
PY
)
# The window saves its pictures a few seconds after it shows and ends by itself; timeout bounds the
# run should it not.
env -u WAYLAND_DISPLAY DISPLAY="$display" QT_QPA_PLATFORM=xcb KELVARA_SCREENSHOTS="$folder" \
  timeout 60 build/simulator/KelvaraSimulator --start --tcp-port "$tcp_port" --udp-port "$udp_port" \
  --listen 127.0.0.1 --device-id KELVARA01 --patients examples/patients.json &
simulator=$!

# A client at work meanwhile, so that the log and the status line show something: one request a
# connection, each bounded in time.
request() {
  timeout 5 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1"; printf "%s\r\n" "$2" >&3; cat <&3 >/dev/null' _ "$tcp_port" "$1" \
    || true
}
for _ in $(seq 1 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$tcp_port") 2>/dev/null && break
  sleep 0.1
done
request '{"type":"GETSTATE"}'
request '{"type":"REGISTER","port":9,"queues":[0]}'
request '{"type":"GETSTATE"}'
request '{"type":"GETPATIENTS"}'
wait "$simulator"
