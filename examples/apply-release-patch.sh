#!/bin/sh
# Checking, then applying, the tree patch made by make-release-patch.sh to app/.
set -e
quorin update.mlt UPDATE app CHECK
quorin update.mlt UPDATE app
