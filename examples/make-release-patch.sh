#!/bin/sh
# One patch file for a whole release: run beside old/ and new/ (see README.md).
set -e
# Make, beside old/ and new/
rm -f update.mlx
(cd old && find . -type f -print0) | xargs -0 -n 16 -P 8 sh -c '
  for f; do
    [ -f "new/$f" ] && ! cmp -s "old/$f" "new/$f" || continue
    morlaxen "old/$f" "new/$f" update.mlx MODE 1 > /dev/null
    case $? in
      0) ;;
      5) echo "$f: same bytes as another old file, whose entry it shares" >&2 ;;
      *) echo "$f: failed" >&2; exit 1 ;;
    esac
  done' sh
(cd new && find . -type f -print0) | xargs -0 sh -c '
  for f; do [ -e "old/$f" ] || printf "%s\0" "$f"; done' sh > added.list
(cd old && find . -type f -print0) | xargs -0 sh -c '
  for f; do [ -e "new/$f" ] || printf "%s\0" "$f"; done' sh > removed.list
tar -cf added.tar -C new --null -T added.list
# Check: applied to a copy of old/, the tree is new/
rm -rf trial && cp -RP old trial
quorin update.mlx UPDATE trial > /dev/null && tar -xf added.tar -C trial &&
  (cd trial && xargs -0 rm -f -- < ../removed.list) && diff -r trial new && rm -rf trial
