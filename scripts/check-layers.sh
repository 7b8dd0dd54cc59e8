#!/bin/sh
# Fails when an include runs up the layering that README's "The code"
# describes: base/ beneath everything; in request/, commands -> db ->
# system -> answer -> base; no program includes another's sources; only
# dispatch.cpp (and tests) include a command's header. Prints each
# offending line.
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
forbid request/answer 'db/|system/|commands/|dispatch|front_door|error_texts'
forbid request/system 'db/|commands/|dispatch|front_door'
forbid request/db 'commands/|dispatch|front_door'
for f in request/*.h request/*.cpp; do
  case $f in request/dispatch.cpp|request/main.cpp) continue ;; esac
  forbid "$f" 'commands/'
done
forbid recording 'answer/|db/|system/|commands/'
forbid vux2mpeg 'answer/|db/|system/|commands/|origin|page_key|door|admission|places|link_token|sha256'
exit $bad
