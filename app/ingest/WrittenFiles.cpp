#include "ingest/WrittenFiles.h"

#include <QFile>
#include <QSet>

#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ingest {

namespace {

// Deeper folders than this are passed over (each level holds a descriptor).
constexpr size_t kMaxDepth = 512;
// Entries between two yields.
constexpr int kYieldEvery = 4096;

bool notBefore(const statx_timestamp &t, const timespec &since)
{
    return t.tv_sec > since.tv_sec || (t.tv_sec == since.tv_sec && qint64(t.tv_nsec) >= qint64(since.tv_nsec));
}

// The name the archiver writes a file under until it is whole: ".qva-",
// then its own marks, then ".part".
bool partName(const char *name)
{
    const size_t n = std::strlen(name);
    return n > 10 && std::strncmp(name, ".qva-", 5) == 0 && std::strcmp(name + n - 5, ".part") == 0;
}

DIR *openFolder(int at, const char *name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR *d = ::fdopendir(fd);
    if (!d)
        ::close(fd);
    return d;
}

}  // namespace

WrittenOnDisk WrittenSince(int folderFd, const timespec &since, void (*yield)())
{
    WrittenOnDisk out;
    struct statx top {};
    if (folderFd < 0 || ::statx(folderFd, "", AT_EMPTY_PATH, STATX_TYPE, &top) != 0 || !S_ISDIR(top.stx_mode))
        return out;
    std::vector<DIR *> levels;
    std::vector<QByteArray> names;   // of the levels below the folder
    if (DIR *d = openFolder(folderFd, "."))
        levels.push_back(d);
    QSet<quint64> linked;   // inodes with several names, counted once
    int entries = 0;
    while (!levels.empty()) {
        DIR *d = levels.back();
        const dirent *e = ::readdir(d);
        if (!e) {
            ::closedir(d);
            levels.pop_back();
            if (!names.empty())
                names.pop_back();
            continue;
        }
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        if (yield && ++entries % kYieldEvery == 0)
            yield();
        struct statx st {};
        if (::statx(::dirfd(d), e->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_CTIME | STATX_SIZE | STATX_INO | STATX_NLINK, &st)
            != 0)
            continue;
        // Another file system mounted below the destination is not the copy's.
        if (st.stx_dev_major != top.stx_dev_major || st.stx_dev_minor != top.stx_dev_minor)
            continue;
        if (S_ISDIR(st.stx_mode)) {
            if (levels.size() < kMaxDepth)
                if (DIR *sub = openFolder(::dirfd(d), e->d_name)) {
                    levels.push_back(sub);
                    names.push_back(QByteArray(e->d_name));
                }
            continue;
        }
        if (!S_ISREG(st.stx_mode) || !notBefore(st.stx_ctime, since))
            continue;
        if (partName(e->d_name)) {
            QByteArray path;
            for (const QByteArray &name : names)
                path += name + '/';
            out.parts << QFile::decodeName(path + e->d_name);
            continue;
        }
        if (st.stx_nlink > 1) {
            if (linked.contains(st.stx_ino))
                continue;
            linked.insert(st.stx_ino);
        }
        ++out.files;
        out.bytes += qint64(st.stx_size);
    }
    return out;
}

}  // namespace Ingest
