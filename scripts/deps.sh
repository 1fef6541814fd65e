#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ravelin need,
# and only those that are missing.
set -euo pipefail

packages=(
  # build: compiler, CMake with Ninja, pkg-config for the media headers
  g++ cmake ninja-build pkg-config ccache
  # headers: FFmpeg, SDL 1.2 and SoundTouch (their libraries come with them and
  # are loaded at run time), libjpeg, fmt, Qt 6
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev
  libswscale-dev libswresample-dev libavdevice-dev
  libsdl1.2-dev libsoundtouch-dev libjpeg62-turbo-dev libfmt-dev
  qt6-base-dev libgl-dev
  # the format check of the tests
  clang-format
  # tests: GoogleTest with its mocks, readelf (binutils) for the link check,
  # the ffmpeg tool for fixtures and screenshots, Xvfb for windows, XTest and
  # xdotool to drive them, locales
  libgtest-dev libgmock-dev binutils
  ffmpeg xvfb xauth libxtst-dev xdotool locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The locale tests compare number parsing under a German locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf8$'; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null 2>&1 || echo "deps: could not generate de_DE.UTF-8; locale tests will be skipped"
  fi
fi
