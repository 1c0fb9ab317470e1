#!/usr/bin/env bash
# The Makefile refuses what it cannot run, with a sentence, before it installs, configures
# or builds anything: the build folder it is given must still not exist afterwards.
# Usage: make_args_test.sh <source dir>
set -uo pipefail
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Run as a user would, not as a child of the make that runs the tests.
unset MAKEFLAGS MFLAGS MAKELEVEL

failures=0
# expected status | expected sentence on stderr | make arguments
while IFS='|' read -r status sentence args; do
  [[ -z "$status" || "$status" == \#* ]] && continue
  build="$scratch/build"
  eval "set -- $args"
  err=$(make -s -C "$src" BUILD="$build" "$@" 2>&1 >/dev/null)
  got=$?
  if [[ $got -ne $status ]] || ! grep -qxF -- "$sentence" <<<"$err" || [[ -e "$build" ]]; then
    echo "FAIL: make $args: status $got (want $status), build folder $([[ -e $build ]] && echo made || echo absent)"
    echo "  stderr: $err"
    echo "  wanted: $sentence"
    failures=$((failures + 1))
  fi
done <<'TABLE'
2|make image needs KERNEL=<raw kernel> or PAYLOAD=<lzma stream>|image
2|make run takes KERNEL= or PAYLOAD=, not both|run KERNEL=k.bin PAYLOAD=p.lzma
2|make image takes KERNEL= or PAYLOAD=, not both|image KERNEL=k.bin PAYLOAD=p.lzma
2|make image: OUT is empty; give the folder for the image, e.g. OUT=build/image|image KERNEL=k.bin OUT=
2|make fuzz: FUZZ_SECONDS must be a whole number of seconds, 1 or more, not 'abc'|fuzz FUZZ_SECONDS=abc
2|make fuzz: FUZZ_SECONDS must be a whole number of seconds, 1 or more, not '0'|fuzz FUZZ_SECONDS=0
2|make fuzz: FUZZ_SECONDS must be a whole number of seconds, 1 or more, not '-1'|fuzz FUZZ_SECONDS=-1
2|make fuzz: FUZZ_SECONDS must be a whole number of seconds, 1 or more, not ''|fuzz FUZZ_SECONDS=
TABLE
exit $((failures > 0))
