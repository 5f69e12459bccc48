#!/usr/bin/env bash
# Checks that the documents (README.md, docs/*.md) still match the tree:
# - every test a document names (`Suite.Name`) is a test of tests/ or
#   bench/ (TEST, TEST_F or TEST_P), and a test named with its file
#   ("`Suite.Name` (core/test_x.cpp)", tests/ left out or not) is in that
#   file;
# - every file or folder of the tree that a document names exists: a path
#   whose first part is a top-level folder of the tree, or a folder of
#   tests/ or app/ (for the paths that leave those out), and every link to
#   another document;
# - every folder under app/ and tools/ is named in docs/architecture.md;
# - every ctest prefix (TEST_PREFIX) is given in docs/testing.md;
# - every build target a document gives (after `--target`, in the column
#   "build target" of a table) is one that a CMakeLists.txt makes, and the
#   sentence of docs/architecture.md on what else links `reelscsi` names
#   exactly the targets that do;
# - every DRAVIO_ variable a document gives is one that the code reads (a
#   DRAVIO_TIME_<NAME> one that Timing::Ms knows), and docs/testing.md's
#   table of settings gives every one that the application, the tools, the
#   stand-ins and the scripts read;
# - the layer table of docs/architecture.md holds: each folder of app/
#   includes headers only of itself and of the folders its row lists, and
#   links (LINKS in its CMakeLists.txt) exactly those; each folder of tests/
#   includes and links only the folder it tests, what that folder may use,
#   and what the table of tests lists beside it.
# Prints what does not match and exits with 1; silent and 0 when all does.
# Reads only; usage: scripts/check-docs.sh [<top of the repository>]
set -euo pipefail
top="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$top"
status=0
docs=(README.md docs/*.md)

# Every test of the suite and the benchmarks, as "Suite.Name".
tests="$(grep -rhoE '^TEST(_F|_P)?\([A-Za-z0-9_]+, [A-Za-z0-9_]+\)' tests bench |
         sed -E 's/^TEST(_F|_P)?\(([A-Za-z0-9_]+), ([A-Za-z0-9_]+)\)$/\2.\3/' | sort -u)"
names="$(grep -ohE '`[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9_]*`' "${docs[@]}" | tr -d '`' | sort -u)"
if [ -z "$names" ]; then
    echo "check-docs: no test is named in docs/"
    status=1
fi
for name in $(comm -23 <(printf '%s\n' "$names") <(printf '%s\n' "$tests")); do
    echo "check-docs: docs/ names the test ${name}, which tests/ does not hold"
    grep -lF "${name}" "${docs[@]}" | sed 's/^/  in /'
    status=1
done

while IFS= read -r dir; do
    if ! grep -qF "\`${dir}\`" docs/architecture.md; then
        echo "check-docs: docs/architecture.md does not name the folder ${dir}"
        status=1
    fi
done < <(find app tools -mindepth 1 -type d -not -name '.*' | sort)

# Every ctest prefix that a CMakeLists.txt sets is in docs/testing.md.
while IFS= read -r prefix; do
    if ! grep -qF "\`${prefix}\`" docs/testing.md; then
        echo "check-docs: docs/testing.md does not give the ctest prefix ${prefix}"
        status=1
    fi
done < <(grep -rhoE --include=CMakeLists.txt 'TEST_PREFIX "[^"]+"' tests bench | sed -E 's/^TEST_PREFIX "(.*)"$/\1/' | sort -u)

# The paths, the tests named with their files, and the layer table.
perl -e '
use strict;
use warnings;
my $status = 0;
sub complain { print "check-docs: $_[0]\n"; $status = 1; }
sub slurp { my ($f) = @_; open(my $h, "<", $f) or return ""; local $/; my $t = <$h>; close $h; return $t; }

# What a path of the tree may begin with, and where it is looked for.
my %roots = map { $_ => 1 } qw(app tools tests scripts docs packaging bench .ci);
for my $base ("tests", "app") {
    opendir(my $d, $base) or next;
    $roots{$_} = 1 for grep { !/^\./ && -d "$base/$_" } readdir $d;
    closedir $d;
}
sub located {
    my ($path) = @_;
    for my $base ("", "tests/", "app/") {
        return "$base$path" if -e "$base$path";
    }
    return undef;
}
sub claims_tree {
    my ($path) = @_;
    return 0 if $path =~ m{[<>*]|\.\.\.|…|://|^[/~\$\@]};
    my ($first) = $path =~ m{^(?:\./)?([^/]+)/};
    return 1 if defined $first && $roots{$first};
    return $path =~ m{^\./[^/]+$};
}

# A test: Suite.Name, or a parameterised one as ctest names it
# (Prefix/Suite.Name/...).
my $testpat = qr{(?:[A-Z][A-Za-z0-9]*/)?[A-Z][A-Za-z0-9]*\.[A-Z][A-Za-z0-9_]*(?:/[^`\s]*)?};
my $testcode = join("", map { slurp($_) } split /\n/, `find tests bench -name "*.cpp" -o -name "*.h"`);
sub test_in {
    my ($name, $code) = @_;
    my ($prefix, $suite, $case) = $name =~ m{^(?:([^/]+)/)?([^./]+)\.([^/]+)} or return 0;
    return 0 unless $code =~ /^TEST(?:_F|_P)?\(\Q$suite\E, \Q$case\E\)/m;
    return !defined $prefix || $code =~ /INSTANTIATE_TEST_SUITE_P\(\s*\Q$prefix\E,\s*\Q$suite\E\b/;
}
my $filepat = qr{(?:\./)?[A-Za-z0-9_.-]+(?:/[A-Za-z0-9_.-]+)+\.(?:cpp|h|sh|md|txt|in|inc|cmake)};
for my $doc (@ARGV) {
    my $text = slurp($doc);
    (my $dir = $doc) =~ s{[^/]*$}{};
    # Paths: in backquotes, and the file paths of the running text.
    my %paths;
    $paths{$1} = 1 while $text =~ /`([^`\s]+)`/g;
    $paths{$1} = 1 while $text =~ m{(?<![\w/.:~\$\@-])($filepat)(?![\w/])}g;
    for my $path (sort keys %paths) {
        (my $bare = $path) =~ s{/$}{};
        next unless claims_tree($bare);
        $bare =~ s{^\./}{};
        complain("$doc names $path, which the tree does not hold") unless defined located($bare);
    }
    # Parameterised tests (the plain ones are checked above).
    while ($text =~ /`($testpat)`/g) {
        my $name = $1;
        next unless $name =~ m{/};
        complain("$doc names the test $name, which tests/ does not hold") unless test_in($name, $testcode);
    }
    # A file named by its name alone is somewhere in the tree.
    my %seen;
    while ($text =~ /`([A-Za-z0-9_.-]+\.(?:cpp|h|inc|sh))`/g) {
        my $file = $1;
        next if $seen{$file}++ || -e $file;
        complain("$doc names the file $file, which the tree does not hold")
            unless `find app tools tests bench scripts packaging -name "$file" -print -quit` ne "";
    }
    # Links to other documents.
    while ($text =~ /\]\(([^)#\s:]+)(?:#[^)]*)?\)/g) {
        my $target = $1;
        complain("$doc links to $target, which the tree does not hold") unless -e "$dir$target";
    }
    # A test named with its file: one or more names (each with a remark in
    # brackets or not), then the file in brackets; within a paragraph, a
    # list item or a table row.
    my $remark = qr{ \((?![^)]*\.(?:cpp|h)\b)[^)]*\)};
    my $between = qr{(?:$remark)?(?:[,;]? and |[,;] |,? or | )};
    for my $part (split /\n\s*\n|\n(?=\s*(?:[-*]|\d+\.|\|) )/, $text) {
        $part =~ s/\s+/ /g;
        while ($part =~ /((?:`$testpat`$between)*`$testpat`) ?\(`?($filepat)`?(?:[;,:][^)]*)?\)/g) {
            my ($list, $file) = ($1, $2);
            my $where = located($file);
            next unless defined $where;  # named among the paths above
            my $code = slurp($where);
            for my $name ($list =~ /`($testpat)`/g) {
                complain("$doc puts the test $name in $file, which does not hold it") unless test_in($name, $code);
            }
        }
    }
}

# The layer table: folder, library, and the folders it may use.
my $arch = slurp("docs/architecture.md");
my (%library, %folder_of_library, %uses, @folders);
for my $row ($arch =~ /^\| \d+ \| (`app\/[^\n]*)$/mg) {
    my ($folder, $lib, $links) = $row =~ /^`([^`]+)` \| `([^`]+)` \| (.*) \|$/ or next;
    push @folders, $folder;
    $library{$folder} = $lib;
    $folder_of_library{$lib} = $folder;
    $links =~ s/;.*//;
    $links =~ s/\([^)]*\)//g;
    $uses{$folder} = [grep { $_ ne "" } map { s/\W//gr } split /[\s,]+/, $links];
}
complain("docs/architecture.md has no layer table") unless @folders;
my %by_name = map { (m{([^/]+)$})[0] => $_ } @folders;
for my $folder (@folders) {
    my @names = @{$uses{$folder}};
    $uses{$folder} = { map { defined $by_name{$_} ? ($by_name{$_} => 1) : () } @names };
}
# The table folder a header belongs to ("core/Shell.h": app/core).
sub header_folder {
    my ($header) = @_;
    (my $d = "app/$header") =~ s{/[^/]*$}{};
    return exists $library{$d} ? $d : undef;
}
sub includes {
    my ($file) = @_;
    return slurp($file) =~ /^\s*#\s*include\s+"([^"]+)"/mg;
}
for my $folder (@folders) {
    opendir(my $d, $folder) or do { complain("the layer table names $folder, which the tree does not hold"); next; };
    my @files = sort grep { /\.(?:cpp|h)$/ } readdir $d;
    closedir $d;
    for my $file (@files) {
        for my $header (includes("$folder/$file")) {
            my $of = header_folder($header) // next;
            next if $of eq $folder || $uses{$folder}{$of};
            complain("$folder/$file includes $header, but the layer table of docs/architecture.md lets $folder use "
                     . join(", ", sort keys %{$uses{$folder}}) . " only");
        }
    }
    my $cmake = slurp("$folder/CMakeLists.txt");
    my ($call) = $cmake =~ /dravio_folder_library\(\s*\Q$library{$folder}\E\b(.*?)\)/s;
    my %links;
    if (defined $call && $call =~ /\bLINKS\b(.*)/s) {
        $links{$folder_of_library{$_} // $_} = 1 for $1 =~ /\b(dravio_\w+)/g;
    }
    my $want = join(", ", sort keys %{$uses{$folder}});
    my $have = join(", ", sort keys %links);
    complain("$folder/CMakeLists.txt links $have; the layer table of docs/architecture.md gives $want")
        unless $want eq $have;
}

# The tests: each folder of tests/ that uses the application is in the
# table of tests, and uses only what its row allows.
my %test_allows;
for my $row ($arch =~ /^\| (`tests\/[^\n]*)$/mg) {
    my ($dirs, $tested, $also) = $row =~ /^(.*?) \| `(app\/[^`]+)` \|([^|]*)\|/ or next;
    my %allowed = ($tested => 1, %{$uses{$tested} // {}});
    $allowed{$_} = 1 for $also =~ /`(app\/[^`]+)`/g;
    $test_allows{$_} = \%allowed for $dirs =~ /`(tests\/[^`]+)`/g;
}
my %unlisted;
opendir(my $td, "tests") or die;
for my $dir (sort map { "tests/$_" } grep { !/^\./ && -d "tests/$_" } readdir $td) {
    my @files = split /\n/, `find "$dir" -type f \\( -name "*.cpp" -o -name "*.h" -o -name CMakeLists.txt \\) | sort`;
    for my $file (@files) {
        my @used;
        if ($file =~ /CMakeLists\.txt$/) {
            push @used, map { [$folder_of_library{$_}, $_] } grep { $folder_of_library{$_} }
                slurp($file) =~ /\b(dravio_\w+)\b/g;
        } else {
            push @used, map { [header_folder($_), $_] } grep { defined header_folder($_) } includes($file);
        }
        for my $use (@used) {
            my ($of, $what) = @$use;
            if (!$test_allows{$dir}) {
                complain("$dir uses the application ($file: $what), but the table of tests in docs/architecture.md has no row for it")
                    unless $unlisted{$dir}++;
            } elsif (!$test_allows{$dir}{$of}) {
                complain("$file uses $what of $of, which the table of tests in docs/architecture.md does not give $dir");
            }
        }
    }
}
closedir $td;
exit $status;
' "${docs[@]}" || status=1

# The build targets: what the CMakeLists.txt make, and what the documents give.
perl -e '
use strict;
use warnings;
my $status = 0;
sub complain { print "check-docs: $_[0]\n"; $status = 1; }
sub slurp { my ($f) = @_; open(my $h, "<", $f) or return ""; local $/; my $t = <$h>; close $h; return $t; }
my (%targets, %links_scsi);
for my $file (split /\n/, `find . -name CMakeLists.txt -not -path "./build*" -not -path "*/.*"`) {
    my $text = slurp($file);
    $text =~ s/#[^\n]*//g;
    $targets{$1} = 1
        while $text =~ /\b(?:add_executable|add_library|add_custom_target|dravio_folder_library|dravio_tar_tests)\(\s*([A-Za-z0-9_.-]+)/g;
    while ($text =~ /\btarget_link_libraries\(\s*([A-Za-z0-9_.-]+)([^)]*)\)/g) {
        my ($target, $libs) = ($1, $2);
        $links_scsi{$target} = 1 if $libs =~ /\breelscsi\b/;
    }
}
for my $doc (@ARGV) {
    my $text = slurp($doc);
    my @given;
    while ($text =~ /--target((?:[ \t]+[A-Za-z0-9_.-]+)+)/g) {
        push @given, split " ", $1;
    }
    # A table with a column "build target": the names in that column.
    my $column;
    for my $line (split /\n/, $text) {
        if ($line !~ /^\|/) { undef $column; next; }
        my @cells = split /\s*\|\s*/, $line;
        shift @cells;
        if (!defined $column) {
            for my $i (0 .. $#cells) { $column = $i if $cells[$i] =~ /^build targets?$/; }
            next;
        }
        next if $line =~ /^\|[\s|:-]+$/ || !defined $cells[$column];
        # Leave out what stands in brackets, and the labels before a colon
        # ("`SuiteA`, `SuiteB`: `target`").
        (my $cell = $cells[$column]) =~ s/\([^)]*\)//g;
        for my $part (split /;/, $cell) {
            $part =~ s/^.*://;
            push @given, $part =~ /`([A-Za-z0-9_.-]+)`/g;
        }
    }
    for my $target (@given) {
        complain("$doc gives the build target $target, which no CMakeLists.txt makes") unless $targets{$target};
    }
}
my $arch = slurp("docs/architecture.md");
if ($arch =~ /^`reelscsi` is also linked by(.*?)(?:\n\n|\z)/ms) {
    my %named = map { $_ => 1 } $1 =~ /`([A-Za-z0-9_.-]+)`/g;
    my %want = map { $_ => 1 } grep { !/^reel(?:cmd|cat)(?:_lib)?$/ } keys %links_scsi;
    for my $t (sort keys %want) {
        complain("docs/architecture.md does not say that $t links reelscsi") unless $named{$t};
    }
    for my $t (sort keys %named) {
        complain("docs/architecture.md says that $t links reelscsi, which it does not") unless $want{$t};
    }
} else {
    complain("docs/architecture.md does not say what else links reelscsi");
}
exit $status;
' "${docs[@]}" || status=1

# The DRAVIO_ variables: those the documents give are read by the code, and
# the table of settings gives every one the code reads.
code_files=(app tools tests/standins scripts run-app.sh run-tests.sh)
timing="$(grep -rhoE 'Ms\("[A-Z0-9_]+"' app tools | sed -E 's/^Ms\("(.*)"$/\1/' | sort -u)"
read_by_code="$( { grep -rhoE '"DRAVIO_[A-Z0-9_]*[A-Z0-9]"' "${code_files[@]}" | tr -d '"'
                   grep -rhoE '\$\{?DRAVIO_[A-Z0-9_]*[A-Z0-9]' --include='*.sh' --include='*.in' --exclude=CMakeLists.txt "${code_files[@]}" | tr -d '${'
                   grep -rlE '^#!.*(ba)?sh' tests/standins scripts 2>/dev/null | xargs -r grep -hoE '\$\{?DRAVIO_[A-Z0-9_]*[A-Z0-9]' | tr -d '${'
                 } | sort -u)"
for name in $(grep -ohP 'DRAVIO_[A-Z0-9_]*[A-Z0-9](?![A-Z0-9_])' "${docs[@]}" | sort -u); do
    case "$name" in
        DRAVIO_TIME_SCALE|DRAVIO_TIME_DISK_SPACE_LIMIT|DRAVIO_TIME_COMMAND_LIMIT_FOR) ;;
        DRAVIO_TIME_*)
            if ! printf '%s\n' "$timing" | grep -qxF "${name#DRAVIO_TIME_}"; then
                echo "check-docs: a document gives ${name}, but Timing::Ms knows no ${name#DRAVIO_TIME_}"
                status=1
            fi
            continue ;;
    esac
    if ! grep -rqw --include=CMakeLists.txt --include='*.cmake' -e "$name" . 2>/dev/null &&
       ! printf '%s\n' "$read_by_code" | grep -qxF "$name"; then
        echo "check-docs: a document gives ${name}, which neither the code nor the build reads"
        status=1
    fi
done
settings="$(sed -n '/^## Settings/,/^## /p' docs/testing.md)"
for name in $read_by_code; do
    if ! grep -qF "\`${name}\`" <<<"$settings"; then
        echo "check-docs: the code reads ${name}, which the table of settings in docs/testing.md does not give"
        status=1
    fi
done
for name in $timing; do
    if ! grep -qF "\`${name}\`" <<<"$settings"; then
        echo "check-docs: Timing::Ms knows ${name}, which the table of settings in docs/testing.md does not give"
        status=1
    fi
done

exit "$status"
