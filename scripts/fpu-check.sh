#!/bin/sh
# Counts the floating-point unit's instructions in 32-bit PowerPC programs:
# a program holding one dies of SIGILL on a core without an FPU (405,
# 8xx, e200/e500) whose kernel does not emulate it.
#
#   scripts/fpu-check.sh PROGRAM...
#
# Prints each program's count and its most frequent FPU mnemonics; exits 1
# when any program holds one.
set -e
[ $# -gt 0 ] || { echo "usage: $0 PROGRAM..." >&2; exit 2; }
objdump=powerpc-linux-gnu-objdump
command -v $objdump >/dev/null || { echo "$objdump is missing (binutils-powerpc-linux-gnu)" >&2; exit 2; }
status=0
for p in "$@"; do
  # Arithmetic (f...), loads and stores of FP registers, and the FP status
  # and control register. A word that a `bl` jumps over (`bl .+8`, as the
  # C library's _start does to find its own address) is data, whatever it
  # happens to disassemble as: counted only if nothing lands after it.
  found=$($objdump -d --no-show-raw-insn "$p" |
    awk -F'\t' '
      function addr(s) { gsub(/[ :]/, "", s); sub(/^0x/, "", s); sub(/^0+/, "", s); return s }
      function fpu(m) {
        return m ~ /^(f[a-z]+\.?|lf[sd]u?x?|stf[sd]u?x?|stfiwx|mffs\.?|mtfs(f|fi|b0|b1)\.?|mcrfs)$/
      }
      NF >= 2 {
        a = addr($1); m = $2; sub(/ .*/, "", m)
        if (held != "" && a != over) print held
        held = ""
        if (fpu(m)) { if (bl_to != "") { held = m; over = bl_to } else print m }
        bl_to = ""
        if (m == "bl") { split($2, w, / +/); bl_to = addr(w[2]) }
      }
      END { if (held != "") print held }')
  n=$(printf '%s' "$found" | grep -c . || true)
  top=$(printf '%s\n' "$found" | grep . | sort | uniq -c | sort -rn | head -n 6 |
    awk '{ printf "%s%s %s", sep, $2, $1; sep = ", " }')
  echo "$p: $n FPU instructions${top:+ ($top)}"
  [ "$n" -eq 0 ] || status=1
done
exit $status
