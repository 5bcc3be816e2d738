#!/usr/bin/env bash
# A private PipeWire stack as desktops run it (pipewire, WirePlumber and
# pipewire-pulse, PipeWire's PulseAudio server), headless, with a virtual
# microphone that the pipewire daemon makes like a sound card: for the
# end-to-end tests and the benchmarks, beside private-pulseaudio.sh, with the
# same commands. Everything lives in one directory, with its own runtime
# directory and session bus; nothing touches the user's own sound server.
#
#   private-pipewire.sh start DIR [PART]   starts the stack (PART all, the
#                                          default) or only pipewire-pulse
#                                          (PART pulse); prints the pid of
#                                          pipewire-pulse once a client gets an
#                                          answer with a default source
#   private-pipewire.sh stop DIR [PART]    stops it, by the pids it recorded
#   private-pipewire.sh env|say|synth|scene|play DIR ...
#                                          as in private-pulseaudio.sh
#
# The microphone: a loopback in the pipewire daemon whose input is a 16 kHz
# mono sink, virtual_speaker, and whose output is the source virtual_mic.
# Whatever is played into the sink is what the default source captures.
set -euo pipefail

command=${1:?usage: $0 start|stop|env|say|synth|scene|play DIR ...}
dir=${2:?missing directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
part=${3:-all}

here=$(cd "$(dirname "$0")" && pwd)
. "$here/private-sound-common.sh"
clip_command "$@"

config="$dir/server-home/.config"

# The servers' environment: their own HOME, runtime directory and bus.
server_env() {
  echo "PATH=$PATH"
  echo "HOME=$dir/server-home"
  echo "XDG_RUNTIME_DIR=$dir/run"
  echo "XDG_CONFIG_HOME=$config"
  echo "DBUS_SESSION_BUS_ADDRESS=unix:path=$dir/bus"
}

write_config() {
  mkdir -p "$config/pipewire/pipewire.conf.d" "$config/pipewire/pipewire-pulse.conf.d"
  cat > "$config/pipewire/pipewire.conf.d/virtual-microphone.conf" <<CONFIG
context.modules = [
  { name = libpipewire-module-loopback
    args = {
      node.description = "virtual microphone"
      audio.position = [ MONO ]
      capture.props = { node.name = "virtual_speaker" media.class = "Audio/Sink" audio.rate = 16000 }
      playback.props = { node.name = "virtual_mic" media.class = "Audio/Source" audio.rate = 16000 }
    }
  }
]
CONFIG
  cat > "$config/pipewire/pipewire-pulse.conf.d/socket.conf" <<CONFIG
pulse.properties = {
  server.address = [ "unix:$dir/native" ]
}
CONFIG
}

# Starts a program of the stack in the background; its pid goes to DIR/NAME.pid.
launch() {
  local name=$1
  shift
  env -i $(server_env) setsid "$@" >>"$dir/$name.log" 2>&1 </dev/null &
  echo $! > "$dir/$name.pid"
}

running() { [ -f "$dir/$1.pid" ] && ! ended "$(cat "$dir/$1.pid")"; }

stop_part() {
  [ -f "$dir/$1.pid" ] || return 0
  stop_pid "$(cat "$dir/$1.pid")"
  rm -f "$dir/$1.pid"
}

fail() {
  echo "the private PipeWire stack did not come up: $1" >&2
  for log in "$dir"/*.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

case "$command" in
  start)
    mkdir -p "$dir/home" "$dir/server-home" "$dir/run"
    chmod 700 "$dir/run"
    if [ "$part" = all ]; then
      write_config
      if ! running bus; then
        rm -f "$dir/bus"
        launch bus dbus-daemon --session --nofork --nopidfile --address="unix:path=$dir/bus"
        for _ in $(seq 100); do [ -S "$dir/bus" ] && break; sleep 0.05; done
        [ -S "$dir/bus" ] || fail "no session bus"
      fi
      if ! running pipewire; then
        rm -f "$dir/run/pipewire-0"
        launch pipewire pipewire
        for _ in $(seq 100); do [ -S "$dir/run/pipewire-0" ] && break; sleep 0.05; done
        [ -S "$dir/run/pipewire-0" ] || fail "pipewire made no socket"
      fi
      running wireplumber || launch wireplumber wireplumber
    fi
    if ! running pipewire-pulse; then
      rm -f "$dir/native"
      launch pipewire-pulse pipewire-pulse
    fi
    # Up when a client gets an answer with a default source: WirePlumber has
    # chosen one (the microphone on a new stack).
    wait_for_default_source || fail "no answer with a default source"
    for name in bus pipewire wireplumber pipewire-pulse; do
      running "$name" || fail "$name is not running"
    done
    cat "$dir/pipewire-pulse.pid"
    ;;
  stop)
    case "$part" in
      pulse) stop_part pipewire-pulse ;;
      all) for name in pipewire-pulse wireplumber pipewire bus; do stop_part "$name"; done ;;
      *) echo "unknown part: $part" >&2; exit 2 ;;
    esac
    ;;
  *)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
