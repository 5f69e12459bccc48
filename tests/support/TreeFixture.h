// Source trees for the ingest tests, and a byte-for-byte comparison of two
// trees for GoogleTest.
//
//     namespace t = dravio::test;
//     ASSERT_TRUE(t::MakeTree(src));                      // the hostile tree
//     ASSERT_TRUE(t::MakeTree(big, {.hostile = false, .files = 10000}));
//     ... ingest src into dst ...
//     EXPECT_TRUE(t::SameTree(src, dst));
//     EXPECT_TRUE(t::SameTree(src, dst, {.hardLinks = false}));  // copies that break links
//
// Paths are byte strings (no encoding is assumed): the hostile tree holds
// names that are not UTF-8.  Qt callers pass QFile::encodeName(path).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace dravio::test {

struct TreeSpec {
    // The hostile part: names with blanks, quotes, "$(…)" and backticks
    // (whose commands, if a shell ever ran them, would leave a file named
    // INJECTED-… in that shell's folder), shell metacharacters, a leading
    // dash, UTF-8 and non-UTF-8 bytes, paths and a name over 100 bytes,
    // symlinks (to a file, to a folder, dangling, absolute), empty files, an
    // empty folder, an executable file and files of sizes around the
    // 512-byte and record boundaries.
    bool hostile = true;
    // Hard links: three names of one file, in two folders (part of the
    // hostile part).  LTFS volumes hold none.
    bool hardLinks = true;
    // One file of random bytes of this size (hostile part; 0: none).
    std::size_t bigBytes = 3u << 20;
    // Plain files besides, "bulk/dNNNN/fNNNNNNN.dat", at most 100 per
    // folder, of 0 to 2 × bulkBytes bytes each: the size knob for the
    // 10,000-file copy and the 100,000-file bench.
    int files = 0;
    std::size_t bulkBytes = 200;
    // Contents (and bulk sizes) follow from the seed: two seeds give trees
    // with the same names and different bytes.
    unsigned seed = 1;
};

// Makes the tree in the folder `root` (created when missing; should be
// empty).  Fails with the reason.
::testing::AssertionResult MakeTree(const std::string& root, const TreeSpec& spec = {});

// Bytes from a fast generator seeded with `seed`; the same seed gives the
// same bytes.
std::string RandomBytes(std::size_t n, unsigned long long seed);
// Writes a file (creating its folders) with exactly these bytes.
::testing::AssertionResult WriteFile(const std::string& path, const std::string& bytes);
// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);

struct CompareSpec {
    // Names that share one file (hard links) in one tree must share one in
    // the other, and no others.  Off: each name is compared as a file of
    // its own.
    bool hardLinks = true;
    // Permission bits (07777) of files and folders; symlinks' never.
    bool modes = false;
    // Differences listed in the failure message.
    std::size_t listed = 10;
};

// Every difference between the trees at a and b, in path order: a name
// missing from one side, a different file type, different bytes (size or
// first differing offset), a different symlink target, different hard-link
// sharing, different permissions.  Empty when the trees are the same.  The
// roots themselves are compared as folders; their own modes are ignored.
std::vector<std::string> TreeDifferences(const std::string& a, const std::string& b, const CompareSpec& spec = {});

// Succeeds when TreeDifferences is empty; otherwise fails with the count and
// the first differences (non-printable bytes of names shown as \xNN).
::testing::AssertionResult SameTree(const std::string& a, const std::string& b, const CompareSpec& spec = {});

// A name with its non-printable and non-ASCII bytes written as \xNN, for messages.
std::string Printable(const std::string& bytes);

}  // namespace dravio::test
