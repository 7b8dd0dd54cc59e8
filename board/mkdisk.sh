#!/bin/sh
# The receiver's disks, ext2 images made without root (mke2fs -d), laid
# out as a receiver's: the root file system (busybox and its applet links,
# board/rootfs with the boot scripts, web server and stand-ins, the main
# application's stand-in), the data partition mounted at /var/data (the
# channel and EPG databases, scripts/mkdb.py --demo) and the recording disk
# mounted at /var/media (the recordings, demo/mkrecordings.py). The web
# server's password is new each time.
#   OUT/disk.img      the root file system (32 MiB)
#   OUT/data.img      the data partition (8 MiB)
#   OUT/media.img     the recording disk (64 MiB)
#   OUT/password      the password of user "owner"
#   OUT/data/         the databases and recordings as put on the disk, for
#                     the tests to compare with
#
#   board/mkdisk.sh OUT BUSYBOX
#
# With --owner, only the two data disks of a full receiver (the owner's
# data: scripts/mkdb.py --owner, 5,000 channels, a week's EPG of about
# 100,000 events, 1,000 recordings listed), to measure with instead of the
# demo's; the recording disk also holds Owner_1GB.vux, a real container
# of 1 GiB (bench/seek.py's 20 s of 8 Mbit/s video, repeated). The
# recording disk is kept while newer than this script and the container's
# makers: it takes a minute, the data disk seconds.
#   OUT/data.img      the data partition
#   OUT/media.img     the recording disk
#   OUT/data/         the databases as put on the disk
#   OUT/media/        the recordings as put on the disk
#
#   board/mkdisk.sh --owner OUT
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = --owner ]; then
  out=${2:?usage: $0 --owner OUT}
  mkdir -p "$out"
  rm -rf "$out/data" "$out/stage-data"
  mkdir -p "$out/stage-data"
  python3 "$top/scripts/mkdb.py" --owner --now "$(date +%s)" --db "$out/stage-data/chan.db" \
    --epg "$out/stage-data/epg.db"
  # Room for the EPG to grow as the main application writes it, and for
  # the page key and the seek maps.
  rm -f "$out/data.img"
  truncate -s 160M "$out/data.img"
  mke2fs -q -F -t ext2 -L data -d "$out/stage-data" "$out/data.img"
  mv "$out/stage-data" "$out/data"
  fresh=$out/media.img
  [ -d "$out/media" ] || fresh=
  for f in "$0" "$top/scripts/mkdb.py" "$top/scripts/mkvux.py" "$top/bench/seek.py"; do
    [ "$fresh" -nt "$f" ] || fresh=
  done
  if [ -z "$fresh" ]; then
    media=$out/media
    rm -rf "$media"
    mkdir -p "$media/movie" "$media/music" "$media/.tmp"
    python3 "$top/scripts/mkdb.py" --owner --video "$media/movie"
    python3 -c 'import sys, tempfile; sys.path.insert(0, sys.argv[1])
import seek
with tempfile.TemporaryDirectory(dir=sys.argv[3]) as work:
    seek.make_recording(sys.argv[2], 1024, work)' "$top/bench" "$media/movie/Owner_1GB.vux" "$out"
    # An hour old: a finished recording, which ranges may be asked of.
    touch -d '1 hour ago' "$media/movie/Owner_1GB.vux"
    rm -f "$out/media.img"
    truncate -s 1200M "$out/media.img"
    mke2fs -q -F -t ext2 -L media -d "$media" "$out/media.img"
  fi
  exit 0
fi
out=${1:?usage: $0 OUT BUSYBOX} busybox=${2:?usage: $0 OUT BUSYBOX}
stage=$out/rootfs
rm -rf "$stage" "$out/data" "$out/stage-data" "$out/stage-media"
cp -R "$top/board/rootfs" "$stage"
for d in bin sbin usr/sbin dev proc sys tmp root mnt/stick var/data var/log var/run \
         var/media; do
  mkdir -p "$stage/$d"
done
data=$out/stage-data media=$out/stage-media
mkdir -p "$data" "$media/movie" "$media/music" "$media/.tmp"
cp "$busybox" "$stage/bin/busybox"
while read -r link; do
  [ "$link" = /bin/busybox ] || [ -e "$stage$link" ] || ln -s /bin/busybox "$stage$link"
done <"$(dirname "$busybox")/busybox.links"
cp "$top/scripts/mivano-standin" "$stage/usr/bin/mivano-standin"
chmod 755 "$stage/usr/bin/mivano-standin"

# The receiver's data; its clock is set from the host's at boot.
now=$(date +%s)
python3 "$top/scripts/mkdb.py" --demo --now "$now" --db "$data/chan.db" --epg "$data/epg.db"
# A recording kept as the receiver writes its container (8 s of test
# picture and tone), which a download converts: the demo's, made the same way.
vux=$out/stage-vux
rm -rf "$vux"
mkdir -p "$vux"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=176x144:rate=25" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000" -t 8 \
  -c:v mpeg2video -b:v 400k -bf 0 -c:a mp2 -b:a 128k -f vob "$vux/source.mpg"
python3 "$top/scripts/mkvux.py" demux "$vux/source.mpg" "$vux/video.pes" "$vux/audio.pes"
python3 "$top/scripts/mkvux.py" wrap "$vux/video.pes" "$vux/audio.pes" \
  "$media/movie/Test_card_and_tone.vux" --steady
rm -rf "$vux"
python3 "$top/demo/mkrecordings.py" --now "$now" --db "$data/chan.db" \
  --video "$media/movie" --audio "$media/music" --extra Test_card_and_tone.vux:8 >/dev/null
python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 1").fetchone()[0])' \
  "$data/chan.db" >"$stage/etc/channel"
mkdir -p "$out/data"
cp -Rp "$data/." "$out/data/"
cp -Rp "$media/movie" "$out/data/video"
cp -Rp "$media/music" "$out/data/audio"

# busybox httpd: every address may ask, the programs and the page only with
# the password (Basic authentication: the board is reached on 127.0.0.1).
password=$(od -A n -N 12 -t x1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$password" >"$out/password"
cat >"$stage/etc/httpd.conf" <<CONF
A:*
/cgi-bin:owner:$password
/receiver-web:owner:$password
CONF
chmod 600 "$stage/etc/httpd.conf"

for disk in disk:root:$stage:32M data:data:$data:8M media:media:$media:64M; do
  set -- $(echo "$disk" | tr : ' ')
  rm -f "$out/$1.img"
  truncate -s "$4" "$out/$1.img"
  mke2fs -q -F -t ext2 -L "$2" -d "$3" "$out/$1.img"
done
rm -rf "$data" "$media"
