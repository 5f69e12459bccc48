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

exit "$status"
