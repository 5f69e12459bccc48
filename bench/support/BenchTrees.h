#pragma once
// The benchmarks' trees, at any size: made, compared byte for byte and
// removed in one pass each, in memory that does not grow with the number of
// files, so that a run of 1,000,000 files spends its time on the copies it
// measures.
//
//     bench::MakeBulk(src, 1000000);                 // bulk/dNNNN/fNNNNNNN.dat
//     ... copy src into dst ...
//     const bench::TreeCheck c = bench::CompareTrees(src, dst, {.owner = uid});
//     if (!c.Same()) ... c.first ...
//     bench::RemoveTree(dst);                        // not timed
//
// Every folder is read through a descriptor and its names taken in sorted
// order, so the two trees are walked side by side; what is held at a time is
// the listing of one folder per level (and, for the hard links, the names of
// the files with several).
#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

namespace bench {

// Makes `files` plain files under root/bulk, at most 100 a folder
// (bulk/dNNNN/fNNNNNNN.dat, as the tests' bulk trees are laid out), of 0 to
// 2 × bytes bytes each of random bytes from seed.  Answers an empty string,
// or what failed.
std::string MakeBulk(const std::string &root, int files, std::size_t bytes = 200, unsigned seed = 1);

struct CompareSpec {
    // Every name of the second tree (its top folder too) must belong to this
    // account; -1: owners are not compared.
    long long owner = -1;
    // Differences kept in TreeCheck::first.
    std::size_t listed = 10;
};

struct TreeCheck {
    std::uint64_t entries = 0;       // names of the first tree compared
    std::uint64_t differences = 0;   // all of them
    std::vector<std::string> first;  // the first CompareSpec::listed, in walk order
    bool Same() const { return differences == 0; }
    // "the same" or "<n> differences, the first: ..."
    std::string Summary() const;
};

// Every difference between the trees at a and b: a name missing from one
// side, another type, other bytes, another link target, other hard-link
// sharing, another owner (spec.owner).  Folders are not followed into other
// file systems; links never.
TreeCheck CompareTrees(const std::string &a, const std::string &b, const CompareSpec &spec = {});

// Removes the tree at path (itself included), never crossing into another
// file system (what lies on one stays, and the removal fails); the folders
// of a folder that holds many are removed by several threads at once, as a
// file system mounted with online discard makes each removal wait for the
// device (some 200 microseconds a file, a million files in minutes).
// Answers an empty string, or what failed.
std::string RemoveTree(const std::string &path);

// A benchmark's end: what it printed is out first (a pipe would hold it
// until the exit otherwise), then the folder of its trees is removed, which
// delays nothing that is measured; what failed of that is said under
// `program`.  Answers status.
int EndRemoving(const char *program, const std::string &folder, int status);

// The peak resident size of this process (VmHWM), in KiB, and its reset to
// the resident size now, so that the next peak is that of what runs after.
long PeakKb();
bool ResetPeak();

}  // namespace bench
