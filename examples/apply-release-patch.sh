#!/bin/sh
# Checks, then applies, update.mlt to the installed copy app/ of old/.
set -e
quorin update.mlt UPDATE app CHECK
quorin update.mlt UPDATE app
