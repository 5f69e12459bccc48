#!/usr/bin/env bash
# Checks that the documents in docs/ still match the tree:
# - every test a document names (`Suite.Name`) is a test of tests/ or
#   bench/ (TEST, TEST_F or TEST_P);
# - every folder under app/ and tools/ is named in docs/architecture.md.
# Prints what does not match and exits with 1; silent and 0 when all does.
# Reads only; usage: scripts/check-docs.sh [<top of the repository>]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"
status=0

# Every test of the suite and the benchmarks, as "Suite.Name".
tests="$(grep -rhoE '^TEST(_F|_P)?\([A-Za-z0-9_]+, [A-Za-z0-9_]+\)' tests bench |
         sed -E 's/^TEST(_F|_P)?\(([A-Za-z0-9_]+), ([A-Za-z0-9_]+)\)$/\2.\3/' | sort -u)"
names="$(grep -ohE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9_]*`' docs/*.md | tr -d '`' | sort -u)"
if [ -z "$names" ]; then
    echo "check-docs: no test is named in docs/"
    status=1
fi
for name in $(comm -23 <(printf '%s\n' "$names") <(printf '%s\n' "$tests")); do
    echo "check-docs: docs/ names the test ${name}, which tests/ does not hold"
    grep -lF "${name}" docs/*.md | sed 's/^/  in /'
    status=1
done

while IFS= read -r dir; do
    if ! grep -qF "\`${dir}\`" docs/architecture.md; then
        echo "check-docs: docs/architecture.md does not name the folder ${dir}"
        status=1
    fi
done < <(find app tools -mindepth 1 -type d -not -name '.*' | sort)

exit "$status"
