#!/usr/bin/env bash
# Every library this build tree puts in lib/ is built by the target the run command builds
# (`runtime`): components are loaded by path, so a library that nothing links is missing from an
# installation made with `bash scripts/run` unless that target names it.
# Usage: runtime.sh <build tree>
set -euo pipefail
cd "$1"
wd="$(pwd)/"
# The target's inputs, all the way down, and the ones it names itself.
{ ninja -t inputs runtime; ninja -t query CMakeFiles/runtime | sed -n 's/^ *//p'; } |
  sed "s#^$wd##; s#^\${cmake_ninja_workdir}##" | sort -u >runtime-inputs.txt
missing=0
while IFS= read -r lib; do
  if ! grep -qxF "$lib" runtime-inputs.txt; then
    echo "not built by the runtime target: $lib"
    missing=1
  fi
done < <(find lib -name '*.so' -type f | sort)
rm -f runtime-inputs.txt
exit "$missing"
