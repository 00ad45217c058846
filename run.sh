#!/usr/bin/env bash
# Runs karvo; sets up and builds first. Arguments are passed to the program.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
exec "$top/build/karvo" "$@"
