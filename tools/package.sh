#!/usr/bin/env bash
# Installs what is missing and makes the Debian package, quivrel_<version>_<arch>.deb, in a
# build folder of its own (build-package/, or the folder given as QUIVREL_PACKAGE_DIR) that
# compiles only what the package holds: no tests, no benchmarks. Prints the package's path.
#
#   tools/package.sh && sudo apt install ./build-package/quivrel_*.deb
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QUIVREL_PACKAGE_DIR:-$root/build-package}
"$root/tools/setup.sh" --package
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DQUIVREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --parallel "$(nproc 2>/dev/null || echo 2)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/quivrel_*.deb
