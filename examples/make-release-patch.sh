#!/bin/sh
# One tree patch for a whole release: run beside old/ and new/ (see README.md).
set -e
morlaxen-tree old new update.mlt AUTO
