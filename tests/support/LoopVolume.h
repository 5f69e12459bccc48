#pragma once
// An ext4 file system in an image file of the test's own, mounted through
// a loop device on a folder in the test's own mount view.  Made with
// 128-byte inodes (mkfs.ext4 -I 128), as old ext3-era file systems are, it
// keeps no birth stamp (statx answers no STATX_BTIME) and only whole
// seconds.  The loop device lets go of the image by itself once nothing
// holds the volume (autoclear): when the test lets it go, and, since under
// ctest the mount view is the test's own (test_namespace.cpp), when the
// test is killed.  Root only.  Another file system type (btrfs) is made
// and mounted the same way.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace dravio::test {

class LoopVolume {
public:
    // Makes the image (a file that must not exist yet) with mkfs.ext4 and
    // mkfsOptions (or with the mkfs of another file system type, given
    // its own options alone), and mounts it on folder (which must be
    // there); see Problem.
    LoopVolume(const QString &image, const QString &folder, const QStringList &mkfsOptions = {"-I", "128"},
               const QString &type = "ext4")
        : folder_(QFile::encodeName(folder))
    {
        const QString mkfs = QStandardPaths::findExecutable("mkfs." + type, {"/usr/sbin", "/sbin"});
        if (mkfs.isEmpty()) {
            problem_ = "mkfs." + type + " is not installed";
            return;
        }
        QFile file(image);
        if (!file.open(QIODevice::NewOnly | QIODevice::WriteOnly) || !file.resize((type == "ext4" ? 32 : 128) << 20)) {
            problem_ = image + ": " + file.errorString();
            return;
        }
        file.close();
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(mkfs, (type == "ext4" ? QStringList{"-q", "-F"} : QStringList()) + mkfsOptions + QStringList{image});
        if (!make.waitForFinished(-1) || make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0) {
            problem_ = "mkfs." + type + ": " + QString::fromLocal8Bit(make.readAll());
            return;
        }
        const int backing = ::open(QFile::encodeName(image).constData(), O_RDWR | O_CLOEXEC);
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (backing < 0 || control < 0) {
            problem_ = QStringLiteral("%1: %2").arg(backing < 0 ? image : "/dev/loop-control", error());
        } else {
            // Another process may take the free device first: then the next.
            for (int tries = 0; tries < 64 && !mounted_; ++tries) {
                const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
                if (number < 0) {
                    problem_ = "LOOP_CTL_GET_FREE: " + error();
                    break;
                }
                const std::string device = "/dev/loop" + std::to_string(number);
                const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
                if (loop < 0)
                    continue;
                loop_config config {};
                config.fd = unsigned(backing);
                config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
                if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
                    problem_ = "LOOP_CONFIGURE: " + error();
                    ::close(loop);
                    continue;
                }
                if (::mount(device.c_str(), folder_.constData(), QFile::encodeName(type).constData(),
                            MS_NODEV | MS_NOSUID, nullptr)
                    == 0)
                    mounted_ = true;
                else
                    problem_ = "mount: " + error();
                // Autoclear: the device lets go of the image once the last
                // of these and the mount are gone.
                ::close(loop);
                if (!mounted_)
                    break;
            }
        }
        if (backing >= 0)
            ::close(backing);
        if (control >= 0)
            ::close(control);
        if (mounted_)
            problem_.clear();
    }
    ~LoopVolume()
    {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
    }
    LoopVolume(const LoopVolume &) = delete;
    LoopVolume &operator=(const LoopVolume &) = delete;

    bool Mounted() const { return mounted_; }
    const QString &Problem() const { return problem_; }

private:
    static QString error() { return QString::fromLocal8Bit(std::strerror(errno)); }

    QByteArray folder_;
    QString problem_;
    bool mounted_ = false;
};

}  // namespace dravio::test
