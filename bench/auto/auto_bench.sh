#!/usr/bin/env bash
# AUTO and AUTO DEEP against the single modes of the same pair, in one run:
#   bench/auto/auto_bench.sh BIN_DIR OLD NEW [CORES]
# CORES (e.g. 0,1) runs everything under taskset with those cores. Prints the
# wall time and peak memory of MODE 1 to 4, AUTO and AUTO DEEP, the ratios
# AUTO / slowest mode, AUTO DEEP / slowest mode and the peak memory of AUTO
# DEEP / MODE 1, then how long an AUTO DEEP run takes to end after SIGINT.
set -euo pipefail
bin=$(realpath "$1"); old=$(realpath "$2"); new=$(realpath "$3"); cores=${4:-}
prefix=()
[ -n "$cores" ] && prefix=(taskset -c "$cores")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

declare -A wall mem
run() {  # name, then the arguments after the three file names
  local name=$1; shift
  rm -f patch
  /usr/bin/time -f '%e %M' -o time.txt "${prefix[@]}" "$bin/morlaxen" "$old" "$new" patch "$@" >/dev/null
  read -r wall[$name] mem[$name] < time.txt
  printf '%-10s %8.2f s %8d KB %10d bytes\n' "$name" "${wall[$name]}" "${mem[$name]}" "$(stat -c %s patch)"
}

echo "pair $(basename "$old") -> $(basename "$new"), cores: ${cores:-all} ($("${prefix[@]}" nproc) usable)"
for m in 1 2 3 4; do run "MODE$m" MODE $m; done
run AUTO AUTO
run DEEP AUTO DEEP
slowest=$(printf '%s\n' "${wall[MODE1]}" "${wall[MODE2]}" "${wall[MODE3]}" "${wall[MODE4]}" | sort -g | tail -1)
echo "AUTO / slowest mode:      $(echo "scale=2; ${wall[AUTO]} / $slowest" | bc)"
echo "AUTO DEEP / slowest mode: $(echo "scale=2; ${wall[DEEP]} / $slowest" | bc)"
echo "AUTO DEEP / MODE 1 peak memory: $(echo "scale=2; ${mem[DEEP]} / ${mem[MODE1]}" | bc)"

# An interrupt in the middle of the passes.
rm -f patch
"${prefix[@]}" "$bin/morlaxen" "$old" "$new" patch AUTO DEEP >out.txt &
pid=$!
sleep 3
start=$(date +%s.%N)
kill -INT $pid
wait $pid || true
end=$(date +%s.%N)
echo "AUTO DEEP ends $(echo "$end - $start" | bc) s after SIGINT; patch file left: $([ -e patch ] && echo yes || echo no);" \
  "last line: $(tr '\r' '\n' < out.txt | tail -1)"
