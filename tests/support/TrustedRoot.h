#pragma once
// A folder for DRAVIO_ROOT that the application honours: every folder from
// / down belongs to root and no one else can write to it.  Made, as root,
// below /run/dravio-test-roots (root's, 0755); itself root's, 0755, so that
// throwaway users can read what the tests put there.  Invalid when the
// tests do not run as root.  The tree goes when the object goes.
#include <QFile>
#include <QString>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace dravio::test {

class TrustedRoot {
public:
    TrustedRoot()
    {
        if (::geteuid() != 0)
            return;
        static const char base[] = "/run/dravio-test-roots";
        if (::mkdir(base, 0755) != 0 && errno != EEXIST)
            return;
        struct stat st {};
        if (::lstat(base, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 || ::chmod(base, 0755) != 0)
            return;
        char name[] = "/run/dravio-test-roots/XXXXXX";
        if (!::mkdtemp(name) || ::chmod(name, 0755) != 0)
            return;
        path_ = QString::fromLocal8Bit(name);
    }
    ~TrustedRoot()
    {
        if (path_.isEmpty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(QFile::encodeName(path_).toStdString(), ec);
    }
    TrustedRoot(const TrustedRoot &) = delete;
    TrustedRoot &operator=(const TrustedRoot &) = delete;

    bool isValid() const { return !path_.isEmpty(); }
    QString path() const { return path_; }
    QString filePath(const QString &name) const { return path_ + '/' + name; }

private:
    QString path_;
};

}  // namespace dravio::test
