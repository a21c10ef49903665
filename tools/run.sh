#!/usr/bin/env bash
# Installs what is missing, builds Quivrel (the program only: no tests, no benchmarks) and
# starts it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/tools/setup.sh"
"$root/tools/build.sh" --target Quivrel
exec "${QUIVREL_BUILD_DIR:-$root/build}/app/Quivrel"
