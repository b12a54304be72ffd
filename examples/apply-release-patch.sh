#!/bin/sh
# Applying the patch file, added.tar and removed.list made by make-release-patch.sh.
set -e
# Apply, in the installed copy app/ of old/
quorin update.mlx UPDATE app
tar -xf added.tar -C app
(cd app && xargs -0 rm -f -- < ../removed.list)
