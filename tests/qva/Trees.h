// Folder trees for the qva stand-in's tests: a tree with hostile names, and
// a byte-for-byte comparison of two trees.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include <stdlib.h>

#include "TemporaryBase.h"

namespace qvatest {

namespace fs = std::filesystem;

// A new folder in the test's temporary folder, removed with everything in
// it at the end.
class TempFolder {
public:
    explicit TempFolder(const std::string &prefix)
    {
        std::string tmpl = dravio::test::TemporaryBase() + "/" + prefix + "-XXXXXX";
        if (::mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~TempFolder()
    {
        if (!path.empty())
            fs::remove_all(path);
    }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    fs::path path;
};

inline void writeFile(const fs::path &p, const std::string &bytes)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string randomBytes(std::size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen() & 0xff);
    return s;
}

// Names that break careless shell lines and listings, paths longer than
// tar's 100 characters, a name that is not UTF-8, an empty file, a file of
// several records, a folder without files and a symbolic link.
inline void makeHostileTree(const fs::path &root, unsigned seed = 1, std::size_t bigSize = 3 * 1024 * 1024 + 17)
{
    writeFile(root / "plain.txt", "plain text\n");
    writeFile(root / "with blank.txt", "blank\n");
    writeFile(root / "quote's \"double\".txt", "quotes\n");
    writeFile(root / "$(touch pwned).txt", "dollar\n");
    writeFile(root / "`touch pwned2`.txt", "backticks\n");
    writeFile(root / "pipe|bar\\back.txt", "bar\n");
    writeFile(root / "line\nbreak.txt", "newline\n");
    writeFile(root / std::string("caf\xe9 latin1.bin"), randomBytes(777, seed));
    writeFile(root / "empty", "");
    writeFile(root / "sub" / "big.bin", randomBytes(bigSize, seed + 1));
    const std::string longName(90, 'n');
    writeFile(root / ("deep-" + longName) / ("deeper-" + longName) / ("file-" + longName + ".dat"),
              randomBytes(5000, seed + 2));
    fs::create_directories(root / "empty folder");
    fs::create_symlink("plain.txt", root / "link to plain");
}

// Every item below a folder: "f:<bytes>", "d" or "l:<target>".
inline std::map<std::string, std::string> treeOf(const fs::path &root)
{
    std::map<std::string, std::string> items;
    if (!fs::exists(root))
        return items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path rel = it->path().lexically_relative(root);
        if (it->is_symlink())
            items[rel.string()] = "l:" + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            items[rel.string()] = "d";
        else
            items[rel.string()] = "f:" + readFile(it->path());
    }
    return items;
}

}  // namespace qvatest

namespace qvatest {

// The items on which two trees differ, one a line; empty when they match.
inline std::string treeDifferences(const std::map<std::string, std::string> &want,
                                   const std::map<std::string, std::string> &got)
{
    std::string out;
    for (const auto &[path, what] : want) {
        const auto it = got.find(path);
        if (it == got.end())
            out += "missing: " + path + "\n";
        else if (it->second != what)
            out += "differs: " + path + "\n";
    }
    for (const auto &[path, what] : got) {
        if (!want.count(path))
            out += "extra: " + path + "\n";
    }
    return out;
}

// Files left behind by an extraction that was cut off.
inline int partFiles(const fs::path &root)
{
    int n = 0;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        if (e.path().filename().string().find(".part") != std::string::npos)
            ++n;
    }
    return n;
}

inline std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (const char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out + "'";
}

}  // namespace qvatest
