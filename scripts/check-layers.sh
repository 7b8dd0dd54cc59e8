#!/bin/sh
# Fails when an include runs up the layering that README's "The code"
# describes: base/ beneath everything; in request/, commands -> db ->
# exit -> system -> answer -> base (the error exit, exit/, between the SQL
# layer that ends requests through it and the alarms it holds back); no
# program includes another's sources; only dispatch.cpp (and tests)
# include a command's header; no two units of one folder of request/
# include each other. Prints each offending line.
cd "$(dirname "$0")/.." || exit 2
bad=0
# $1: the files' folder; $2: an extended regex of the include paths they
# must not name.
forbid() {
  hits=$(grep -rnE "^#include \"($2)" "$1" 2>/dev/null)
  [ -z "$hits" ] && return
  echo "$hits"
  echo "  ($1 may not include: $2)"
  bad=1
}
forbid base 'answer/|db/|system/|commands/|request|origin|page_key|recording|vux2mpeg'
forbid origin 'answer/|db/|system/|commands/|request'
forbid seekmap 'answer/|db/|system/|commands/|request|origin|page_key|recording|vux2mpeg|driver|writer|scanner'
forbid request/answer 'db/|exit/|system/|commands/|dispatch|front_door|error_texts'
forbid request/system 'db/|exit/|commands/|dispatch|front_door'
forbid request/exit 'db/|commands/|dispatch|front_door'
forbid request/db 'commands/|dispatch|front_door'
for f in request/*.h request/*.cpp; do
  case $f in request/dispatch.cpp|request/main.cpp) continue ;; esac
  forbid "$f" 'commands/'
done
forbid recording 'answer/|db/|system/|commands/'
forbid vux2mpeg 'answer/|db/|system/|commands/|origin|page_key|door|admission|places|link_token|sha256'

# No two units of one folder include each other's headers: a loop means
# neither can be read, built or tested without the other, and the one
# below has taken a job of the one above. A unit is a .h and its .cpp.
# $1: the folder; its includes are written from its parent's level
# ("db/statement.h") or, in request/'s own folder, bare ("dispatch.h").
no_loops() {
  loops=$(grep -oE '^#include "[a-z_/]+\.h"' "$1"/*.h "$1"/*.cpp 2>/dev/null |
    sed -E 's|^([^:]*/)?([a-z_]+)\.(h\|cpp):#include "([a-z_]+/)?([a-z_]+)\.h"$|\2 \5 \4|' |
    awk -v dir="$(basename "$1")/" -v top="$2" '
      ($3 == dir || ($3 == "" && top)) && $1 != $2 { edge[$1 " " $2] = 1 }
      END { for (e in edge) { split(e, u, " ")
              if ((u[2] " " u[1]) in edge && u[1] < u[2]) print u[1] " <-> " u[2] } }')
  [ -z "$loops" ] && return
  echo "$loops" | sed "s|^|$1: |"
  echo "  (units of $1 that include each other)"
  bad=1
}
for d in request/answer request/db request/exit request/system request/commands; do no_loops "$d"; done
no_loops request top
exit $bad
