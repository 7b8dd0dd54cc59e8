#!/bin/sh
# scripts/limits.py: every named constant of the limit headers has its row
# (one the parser misses would vanish from the documentation's table
# silently), and a fixture's values and shared comments come out right.
#
#   limits_test.sh SOURCE_DIR
set -e
src=${1:?usage: $0 SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0

table=$(python3 "$src/scripts/limits.py")
for name in $(sed -n 's/^constexpr [^=]* \([A-Z_]*\) *=.*/\1/p' \
                "$src/request/request_limits.h" "$src/recording/relay.h"); do
  echo "$table" | grep -q "^| \`$name\` |" || { echo "no row for $name"; fails=1; }
done

cat >"$work/limits.h" <<'H'
// One second, in ms.
constexpr long long ONE_MS = 1000;

// Two that share
// this comment.
constexpr long long BIG_BYTES = 64LL << 20;
constexpr unsigned SMALL = 2u;
// A | in the reason, right below the last.
constexpr int NAMED = OTHER * 2;

constexpr int NO_COMMENT = 3;
H
python3 "$src/scripts/limits.py" "$work/limits.h" >"$work/out"
cat >"$work/expect" <<'T'
| Constant | Value | Why this value |
|---|---|---|
| `ONE_MS` | 1,000 | One second, in ms. |
| `BIG_BYTES` | 67,108,864 (`64LL << 20`) | Two that share this comment. |
| `SMALL` | 2 (`2u`) | Two that share this comment. |
| `NAMED` | OTHER * 2 | A \| in the reason, right below the last. |
T
if ! diff -u "$work/expect" "$work/out"; then fails=1; fi

# A header without a named constant is an error, not an empty table.
echo 'int x;' >"$work/none.h"
if python3 "$src/scripts/limits.py" "$work/none.h" >/dev/null 2>&1; then
  echo "a header without constants passed"; fails=1
fi
exit $fails
