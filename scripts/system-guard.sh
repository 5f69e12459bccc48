#!/usr/bin/env bash
# Guards the machine's own folders and accounts around a run of the suite.
#
#   system-guard.sh clean          removes what a killed earlier run left:
#                                  the sudo tests' throwaway accounts (users
#                                  dvt<tag>a/p with the tests' comment, their
#                                  homes, the drop-ins and
#                                  PAM services dravio-test-dvt<tag>...) whose
#                                  lock no running test holds; the accounts
#                                  a test recorded as planted
#                                  (/run/dravio-test-users/planted-<name>)
#                                  whose record no running test holds; the
#                                  temporary folders of runs and tests
#                                  (/tmp/dravio-suite.*, /tmp/dravio-test.*)
#                                  that no run or test holds; the tape
#                                  folders /tmp/dravio-tgt-* that no process
#                                  holds open any more; and the management
#                                  sockets that the suite's tgtd left in
#                                  /run/tgtd (socket.<port> and its .lock,
#                                  port 30000 to 32767) whose lock no tgtd
#                                  holds
#   system-guard.sh record FILE    writes the state of what the suite must
#                                  leave as it found it into FILE
#   system-guard.sh check FILE [SUITE]
#                                  compares the state now with FILE; names
#                                  each change and fails when there is one.
#                                  SUITE: the run's own temporary folder
#
# The state: /opt/marlox-dravio and everything in it, /usr/local/bin/ltfs
# (and the files beside it named ltfs*), each file in /etc/sudoers.d and
# /etc/pam.d with its content's digest, and the accounts: each line of
# /etc/passwd and /etc/group, and a digest of each line of /etc/shadow (the
# password hashes themselves are not copied).  The sudo tests' throwaway
# accounts, drop-ins and PAM services, and the accounts the tests plant,
# come and go with the tests of every run on the machine (another run of
# the suite from another clone at the same time included): one that went
# is no change, and one that came counts unless a living test holds its
# lock; the groups' member lists are taken without them.
#
# And /tmp and /run/tgtd, which other programs use as well: there, what
# they make and remove meanwhile is theirs, and only what the suite could
# have made counts.  Every test runs with a /tmp and a /run/tgtd of its own
# (dravio-test-ns), so a run of the suite adds nothing to either; what it
# adds is a test that escaped its namespace.  In /tmp, a new entry directly
# in it with a name of the suite's or the application's (see tmp_names) is
# a change, except what others hold: the temporary folder of another run of
# the suite (dravio-suite.* other than SUITE, from another clone at the same
# time), and a folder that a living process holds locked (dravio-test.* of
# a test program started by hand, dravio-try.* of scripts/try-library.sh).
# SUITE itself must be gone.  In /run/tgtd, the suite's tgtd take control
# ports 30000 to 32767 (tests/support/TgtLibrary.cpp), and only a new
# socket.<port> or its .lock of that range counts: a tgtd of another
# program (tgt's own service, scripts/try-library.sh, a test program
# started by hand) is not the suite's.  An entry that went is no change.
# Needs root.
set -euo pipefail

# The names that the suite, its tools and the application give what they
# make in a temporary folder, and the suite's tgtd sockets in /run/tgtd.
tmp_names() {
    find /tmp -mindepth 1 -maxdepth 1 \( -name 'dravio-*' -o -name 'Marlox Dravio-*' \
        -o -name LTFSVol -o -name 'reeltool-*' -o -name 'reelsg-*' -o -name 'qva-*' -o -name '*_tests-*' \
        -o -name '*_test-*' \) -printf 'tmp %f\n' | sort
    [ ! -d /run/tgtd ] || find /run/tgtd -mindepth 1 -maxdepth 1 -regextype posix-extended \
        -regex '/run/tgtd/socket\.(3[0-1][0-9]{3}|32[0-6][0-9]{2}|327[0-5][0-9]|3276[0-7])(\.lock)?' \
        -printf 'tgtd %p\n' | sort
}

# Whether a living process holds a lock (flock) on the folder.
held() {
    [ -d "$1" ] && ! flock -n -E 99 "$1" true 2> /dev/null
}

# Of the new entries in /tmp and /run/tgtd (lines of tmp_names), those
# that are the suite's; suite: the run's own temporary folder.
ours() {
    local suite=$1 kind name
    while read -r kind name; do
        if [ "$kind" = tmp ]; then
            case "$name" in
            dravio-suite.*) [ "/tmp/$name" = "$suite" ] || continue ;;
            dravio-test.* | dravio-try.*) ! held "/tmp/$name" || continue ;;
            esac
        fi
        printf '%s %s\n' "$kind" "$name"
    done
}

