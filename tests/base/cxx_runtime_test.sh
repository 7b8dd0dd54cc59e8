#!/bin/sh
# base/cxx_runtime.cpp in a program linked without the C++ library: every
# failure ends with a message and the status the program chose or 1, never
# in abort() (status 134), and the new-handler is called as often as it
# asks.
#
#   cxx_runtime_test.sh PROBE
set -e
probe=${1:?usage: $0 PROBE}
fails=0
# case | status | what its output (both streams) must hold
while IFS='|' read -r name status says; do
  st=0
  out=$("$probe" "$name" 2>&1) || st=$?
  if [ "$st" -ne "$status" ]; then
    echo "FAIL: $name ended with status $st, not $status: $out"; fails=$((fails + 1))
  fi
  case $out in
    *"$says"*) ;;
    *) echo "FAIL: $name does not say '$says': $out"; fails=$((fails + 1)) ;;
  esac
done <<CASES
strings|0|-receiverreceiver99 100
handler|3|handler called
handler-retries|3|handler called
no-handler|1|receiver-web: out of memory
nothrow|0|null
too-long|1|receiver-web: length error: basic_string
out-of-range|1|receiver-web: out of range: basic_string::at
CASES
[ "$fails" -eq 0 ]
