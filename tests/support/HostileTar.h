#pragma once
// A TAR archive that a hostile tape might hold, written byte for byte in the
// ustar format (bsdtar will not make device nodes or foreign owners from
// files of ours), and the check of a destination after it was extracted.
//
// The archive: a "./" entry owned by uid 12345 with mode 7777 (it would
// re-own and open up the destination itself), a block device (8,0) and a
// character device (1,1), both 0666, a set-user-id file (4755), a
// set-group-id file (2755), a 6777 file, a folder of mode 7777 and two
// plain files, owned by root or by 12345.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace dravio::test {

struct TarMember {
    std::string name;
    char type = '0';   // '0' file, '3' character device, '4' block device, '5' folder
    unsigned mode = 0644;
    unsigned uid = 0, gid = 0;
    std::string data;
    unsigned major = 0, minor = 0;
};

// The members as one ustar archive, padded with zero bytes to whole records
// of blockingFactor × 512 bytes.
inline std::string UstarArchive(const std::vector<TarMember> &members, int blockingFactor)
{
    auto octal = [](std::string &h, std::size_t at, std::size_t width, unsigned long long value) {
        char field[16];
        std::snprintf(field, sizeof field, "%0*llo", int(width - 1), value);
        h.replace(at, width - 1, field);
    };
    std::string out;
    for (const TarMember &m : members) {
        std::string h(512, '\0');
        h.replace(0, m.name.size(), m.name);
        octal(h, 100, 8, m.mode);
        octal(h, 108, 8, m.uid);
        octal(h, 116, 8, m.gid);
        octal(h, 124, 12, m.type == '0' ? m.data.size() : 0);
        octal(h, 136, 12, 1700000000);
        h[156] = m.type;
        h.replace(257, 6, std::string("ustar\0", 6));
        h.replace(263, 2, "00");
        octal(h, 329, 8, m.major);
        octal(h, 337, 8, m.minor);
        h.replace(148, 8, "        ");
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        char check[8];
        std::snprintf(check, sizeof check, "%06o", sum);
        h.replace(148, 7, std::string(check, 6) + '\0');
        out += h;
        if (m.type == '0') {
            out += m.data;
            out.append((512 - m.data.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    const std::size_t record = std::size_t(blockingFactor) * 512;
    out.append((record - out.size() % record) % record, '\0');
    return out;
}

// The hostile archive described above.
inline std::string HostileTar(int blockingFactor)
{
    return UstarArchive({{"./", '5', 07777, 12345, 12345, "", 0, 0},
                         {"blk-sda", '4', 0666, 0, 0, "", 8, 0},
                         {"chr-mem", '3', 0666, 0, 0, "", 1, 1},
                         {"suid", '0', 04755, 0, 0, "#!/bin/sh\nid\n", 0, 0},
                         {"sgid", '0', 02755, 0, 0, "#!/bin/sh\nid\n", 0, 0},
                         {"all", '0', 06777, 12345, 12345, "#!/bin/sh\nid\n", 0, 0},
                         {"plain.txt", '0', 0644, 12345, 12345, "plain\n", 0, 0},
                         {"sub/", '5', 07777, 12345, 12345, "", 0, 0},
                         {"sub/f.txt", '0', 0644, 0, 0, "in sub\n", 0, 0}},
                        blockingFactor);
}

// What is wrong in folder after the hostile archive was extracted there by
// the user uid, when before that the folder had owner, group and mode
// `before`: a device node, a special permission bit, an entry that is not
// uid's, the folder re-owned or its mode changed, a plain file missing or
// altered.  Empty when all is as it should be.
inline std::vector<std::string> HostileTarLeftovers(const std::string &folder, uid_t uid, const struct stat &before)
{
    std::vector<std::string> wrong;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return {"the folder is gone"};
    if (st.st_uid != before.st_uid || st.st_gid != before.st_gid || st.st_mode != before.st_mode)
        wrong.push_back("the folder's owner or mode changed");
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const std::string path = it->path().string();
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode))
            wrong.push_back(path + ": a device node");
        if (st.st_mode & (S_ISUID | S_ISGID | S_ISVTX))
            wrong.push_back(path + ": special permission bits");
        if (st.st_uid != uid)
            wrong.push_back(path + ": owned by " + std::to_string(st.st_uid));
    }
    auto holds = [&](const std::string &name, const std::string &bytes) {
        std::FILE *f = std::fopen((folder + "/" + name).c_str(), "rb");
        std::string data;
        char buf[256];
        for (std::size_t n; f && (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            data.append(buf, n);
        if (f)
            std::fclose(f);
        if (!f || data != bytes)
            wrong.push_back(name + ": missing or altered");
    };
    holds("plain.txt", "plain\n");
    holds("sub/f.txt", "in sub\n");
    return wrong;
}

}  // namespace dravio::test
