#!/bin/sh
# Prints the binary-package entries of this machine's apt sources (one-line
# sources.list and deb822 .sources files alike), one line per entry and
# suite: "URI SUITE COMPONENT...". With a SUITE given, only the entries of
# the suites whose names begin with it (bookworm: bookworm,
# bookworm-updates, bookworm-security). Reads /etc/apt, changes nothing.
#
#   scripts/apt-sources.sh [SUITE]
set -e
prefix=${1:-}
etc=${APT_ETC:-/etc/apt}

one_line() {
  {
    [ ! -f "$etc/sources.list" ] || cat "$etc/sources.list"
    for f in "$etc"/sources.list.d/*.list; do
      [ ! -f "$f" ] || cat "$f"
    done
  } | awk '
  { sub(/#.*/, "") }
  $1 == "deb" {
    i = 2
    if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
    line = $i " " $(i + 1)
    for (j = i + 2; j <= NF; j++) line = line " " $j
    print line
  }'
}

deb822() {
for f in "$etc"/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # Paragraphs of "Field: value" lines; a line beginning with a blank
  # continues the field before it.
  awk '
    function flush(   n, u, s, i, j, t, isdeb) {
      if (types != "" && enabled != "no") {
        n = split(types, t, /[ \t]+/)
        isdeb = 0
        for (i = 1; i <= n; i++) if (t[i] == "deb") isdeb = 1
        if (isdeb) {
          nu = split(uris, u, /[ \t]+/); ns = split(suites, s, /[ \t]+/)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (u[i] != "" && s[j] != "") print u[i] " " s[j] " " comps
        }
      }
      types = uris = suites = comps = field = ""; enabled = "yes"
    }
    BEGIN { enabled = "yes" }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]/ { value = $0; sub(/^[ \t]+/, "", value); set(field, value, 1); next }
    {
      field = tolower(substr($0, 1, index($0, ":") - 1))
      value = substr($0, index($0, ":") + 1); sub(/^[ \t]+/, "", value); sub(/[ \t]+$/, "", value)
      set(field, value, 0)
    }
    function set(f, v, more) {
      if (f == "types") types = more ? types " " v : v
      else if (f == "uris") uris = more ? uris " " v : v
      else if (f == "suites") suites = more ? suites " " v : v
      else if (f == "components") comps = more ? comps " " v : v
      else if (f == "enabled") enabled = tolower(v)
    }
    END { flush() }' "$f"
done
}

{ one_line; deb822; } | awk -v prefix="$prefix" 'index($2, prefix) == 1'
