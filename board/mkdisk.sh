#!/bin/sh
# The receiver's root file system on an ext2 disk image, made without root
# (mke2fs -d): busybox and its applet links, board/rootfs (boot scripts,
# web server, stand-ins), the main application's stand-in, the channel and
# EPG databases (scripts/mkdb.py --demo) and the recordings
# (demo/mkrecordings.py). The web server's password is new each time.
#   OUT/disk.img      the disk
#   OUT/password      the password of user "owner"
#   OUT/data/         the databases and recordings as put on the disk, for
#                     the tests to compare with
#
#   board/mkdisk.sh OUT BUSYBOX
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: $0 OUT BUSYBOX} busybox=${2:?usage: $0 OUT BUSYBOX}
stage=$out/rootfs
rm -rf "$stage" "$out/data"
cp -R "$top/board/rootfs" "$stage"
for d in bin sbin usr/sbin dev proc sys tmp root mnt/stick var/data var/log var/run \
         media/hdd/movie media/hdd/music media/hdd/.tmp; do
  mkdir -p "$stage/$d"
done
cp "$busybox" "$stage/bin/busybox"
while read -r link; do
  [ "$link" = /bin/busybox ] || [ -e "$stage$link" ] || ln -s /bin/busybox "$stage$link"
done <"$(dirname "$busybox")/busybox.links"
cp "$top/scripts/mivano-standin" "$stage/usr/bin/mivano-standin"
chmod 755 "$stage/usr/bin/mivano-standin"

# The receiver's data; its clock is set from the host's at boot.
now=$(date +%s)
python3 "$top/scripts/mkdb.py" --demo --now "$now" --db "$stage/var/data/chan.db" \
  --epg "$stage/var/data/epg.db"
python3 "$top/demo/mkrecordings.py" --now "$now" --db "$stage/var/data/chan.db" \
  --video "$stage/media/hdd/movie" --audio "$stage/media/hdd/music" >/dev/null
python3 -c 'import sqlite3, sys
print(sqlite3.connect(sys.argv[1]).execute(
    "SELECT name FROM channelinfo ORDER BY ch_order LIMIT 1").fetchone()[0])' \
  "$stage/var/data/chan.db" >"$stage/etc/channel"
mkdir -p "$out/data"
cp -R "$stage/var/data/." "$out/data/"
cp -R "$stage/media/hdd/movie" "$out/data/video"
cp -R "$stage/media/hdd/music" "$out/data/audio"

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

rm -f "$out/disk.img"
truncate -s 64M "$out/disk.img"
mke2fs -q -F -t ext2 -L receiver -d "$stage" "$out/disk.img"
