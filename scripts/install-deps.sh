#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those that are missing.
# Usage: scripts/install-deps.sh [build|test|demo|bench|desktop-apps|voices|model|fuzz|cross]...
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
       libglib2.0-dev libpocketsphinx-dev pocketsphinx-en-us libpulse-dev libspeexdsp-dev libatspi2.0-dev libx11-dev
       libgtk-3-dev libgtk-4-dev qt6-base-dev)
# Services and tools the end-to-end tests and the demo start: PulseAudio, and
# the PipeWire stack desktops run (pipewire, WirePlumber, pipewire-pulse, with
# pw-cli from pipewire-bin); gdb shows the stacks of an agent that hangs in a
# test, in the failure message; strace shows what the agent asks its server;
# xdotool types into the test windows through the X server.
services=(pulseaudio pulseaudio-utils pipewire pipewire-bin pipewire-pulse wireplumber flite sox xvfb x11-utils
          openbox dbus-x11 at-spi2-core procps python3 gdb strace fonts-dejavu-core xdotool
          dconf-gsettings-backend gsettings-desktop-schemas libglib2.0-bin)
# The speech benchmark corpus (tools/speech_corpus.py): more synthesizers and
# voices (ked speaks in the development parts and in the model's training).
bench=(python3-numpy festival festvox-kallpc16k festvox-kdlpc16k festvox-us-slt-hts espeak-ng)
# The desktop applications benchmark (bench/desktop_apps_benchmark.py): the
# applications it drives (GTK 3 and 4, Qt, Gecko, Blink, LibreOffice with its
# GTK 3 plugin, VTE), xdotool to type into them, ImageMagick's import for the
# screenshots, xfconf-query for the terminal's settings, numpy for the pixels.
desktop_apps=(gedit mousepad gnome-text-editor featherpad focuswriter firefox-esr chromium libreoffice-writer
              libreoffice-gtk3 xfce4-terminal xfconf xdotool imagemagick x11-utils python3-numpy)
# Diphone voices of recorded speakers (MBROLA, spoken through espeak-ng): the
# English ones for the development4 part of the corpus, those of other
# languages' speakers (which espeak-ng lets read English) for the model's
# training (make_training_audio.py --engines mbrola). The program is in
# Debian's contrib and the voices in non-free (free to use for synthesis, not
# to sell or ship with a product): this task adds those two components of the
# machine's release to apt's sources when apt has no candidate for them.
voices=(mbrola mbrola-us1 mbrola-us2 mbrola-us3 mbrola-en1 mbrola-af1 mbrola-de1 mbrola-de2 mbrola-de3
        mbrola-de4 mbrola-de5 mbrola-de6 mbrola-fr1 mbrola-fr4 mbrola-gr2 mbrola-hu1 mbrola-nl2 mbrola-pl1
        mbrola-ro1 mbrola-sw1 mbrola-sw2)
# Training the wake-phrase model (tools/):
# PyTorch and Node.js for GnuSpeech (an npm package; Debian's nodejs and npm
# unless a Node.js with npm is already there).
model=(python3-torch)
command -v npm >/dev/null || model+=(nodejs npm)
fuzz=(clang-14 libclang-rt-14-dev)
# Compiling and linking the macOS configuration on Linux: clang-14 with
# ld64.lld-14 and the LLVM tools (lipo, libtool, nm); python3, git and file for
# preparing the SDK subset and inspecting the Mach-O results; the GoogleTest
# sources, whose headers the mac matcher table test compiles against.
cross=(clang-14 lld-14 llvm-14 python3 git file googletest)

wanted=()
gnuspeech=no
nonfree=no
[ $# -eq 0 ] && set -- build
for task in "$@"; do
  case "$task" in
    build) wanted+=("${build[@]}") ;;
    test|demo) wanted+=("${build[@]}" "${services[@]}") ;;
    bench) wanted+=("${build[@]}" "${services[@]}" "${bench[@]}") ;;
    desktop-apps) wanted+=("${build[@]}" "${services[@]}" "${desktop_apps[@]}") ;;
    voices) wanted+=("${bench[@]}" "${voices[@]}"); nonfree=yes ;;
    model) wanted+=("${services[@]}" "${bench[@]}" "${model[@]}"); gnuspeech=yes ;;
    fuzz) wanted+=("${build[@]}" "${fuzz[@]}") ;;
    cross) wanted+=("${build[@]}" "${cross[@]}") ;;
    *) echo "unknown task: $task" >&2; exit 2 ;;
  esac
done

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  if [ "$nonfree" = yes ] && ! apt-cache policy mbrola-us1 2>/dev/null | grep -q 'Candidate: [0-9]'; then
    codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
    printf 'Types: deb\nURIs: http://deb.debian.org/debian\nSuites: %s\nComponents: contrib non-free\nSigned-By: %s\n' \
      "$codename" /usr/share/keyrings/debian-archive-keyring.gpg |
      $sudo tee /etc/apt/sources.list.d/debian-contrib-non-free.sources >/dev/null
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# GnuSpeech for the model's training audio, at the version the lock file names.
if [ "$gnuspeech" = yes ]; then
  package="$(dirname "$0")/../tools/gnuspeech"
  [ -d "$package/node_modules/@echogarden/gnuspeech-wasm" ] || npm ci --prefix "$package" --no-audit --no-fund >/dev/null
fi