state() {
    local path
    for path in /opt/marlox-dravio /usr/local/bin/ltfs; do
        [ -e "$path" ] || [ -L "$path" ] || echo "absent $path"
    done
    [ -e /opt/marlox-dravio ] && find /opt/marlox-dravio -printf 'tool-folder %p %y %m %u:%g %s %T@\n' | sort
    find /usr/local/bin -maxdepth 1 -name 'ltfs*' -printf 'ltfs %p %y %m %u:%g %s %T@\n' | sort
    local folder file
    for folder in /etc/sudoers.d /etc/pam.d; do
        find "$folder" -mindepth 1 -printf '%p %y %m %u:%g\n' | sort | while read -r file rest; do
            if [ -f "$file" ] && [ ! -L "$file" ]; then
                echo "file $file $rest $(sha256sum < "$file" | cut -d' ' -f1)"
            else
                echo "file $file $rest"
            fi
        done
    done
    sed 's/^/passwd /' /etc/passwd | sort
    # The groups' member lists without the tests' accounts, which come and
    # go with the tests (see tests_own).
    awk -F: -v OFS=: '{ n = split($4, m, ","); $4 = ""; for (i = 1; i <= n; i++) if (m[i] !~ /^dvt[0-9a-f]+[a-z]$/) $4 = $4 ($4 == "" ? "" : ",") m[i]; print "group " $0 }' /etc/group | sort
    while IFS= read -r line; do
        echo "shadow ${line%%:*} $(printf '%s' "$line" | sha256sum | cut -d' ' -f1)"
    done < /etc/shadow | sort
    tmp_names
}

# Removes an account and its home; a home only where no account owns it.
remove_account() {
    local name=$1
    if getent passwd "$name" > /dev/null; then
        userdel -f -r "$name" 2> /dev/null || userdel -f "$name" || true
    fi
    if [ -d "/home/$name" ] && [ ! -L "/home/$name" ] \
       && ! getent passwd "$(stat -c %u "/home/$name")" > /dev/null; then
        rm -rf -- "/home/$name"
    fi
}

