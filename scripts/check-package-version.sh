#!/usr/bin/env bash
# Whether the Debian package's version was raised where its packaging
# changed.  The package made from a tree carries the version of the newest
# entry of packaging/debian/changelog.in (in older trees, whose entry says
# @PROJECT_VERSION@, the project's version).  A tree whose packaging/
# differs from the commit before must carry a higher version than that
# commit, or two different packages would carry one version.
#
# The commit before: the last commit (HEAD) where the work tree changes
# packaging/ (uncommitted or new files); otherwise the one before it
# (HEAD~), so that a clean checkout judges its last commit.  A commit given
# as the second argument is compared with the work tree instead.
#
# usage: scripts/check-package-version.sh [source tree [commit]]
# Exit status: 0 the version is higher, or packaging/ is the same; 1 it
# changed without a higher version (said on standard error); 2 it cannot
# be judged (no git checkout, no commit before it: the first commit or a
# shallow clone), said on standard output.
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
git() { command git -c safe.directory='*' -C "$top" "$@"; }

if ! git rev-parse --verify -q HEAD >/dev/null 2>&1; then
    echo "check-package-version: $top is no git checkout: nothing to compare with"
    exit 2
fi
if [ "$#" -ge 2 ]; then
    base="$2"
elif [ -n "$(git status --porcelain --untracked-files=all -- packaging)" ]; then
    base=HEAD
else
    base=HEAD~
fi
if ! git rev-parse --verify -q "$base^{commit}" >/dev/null; then
    echo "check-package-version: there is no commit $base to compare with (the first commit, or a shallow clone)"
    exit 2
fi

# The package's version in the work tree (no commit) or at a commit; empty
# where there is no changelog.
version() {
    local changelog cmakelists v
    if [ -z "${1-}" ]; then
        changelog="$(cat -- "$top/packaging/debian/changelog.in" 2>/dev/null || true)"
        cmakelists="$(cat -- "$top/CMakeLists.txt")"
    else
        changelog="$(git show "$1:packaging/debian/changelog.in" 2>/dev/null || true)"
        cmakelists="$(git show "$1:CMakeLists.txt")"
    fi
    v="$(printf '%s\n' "$changelog" | sed -n '1s/^marlox-dravio (\([^)]*\)).*/\1/p')"
    if [ "$v" = "@PROJECT_VERSION@" ]; then
        v="$(printf '%s\n' "$cmakelists" | sed -nE 's/^project\([A-Za-z0-9_]+ VERSION ([0-9.]+).*/\1/p' | head -n 1)"
    fi
    printf '%s' "$v"
}

changed="$( { git diff --name-only "$base" -- packaging; git ls-files --others --exclude-standard -- packaging; } |
            sort -u)"
if [ -z "$changed" ]; then
    exit 0
fi
before="$(version "$base")"
now="$(version)"
if [ -z "$before" ]; then
    exit 0
fi
if [ -z "$now" ] || ! dpkg --compare-versions "$now" gt "$before"; then
    {
        echo "check-package-version: packaging/ differs from $base ($(git rev-parse --short "$base")) in"
        printf '%s\n' "$changed" | sed 's/^/  /'
        echo "but the package's version, ${now:-(none)}, is not higher than the version there, $before:"
        echo "add an entry with a higher version at the top of packaging/debian/changelog.in"
        echo "(docs/packaging.md, \"The changelog\")"
    } >&2
    exit 1
fi
