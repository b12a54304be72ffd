#!/bin/sh
# Remakes the seed corpus under fuzz/seeds/ with the real Morlaxen from
# build/release (cmake --workflow --preset release first). The old files are
# prefixes of fuzz_old_file, which the patch file target decodes against, so
# every seed rebuilds its new files there; the new files are those prefixes
# with a word changed, text inserted and text removed. Run from the top of
# the source tree.
set -eu
morlaxen=build/release/morlaxen
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes old-<n> (the first n bytes of fuzz_old_file) and new-<n> (its edit).
cat >"$work/files.cpp" <<'CPP'
#include <cstdio>
#include <cstdlib>
#include <string>
#include "support/fuzz_checks.h"
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const size_t n = size_t(std::atoi(argv[i]));
    std::string old(fuzz_old_file().begin(), fuzz_old_file().begin() + n);
    std::string edit = old;
    if (n >= 40) {
      edit.replace(n / 4, 5, "red");
      edit.insert(n / 2, "and then a new line of words\n");
      edit.erase(3 * n / 4, 12);
      edit += "!\n";
    }
    const std::string names[] = {"old-" + std::string(argv[i]), "new-" + std::string(argv[i])};
    const std::string* texts[] = {&old, &edit};
    for (int k = 0; k < 2; ++k) {
      FILE* f = std::fopen(names[k].c_str(), "wb");
      std::fwrite(texts[k]->data(), 1, texts[k]->size(), f);
      std::fclose(f);
    }
  }
}
CPP
g++ -std=c++20 -Isrc -Itests "$work/files.cpp" -o "$work/files"
(cd "$work" && ./files 0 10 120 200 300 700)
: >"$work/new-0"  # an entry whose stream is empty

patch() {  # patch <seed name> <old size> [options...]: one more entry
  name=$1 size=$2
  shift 2
  "$morlaxen" "$work/old-$size" "$work/new-$size" "$work/$name" "$@" >/dev/null
}

patch quick.mlx 700
patch mode1.mlx 300 MODE 1
patch mode2.mlx 300 MODE 2
patch mode3.mlx 200 MODE 3
patch mode4.mlx 300 MODE 4
patch several.mlx 300
patch several.mlx 120 MODE 2
patch several.mlx 0
patch several.mlx 10 MODE 4

mkdir -p fuzz/seeds/patchfile fuzz/seeds/decoder
for f in quick mode1 mode2 mode3 mode4 several; do
  cp "$work/$f.mlx" "fuzz/seeds/patchfile/valid-$f.mlx"
done

# The first entry's stream behind its decoder control byte: the type, and the
# 0x1000-byte old file that begins with the entry's old file.
for f in quick mode1 mode2 mode4; do
  file="$work/$f.mlx"
  set -- $(od -An -tu1 -j12 -N4 "$file") $(od -An -tu1 -j28 -N4 "$file")
  patchsize=$(( ($1 << 24) | ($2 << 16) | ($3 << 8) | $4 ))
  type=$(( ($5 << 24) | ($6 << 16) | ($7 << 8) | $8 ))
  printf "\\$(printf %03o $(( (type - 1) | 0x08 )))" >"fuzz/seeds/decoder/valid-$f.bin"
  tail -c +37 "$file" | head -c $((patchsize - 20)) >>"fuzz/seeds/decoder/valid-$f.bin"
done
