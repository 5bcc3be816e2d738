#!/usr/bin/env bash
# A private, headless PulseAudio server with a virtual microphone, for the
# end-to-end tests, the demo and the benchmark. Everything lives in one
# directory; nothing touches the user's own sound server.
#
#   private-pulseaudio.sh start DIR [PART]  starts the server, prints its pid
#   private-pulseaudio.sh stop DIR [PART]   stops it (by the pid it recorded);
#                                          PART is for the same command line
#                                          as private-pipewire.sh: one server
#                                          here, whatever PART says
#   private-pulseaudio.sh env DIR          prints the client environment
#   private-pulseaudio.sh say DIR VOICE STRETCH TEXT...
#                                          speaks TEXT into the microphone with a
#                                          flite voice (STRETCH > 1 is slower),
#                                          over a faint noise floor; returns
#                                          when the audio has been played
#   private-pulseaudio.sh synth DIR VOICE STRETCH OUT.wav TEXT...
#                                          only writes the audio to OUT.wav
#   private-pulseaudio.sh scene DIR LEAD CONDITION VOICE STRETCH OUT.wav TEXT...
#                                          writes LEAD seconds of a quiet room
#                                          (pink noise at about -70 dBFS), then
#                                          TEXT at about -30 dBFS in CONDITION:
#                                          clean, hiss (a white-noise floor at
#                                          about -60 dBFS instead), reverb, or
#                                          pink10/pink20 (pink noise at 10/20 dB
#                                          below the speech throughout)
#   private-pulseaudio.sh play DIR FILE.wav plays a file into the microphone
#
# The microphone is the monitor of a 16 kHz mono null sink: whatever is
# played into the sink is what the default source captures.
set -euo pipefail

command=${1:?usage: $0 start|stop|env|say|synth|scene|play DIR ...}
dir=${2:?missing directory}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

here=$(cd "$(dirname "$0")" && pwd)
. "$here/private-sound-common.sh"
clip_command "$@"

case "$command" in
  start)
    mkdir -p "$dir/home" "$dir/server-home" "$dir/run"
    chmod 700 "$dir/run"
    cat > "$dir/server.pa" <<CONFIG
load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native
load-module module-null-sink sink_name=virtual_speaker rate=16000 channels=1 format=s16le sink_properties=device.description=virtual-speaker
set-default-sink virtual_speaker
set-default-source virtual_speaker.monitor
CONFIG
    env -i PATH="$PATH" HOME="$dir/server-home" XDG_RUNTIME_DIR="$dir/run" \
      pulseaudio -n -F "$dir/server.pa" --daemonize=yes --exit-idle-time=-1 --disable-shm=yes \
      --use-pid-file=yes --system=no --log-target=file:"$dir/pulseaudio.log"
    pid=$(cat "$dir/run/pulse/pid")
    echo "$pid" > "$dir/server.pid"
    # Ready when a client gets an answer.
    if wait_for_default_source virtual_speaker.monitor; then
      echo "$pid"
      exit 0
    fi
    echo "the private PulseAudio server did not answer" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
    ;;
  stop)
    [ -f "$dir/server.pid" ] || exit 0
    stop_pid "$(cat "$dir/server.pid")"
    rm -f "$dir/server.pid"
    ;;
  *)
    echo "unknown command: $command" >&2
    exit 2
    ;;
esac
