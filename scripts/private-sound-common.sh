# The part of the private sound servers that does not depend on the server:
# the clients' environment and the clips played into the microphone. Sourced
# by private-pulseaudio.sh and private-pipewire.sh, with `dir` set; each
# clip command ends the script.
#
# The servers run with a HOME of their own (DIR/server-home); clients get
# DIR/home, so a check that a client wrote nothing in HOME sees only what
# the client wrote.

client_env() {
  echo "PULSE_SERVER=unix:$dir/native"
  echo "HOME=$dir/home"
  echo "XDG_RUNTIME_DIR=$dir/run"
}

synth() {
  local voice=$1 stretch=$2 out=$3
  shift 3
  local raw="$dir/raw-$$.wav" speech="$dir/speech-$$.wav" noise="$dir/noise-$$.wav"
  flite -voice "$voice" --setf duration_stretch="$stretch" -t "$*" -o "$raw"
  # 16 kHz mono, 0.7 s lead-in and 1 s tail, over a faint white-noise floor:
  # a real microphone is never digitally silent, and the decoder's voice
  # activity detection and noise estimate expect that.
  sox "$raw" -r 16000 -c 1 -b 16 "$speech" pad 0.7 1.0
  sox -n -r 16000 -c 1 -b 16 "$noise" synth "$(soxi -D "$speech")" whitenoise vol 0.002
  sox -m "$speech" "$noise" -b 16 "$out"
  rm -f "$raw" "$speech" "$noise"
}

# A room: the speech after a stretch of quiet room noise, with reverberation or
# louder background noise.
scene() {
  local lead=$1 condition=$2 voice=$3 stretch=$4 out=$5
  shift 5
  local raw="$dir/raw-$$.wav" speech="$dir/speech-$$.wav" noise="$dir/noise-$$.wav"
  flite -voice "$voice" --setf duration_stretch="$stretch" -t "$*" -o "$raw"
  # Speech at about -30 dBFS RMS (flite speaks at about -20), the lead-in before it.
  local effect=()
  [ "$condition" = reverb ] && effect=(reverb 70 50 80 100 10)
  # -R: the same noise and dither on every run.
  sox -R "$raw" -r 16000 -c 1 -b 16 "$speech" vol 0.3 pad "$lead" 1.0 "${effect[@]}"
  local floor=0.003 kind=pinknoise
  case "$condition" in
    pink20) floor=0.03 ;;
    pink10) floor=0.095 ;;
    hiss) floor=0.002 kind=whitenoise ;;
  esac
  sox -R -n -r 16000 -c 1 -b 16 "$noise" synth "$(soxi -D "$speech")" "$kind" vol "$floor"
  sox -R -m "$speech" "$noise" -b 16 "$out"
  rm -f "$raw" "$speech" "$noise"
}

# Runs the commands that are the same on every server; returns when the
# command is not one of them.
clip_command() {
  case "$1" in
    env)
      client_env
      ;;
    synth)
      synth "${3:?voice}" "${4:?stretch}" "${5:?output}" "${@:6}"
      ;;
    scene)
      scene "${3:?lead-in seconds}" "${4:?condition}" "${5:?voice}" "${6:?stretch}" "${7:?output}" "${@:8}"
      ;;
    play)
      env $(client_env) paplay "${3:?file}"
      ;;
    say)
      local wav="$dir/say-$$.wav"
      synth "${3:?voice}" "${4:?stretch}" "$wav" "${@:5}"
      env $(client_env) paplay "$wav"
      rm -f "$wav"
      ;;
    *)
      return 0
      ;;
  esac
  exit 0
}

# Waits until a client gets an answer whose default source is $1, or any
# source when $1 is empty (pipewire-pulse answers "@DEFAULT_SOURCE@" while
# there is none).
wait_for_default_source() {
  local source
  for _ in $(seq 200); do
    source=$(env -i PATH="$PATH" $(client_env) pactl get-default-source 2>/dev/null) || source=""
    if [ -n "$source" ] && [ "${source#@}" = "$source" ] && { [ -z "${1:-}" ] || [ "$source" = "$1" ]; }; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# Whether the process has ended: gone, or a zombie that its parent (which
# may be a subreaper far away, the script having exited) has not reaped yet.
ended() {
  local state
  state=$(sed -n 's/^[0-9]* (.*) \([A-Z]\).*/\1/p' "/proc/$1/stat" 2>/dev/null) || return 0
  [ -z "$state" ] || [ "$state" = Z ]
}

# Stops a process by its pid: SIGTERM, then SIGKILL after 5 s.
stop_pid() {
  local pid=$1
  if kill "$pid" 2>/dev/null; then
    for _ in $(seq 100); do ended "$pid" && return 0; sleep 0.05; done
    kill -9 "$pid" 2>/dev/null || true
  fi
}