clean_accounts() {
    local locks=/run/dravio-test-users tags tag letter name record removed
    mkdir -p -m 0700 "$locks"
    tags=$( {
        cut -d: -f1 /etc/passwd
        ls -A /home
    } | sed -n 's/^\(dvt[0-9a-f]\{1,\}\)[ap]$/\1/p'
        ls -A /etc/sudoers.d /etc/pam.d | sed -n 's/^\.\{0,1\}dravio-test-\(dvt[0-9a-f]\{1,\}\)\(-[a-z]\)\{0,1\}\(\.new\)\{0,1\}$/\1/p')
    for tag in $(printf '%s\n' $tags | sort -u); do
        # A test that is still running holds its set's lock.
        flock -n -E 99 "$locks/$tag" true || continue
        removed=$(for folder in /etc/sudoers.d /etc/pam.d; do
            find "$folder" -mindepth 1 -maxdepth 1 -regextype posix-extended \
                -regex "$folder/\.?dravio-test-$tag(-[a-z])?(\.new)?" -print -delete
        done)
        for letter in a p; do
            name="$tag$letter"
            # Only an account the tests made (its comment says so).
            if getent passwd "$name" > /dev/null \
               && [ "$(getent passwd "$name" | cut -d: -f5)" != "Marlox Dravio test account" ]; then
                continue
            fi
            if getent passwd "$name" > /dev/null || [ -e "/home/$name" ]; then
                removed=yes
            fi
            remove_account "$name"
        done
        [ -z "$removed" ] || echo "system-guard: removed what the killed test of the throwaway accounts $tag{a,p} left"
        rm -f -- "$locks/$tag"
    done
    # An account that a test made to look like one of the machine's own
    # (without the tests' comment): the test recorded it before it made it,
    # and holds the record's lock while it runs.
    for record in "$locks"/planted-*; do
        [ -f "$record" ] && [ ! -L "$record" ] || continue
        name=${record#"$locks"/planted-}
        [[ $name =~ ^dvt[0-9a-f]+[a-z]$ ]] || continue
        flock -n -E 99 "$record" true || continue
        remove_account "$name"
        rm -f -- "$record"
        echo "system-guard: removed the account $name that a killed test planted"
    done
}

clean() {
    # useradd and userdel of tests of another run meanwhile must not meet
    # ours (the tests take the same lock).
    (
        flock 9
        clean_accounts
    ) 9> /run/dravio-test-users.lock
    # The temporary folders of runs and tests that were killed: a run or a
    # test holds a lock on its folder while it lives.
    local folder
    for folder in /tmp/dravio-suite.* /tmp/dravio-test.*; do
        [ -d "$folder" ] && [ ! -L "$folder" ] || continue
        flock -n -E 99 "$folder" true || continue
        rm -rf -- "$folder"
        echo "system-guard: removed the temporary folder $folder that a killed run or test left"
    done
    # A test library's tapes, left when its test was killed: kept while any
    # process (its tgtd) still has a file of the folder open.
    local held tapes
    held=$(find /proc/[0-9]*/fd -lname '/tmp/dravio-tgt-*' -printf '%l\n' 2> /dev/null | cut -d/ -f3 | sort -u || true)
    for tapes in /tmp/dravio-tgt-*; do
        [ -d "$tapes" ] && [ ! -L "$tapes" ] || continue
        printf '%s\n' "$held" | grep -qxF "${tapes#/tmp/}" && continue
        rm -rf -- "$tapes"
        echo "system-guard: removed the tapes a killed test left in $tapes"
    done
    # The management socket of a tgtd that has ended, and its lock: a tgtd
    # holds a record lock (lockf, not flock) on it while it runs, which
    # /proc/locks lists by the file's inode.
    local lock count=0 locked
    locked=$(awk '{ n = split($0, f, " "); for (i = 1; i <= n; i++) if (f[i] ~ /^[0-9a-f]+:[0-9a-f]+:[0-9]+$/) { split(f[i], d, ":"); print d[3] } }' /proc/locks | sort -u)
    for lock in $(tmp_names | sed -n 's/^tgtd \(.*\.lock\)$/\1/p'); do
        [ -f "$lock" ] && [ ! -L "$lock" ] || continue
        printf '%s\n' "$locked" | grep -qxF "$(stat -c %i "$lock")" && continue
        rm -f -- "${lock%.lock}" "$lock"
        count=$((count + 1))
    done
    [ "$count" -eq 0 ] || echo "system-guard: removed the sockets of $count ended tgtd of the suite in /run/tgtd"
}

# Of the lines of a change ("< " went, "> " came), those that are not the
# coming and going of the sudo tests' throwaway accounts, drop-ins and PAM
# services (dvt<tag>a/p, dravio-test-dvt<tag>...) and of the accounts they
# plant (dvt<tag><letter>), of this run or of another run at the same time:
# one that went is no change, and one that came counts unless a living test
# holds its lock (its set's, or its planted record's).
tests_own() {
    local line found name locks=/run/dravio-test-users
    while IFS= read -r line; do
        found=$(printf '%s\n' "$line" | sed -nE 's/^[<>] (passwd|group|shadow) (dvt[0-9a-f]+[a-z])[: ].*/account \2/p; s/^[<>] file \/etc\/(sudoers\.d|pam\.d)\/\.?dravio-test-(dvt[0-9a-f]+)[-. ].*/set \2/p')
        if [ -n "$found" ]; then
            [ "${line:0:1}" = ">" ] || continue
            name=${found#* }
            if [ "${found%% *}" = account ]; then
                if [ -e "$locks/planted-$name" ] && ! flock -n -E 99 "$locks/planted-$name" true; then continue; fi
                name=${name%?}
            fi
            if [ -e "$locks/$name" ] && ! flock -n -E 99 "$locks/$name" true; then continue; fi
        fi
        printf '%s\n' "$line"
    done
}

case "${1:-}" in
clean) clean ;;
record) state > "$2" ;;
check)
    now=$(mktemp)
    trap 'rm -f "$now"' EXIT
    state > "$now"
    # In /tmp and /run/tgtd only what is new counts.
    shared='^(tmp|tgtd) '
    changes=$( {
        { diff <(grep -Ev "$shared" "$2") <(grep -Ev "$shared" "$now") || true; } | grep -E '^[<>] ' | tests_own
        comm -13 <(grep -E "$shared" "$2" | sort) <(grep -E "$shared" "$now" | sort) | ours "${3:-}" | sed 's/^/> /'
    } | sed -n 's/^< /  before: /p; s/^> /  after:  /p')
    if [ -n "$changes" ]; then
        echo "system-guard: the suite left the machine's own folders or accounts changed:"
        echo "$changes"
        exit 1
    fi
    echo "system-guard: the machine's own folders and accounts, /tmp and /run/tgtd are as before the suite"
    ;;
*)
    echo "usage: $0 clean | record FILE | check FILE" >&2
    exit 2
    ;;
esac
