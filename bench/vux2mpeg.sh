#!/bin/sh
# Throughput of vux2mpeg beside `dd` copying the same container to a file
# (bs=48k, the receiver's own block size) and beside ffmpeg remuxing the
# source program stream, with the converter's peak memory. Each command runs
# RUNS times (default 5), in turn with the others, and the medians are
# compared: the bench recording, then a 1 GiB one.
#
# usage: bench/vux2mpeg.sh [BUILD_DIR] [REPEATS] [RUNS]
#   The source is REPEATS (default 16) copies of a 20-second 8 Mbit/s clip
#   (about 20 MB each) joined by ffmpeg; its PES packets are wrapped with full
#   video areas and a matching share of audio in every block, as a recording
#   made at a steady rate would be. The 1 GiB recording is that container
#   repeated and cut to 1 GiB.
#
# vux2mpeg asks for real-time scheduling; where it gets it (as root), dd and
# ffmpeg run with the same (chrt), so that neither side waits behind the
# machine's other work while the other does not. Wall time still moves with
# the machine's load, which is printed; CPU time (user + system) much less.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
repeats=${2:-16}
runs=${3:-5}
bin=$build/vux2mpeg
[ -x "$bin" ] || { echo "no $bin: build first" >&2; exit 1; }
work=$(mktemp -d /tmp/vux2mpeg-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=720x576:rate=25,noise=alls=20:allf=t" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 20 \
  -c:v mpeg2video -b:v 8M -minrate 8M -maxrate 8M -bufsize 1835k \
  -c:a mp2 -b:a 192k -f vob clip.mpg
i=0; : > list.txt
while [ $i -lt "$repeats" ]; do echo "file 'clip.mpg'" >> list.txt; i=$((i + 1)); done
ffmpeg -nostdin -v error -f concat -safe 0 -i list.txt -c copy -f vob src.mpg
python3 "$here/scripts/mkvux.py" demux src.mpg video.pes audio.pes
python3 "$here/scripts/mkvux.py" wrap video.pes audio.pes rec.vux --steady
rm -f video.pes audio.pes clip.mpg
gib=1073741824
while [ "$(stat -c %s big.vux 2>/dev/null || echo 0)" -lt $gib ]; do cat rec.vux >> big.vux; done
truncate -s $gib big.vux

rt=""
if chrt -f 10 true 2>/dev/null; then rt="chrt -f 10"; fi

# One run of a command: appends "wall cpu peak-KiB" to the file FILE, and
# removes the output file OUT. Each run starts with nothing left to write
# back, so that none pays for the one before it.
once() {
  file=$1; out=$2; shift 2
  sync
  /usr/bin/time -f "%e %U %S %M" -o t.txt "$@"
  awk '{printf "%.3f %.3f %d\n", $1, $2 + $3, $4}' t.txt >> "$file"
  rm -f "$out"
}

# The median of column COL of FILE.
median() {
  sort -n -k"$2" "$1" | awk -v c="$2" '{v[NR] = $c} END {print v[int((NR + 1) / 2)]}'
}

# bench NAME INPUT: RUNS turns of vux2mpeg and dd on INPUT (and ffmpeg on
# src.mpg for the bench recording), then the medians and their ratios.
bench() {
  name=$1; input=$2
  cat "$input" src.mpg > /dev/null   # in the page cache
  : > vux.txt; : > dd.txt; : > ff.txt
  # A first turn of each, not counted.
  once /dev/null out.mpg "$bin" "$input" out.mpg
  once /dev/null copy.bin $rt dd if="$input" of=copy.bin bs=48k status=none
  n=0
  while [ $n -lt "$runs" ]; do
    once vux.txt out.mpg "$bin" "$input" out.mpg
    once dd.txt copy.bin $rt dd if="$input" of=copy.bin bs=48k status=none
    [ "$name" = bench ] && once ff.txt ff.mpg $rt ffmpeg -nostdin -v error -i src.mpg -c copy -f vob ff.mpg
    n=$((n + 1))
  done
  "$bin" "$input" out.mpg
  out_size=$(stat -c %s out.mpg)
  rm -f out.mpg
  awk -v name="$name" -v size="$(stat -c %s "$input")" -v outs="$out_size" -v runs="$runs" \
      -v vw="$(median vux.txt 1)" -v vc="$(median vux.txt 2)" -v peak="$(median vux.txt 3)" \
      -v dw="$(median dd.txt 1)" -v dc="$(median dd.txt 2)" 'BEGIN {
    printf "%s recording: container %.0f MB -> program stream %.0f MB; medians of %d\n", name, size / 1e6, outs / 1e6, runs
    printf "  vux2mpeg       wall %7.3f s  cpu %7.3f s  %5.0f MB/s\n", vw, vc, size / 1e6 / vw
    printf "  dd bs=48k copy wall %7.3f s  cpu %7.3f s  %5.0f MB/s\n", dw, dc, size / 1e6 / dw
    printf "  vux2mpeg/dd    wall %.2f  cpu %.2f (target <= 0.50)\n", vw / dw, vc / dc
    printf "  vux2mpeg peak memory %d KiB (target <= 2048)\n", peak
  }'
  if [ "$name" = bench ]; then
    awk -v vw="$(median vux.txt 1)" -v fw="$(median ff.txt 1)" -v vc="$(median vux.txt 2)" \
        -v fc="$(median ff.txt 2)" 'BEGIN {
      printf "  ffmpeg remux   wall %7.3f s  cpu %7.3f s   vux2mpeg/ffmpeg wall %.2f  cpu %.2f (target <= 0.67)\n", fw, fc, vw / fw, vc / fc
    }'
  fi
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs;" \
  "dd and ffmpeg run ${rt:-without real-time scheduling}"
bench bench rec.vux
bench 1GiB big.vux
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
