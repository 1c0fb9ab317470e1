#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed.
# As root it installs what is missing; otherwise it names the exact command and fails.
set -euo pipefail

packages=(
  make cmake g++ pkg-config                       # host build
  g++-mips-linux-gnu binutils-mips-linux-gnu      # the firmware (MIPS32r2, big-endian)
  libunicorn-dev                                  # the board simulator's CPU
  liblzma-dev xz-utils                            # payload maker and reference decoder
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev                        # fuzzer and sanitizers
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "missing packages: ${missing[*]}" >&2
  echo "install them with: sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "installing the missing Debian packages: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# apt's own progress and notices go to a log, shown only when the install fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "could not install: ${missing[*]}" >&2
  exit 1
fi
