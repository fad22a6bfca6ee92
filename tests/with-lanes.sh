#!/usr/bin/env bash
# Runs a test with every instance of the library pinned to one lane
# encoding (a test build's MSE_TEST_LANES), or skips it (exit 77), naming
# the encoding, where this processor or system does not run it.
#
#   with-lanes.sh AVAILABLE-PROGRAM ENCODING COMMAND...
set -euo pipefail
available=$1 encoding=$2
shift 2
"$available" "$encoding" || exit $?
MSE_TEST_LANES=$encoding exec "$@"
