#!/bin/sh
# scripts/fpu-check.sh on small PowerPC objects assembled here: what it must
# count, and the data word that the C library's _start jumps over, which
# disassembles as an FPU instruction at some addresses.
#
#   fpu_check_test.sh SOURCE_DIR CC   (CC: a compiler for 32-bit PowerPC)
set -e
src=${1:?usage: $0 SOURCE_DIR CC}
cc=${2:?usage: $0 SOURCE_DIR CC}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

# case NAME EXPECTED_COUNT ASSEMBLY (lines separated by ';')
case_() {
  printf '.text\ns:\n%s\n' "$(printf '%s' "$3" | tr ';' '\n')" >"$work/$1.s"
  "$cc" -c "$work/$1.s" -o "$work/$1.o"
  out=$("$src/scripts/fpu-check.sh" "$work/$1.o" 2>&1) || true
  case $out in
    *": $2 FPU instructions"*) ;;
    *) echo "FAIL $1: expected $2, got: $out"; fails=$((fails + 1)) ;;
  esac
}

case_ no_fpu 0 " li 3,0; blr"
case_ arithmetic 2 " fadd 1,1,2; fmr 3,1; blr"
case_ loads_stores_fpscr 3 " lfd 1,0(3); stfd 1,8(3); mffs 0; blr"
# musl's _start: bl 1f; .long _DYNAMIC-.; 1: mflr 4 -- the word is data.
case_ word_jumped_over 0 " bl 1f; .long 0xeffffabc; 1: mflr 4; blr"
# A call to elsewhere returns to the next word: that one runs.
case_ call_then_fpu 1 " bl g; fadd 1,1,1; blr; g: blr"
case_ jumped_over_then_fpu 1 " bl 1f; .long 0xeffffabc; 1: fsub 1,1,1; blr"

[ "$fails" -eq 0 ] || exit 1
echo "fpu-check: all cases passed"
