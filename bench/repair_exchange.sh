#!/usr/bin/env bash
# Speed of the repair exchange: on the archive of the corpus of bench/make_corpus.sh with 1 % of its
# blocks damaged (one byte in every hundredth block), `qvr-bench request` (check of the damaged
# copy), `qvr-bench answer` (check of the intact copy, answer written) and `qvr-bench rebuild`
# (the damaged copy's framing read, its blocks copied file to file, every block of the new archive
# proven against its digest behind the writer, the new archive made durable) together, against two `qvr-bench check` runs plus one `cp` of the archive, on the same
# machine, one run each, on a warm page cache. The rebuilt archive must be identical to the intact
# one (cmp). Peak resident memory of each step comes from /usr/bin/time -v; the exchange is run a
# second time on an archive of the corpus twice, to show that it does not grow with the archive.
# The rebuild makes its archive durable (fsync) before renaming it, which `cp` does not: a second
# budget line adds a `sync` of the copy, the same work done to the same end, and a third line runs
# the rebuild once more under eatmydata (its syncs made no-ops: what the exchange would cost without
# the durability of its result; skipped when eatmydata is not installed).
#
#   bench/repair_exchange.sh [QVR_BENCH_BINARY]     RUNS=N repeats each exchange (default 1)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/lib.sh
source bench/lib.sh
root=$(pwd)
bin=${1:-$root/build/bench/qvr-bench}
work=$(mktemp -d "${TMPDIR:-/tmp}/repair-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -x /usr/bin/time ] || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no qvr-bench at $bin (build the target qvr-bench first)" >&2; exit 1; }
corpus=$(bench/make_corpus.sh)

run_timed() {  # run_timed LOG CMD... ; prints elapsed seconds, keeps /usr/bin/time -v output in LOG
  local log=$1; shift
  /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1 || true
  wall_seconds "$log"
}

# Damages one byte in the middle of every hundredth non-empty block of a single archive.
damage() {
  /usr/bin/python3 - "$1" <<'PY'
import struct, sys
p = sys.argv[1]
with open(p, 'r+b') as f:
    head = f.read(149)
    data_start, pos_f, pos_b = struct.unpack_from('<III', head, 119)
    f.seek(pos_b + 17)
    n = struct.unpack('<I', f.read(4))[0]
    f.seek(pos_b + 25)
    table = f.read(36 * n + 8 * ((n + 19) // 20))
    at, off, hit = 0, data_start, 0
    for k in range(n):
        size = table[at + 1] | table[at + 2] << 8 | table[at + 3] << 16
        if k % 20 == 0:
            off = struct.unpack_from('<Q', table, at + 36)[0]
            at += 44
        else:
            at += 36
        if k % 100 == 50 and size > 0:
            f.seek(off + size // 2)
            b = f.read(1)
            f.seek(off + size // 2)
            f.write(bytes([b[0] ^ 0x5A]))
            hit += 1
        off += size
print(f"{n} blocks, {hit} damaged")
PY
}

exchange() {  # exchange NAME ARCHIVE
  local name=$1 archive=$2
  cp "$archive" "$work/$name-d.qvr"
  echo "$name: $(damage "$work/$name-d.qvr")"
  local run
  for run in $(seq 1 "${RUNS:-1}"); do
    rm -f "$work/$name.tvz" "$work/$name.tvq"
    exchange_once "$name" "$archive" "run $run"
  done
}

exchange_once() {  # exchange_once NAME ARCHIVE LABEL
  local name=$1 archive=$2 label=$3
  cat "$archive" "$work/$name-d.qvr" >/dev/null  # warm the page cache
  sync
  echo "load before: $(uptime)"
  local rq an rb c1 c2 cpt syt nosync=0
  rq=$(run_timed "$work/$name-rq.time" "$bin" request "$work/$name-d.qvr" "$work/$name.tvz")
  an=$(run_timed "$work/$name-an.time" "$bin" answer "$work/$name.tvz" "$archive" "$work/$name.tvq")
  rb=$(run_timed "$work/$name-rb.time" "$bin" rebuild "$work/$name-d.qvr" "$work/$name.tvq" "$work/$name-out.qvr")
  if cmp -s "$work/$name-out.qvr" "$archive"; then echo "$name: rebuilt archive identical to the intact one"
  else echo "$name: REBUILT ARCHIVE DIFFERS"; fi
  rm -f "$work/$name-out.qvr"
  c1=$(run_timed "$work/$name-c1.time" "$bin" check "$archive")
  c2=$(run_timed "$work/$name-c2.time" "$bin" check "$archive")
  cpt=$(run_timed "$work/$name-cp.time" cp "$archive" "$work/$name-copy.qvr")
  syt=$(run_timed "$work/$name-sync.time" sync "$work/$name-copy.qvr")
  rm -f "$work/$name-copy.qvr"
  if command -v eatmydata >/dev/null; then
    sync
    nosync=$(run_timed "$work/$name-ns.time" eatmydata "$bin" rebuild "$work/$name-d.qvr" "$work/$name.tvq" "$work/$name-out.qvr")
    cmp -s "$work/$name-out.qvr" "$archive" || echo "$name: REBUILT ARCHIVE DIFFERS (eatmydata)"
    rm -f "$work/$name-out.qvr"
    sync
  fi
  awk -v s="$(stat -c %s "$archive")" -v tv="$(stat -c %s "$work/$name.tvq")" -v rq="$rq" -v an="$an" -v rb="$rb" \
      -v c1="$c1" -v c2="$c2" -v cp="$cpt" -v sy="$syt" -v r1="$(peak_rss "$work/$name-rq.time")" -v r2="$(peak_rss "$work/$name-an.time")" \
      -v r3="$(peak_rss "$work/$name-rb.time")" -v ns="$nosync" -v name="$name" -v label="$label" 'BEGIN {
    printf "%s (%s): archive %d bytes, answer %d bytes\n", name, label, s, tv
    printf "  request %.2f s (peak RSS %d KiB), answer %.2f s (%d KiB), rebuild %.2f s (%d KiB): %.2f s\n", rq, r1, an, r2, rb, r3, rq+an+rb
    printf "  check %.2f s + check %.2f s + cp %.2f s: %.2f s\n", c1, c2, cp, c1+c2+cp
    printf "  exchange / budget: %.2f\n", (rq+an+rb)/(c1+c2+cp)
    printf "  with the copy made durable (sync %.2f s): %.2f s, exchange / budget: %.2f\n", sy, c1+c2+cp+sy, (rq+an+rb)/(c1+c2+cp+sy)
    if (ns > 0)
      printf "  rebuild without its durability sync (eatmydata) %.2f s: exchange %.2f s, exchange / budget: %.2f\n", ns, rq+an+ns, (rq+an+ns)/(c1+c2+cp)
  }'
  echo "load after: $(uptime)"
}

"$bin" create "$work/c.qvr" "$corpus" >/dev/null
exchange corpus "$work/c.qvr"
rm -f "$work"/corpus-d.qvr "$work"/corpus.tv?
if [ "${DOUBLE:-1}" = 1 ]; then
  ln -s "$corpus" "$work/corpus2"
  "$bin" create "$work/d.qvr" "$corpus" "$work/corpus2/" >/dev/null 2>&1 || true
  rm -f "$work/c.qvr"
  [ -f "$work/d.qvr" ] && exchange corpus-twice "$work/d.qvr"
fi
