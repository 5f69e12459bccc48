// The test tape library against another account of the machine: only the
// library's own login gets in, its secret shows nowhere another account
// can look, and another account cannot keep the tools from a drive.
#include "DeviceLock.h"
#include "Spawn.h"
#include "SudoUsers.h"
#include "TgtLibrary.h"
#include "Transport.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace sudotest;
namespace t = dravio::test;

namespace {

class LibraryLogins : public SudoTest {
protected:
    void SetUp() override
    {
        SudoTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        t::TgtConfig cfg;
        cfg.drives = 1;
        DRAVIO_TGT_OR_SKIP(started, cfg);
        lib = std::move(started);
        // The tools where the other account can reach them.
        reelcmd = plain.home + "/reelcmd";
        ASSERT_TRUE(QFile::copy(APP_BUNDLE_DIR "/reelcmd", reelcmd));
        ASSERT_EQ(::chmod(QFile::encodeName(reelcmd).constData(), 0755), 0);
        plainUrl = "iscsi://127.0.0.1:" + std::to_string(lib->port()) + "/" + lib->targetName() + "/1";
    }

    // reelcmd with its standard error in the output, as user (nullptr:
    // root) and with that device list.
    Outcome tool(const User *user, const std::string &devices, const QStringList &args)
    {
        return runAs(user, "/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" 2>&1", reelcmd} + args, {},
                     {{"REEL_DEVICES", QString::fromStdString(devices)}});
    }

    std::unique_ptr<t::TgtLibrary> lib;
    QString reelcmd;
    std::string plainUrl;   // the drive's address, which every account can learn
};

TEST_F(LibraryLogins, OnlyTheLibrarysOwnLoginGetsIn)
{
    const std::string guessed = "iscsi://" + lib->user() + "%guessed@127.0.0.1:" + std::to_string(lib->port()) + "/"
                                + lib->targetName() + "/1";
    for (const std::string &devices : {plainUrl, guessed}) {
        const Outcome r = tool(&plain, devices, {"-f", "ntape0", "rewind"});
        EXPECT_EQ(r.exitCode, reel::platform_exit::OpenFailed) << reel::shownAddress(devices) << ": " << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("Authentication failure")) << r.out.toStdString();
    }
    const Outcome own = tool(nullptr, lib->reelDevices(), {"-f", "ntape0", "rewind"});
    EXPECT_EQ(own.exitCode, 0) << own.out.toStdString();
}

// Every message, the listing, the processes' command lines and tgtd's log
// hold the drive's address without the secret.
TEST_F(LibraryLogins, SecretShowsNowhere)
{
    const QString secret = QString::fromStdString(lib->secret());
    const std::string port = std::to_string(lib->port());
    const std::string login = lib->user() + "%" + lib->secret() + "@";
    std::vector<Outcome> runs;
    runs.push_back(tool(nullptr, lib->reelDevices(), {"display"}));
    runs.push_back(tool(nullptr, lib->reelDevices(), {"-f", QString::fromStdString(plainUrl), "status"}));
    runs.push_back(tool(nullptr, "iscsi://" + login + "127.0.0.1:99999/" + lib->targetName() + "/1",
                        {"-f", "ntape0", "rewind"}));
    runs.push_back(tool(nullptr, "iscsi://" + login + "127.0.0.1:" + port, {"-f", "ntape0", "rewind"}));
    runs.push_back(tool(nullptr, lib->reelDevices(), {"-f", QString::fromStdString(lib->driveUrl(0)), "rewind"}));
    {
        reel::OpenError oe;
        auto held = reel::openTransport(lib->driveUrl(0), &oe);
        ASSERT_TRUE(held) << oe.message;
        runs.push_back(tool(nullptr, lib->reelDevices(), {"-f", "ntape0", "rewind"}));
        EXPECT_EQ(runs.back().exitCode, reel::platform_exit::Busy) << runs.back().out.toStdString();
    }
    ASSERT_TRUE(runs[0].out.contains("ntape0:")) << runs[0].out.toStdString();
    EXPECT_EQ(runs[1].exitCode, 0) << runs[1].out.toStdString();
    for (int i : {2, 3, 4})
        EXPECT_NE(runs[i].exitCode, 0) << runs[i].out.toStdString();
    // A secret on the command line is refused before anything is opened.
    EXPECT_EQ(runs[4].exitCode, reel::platform_exit::NoDevice) << runs[4].out.toStdString();
    EXPECT_TRUE(runs[4].out.contains("REEL_DEVICES")) << runs[4].out.toStdString();
    for (const Outcome &r : runs)
        EXPECT_FALSE(r.out.contains(secret)) << r.out.toStdString();
    QFile log(QString::fromStdString(lib->folder() + "/tgtd.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(log.readAll().contains(secret.toUtf8()));

    // A tool at work: the secret is in its environment, which only its own
    // account reads, and on no command line.
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    t::SpawnFiles files;
    files.out = pipe[1];
    files.environment = {"REEL_DEVICES=" + lib->reelDevices()};
    const pid_t reader = t::SpawnDying({APP_BUNDLE_DIR "/reelcat", "-f", "ntape0"}, files);
    ::close(pipe[1]);
    ASSERT_GT(reader, 0);
    QStringList holding;
    for (const QString &pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const char *file : {"cmdline", "environ"}) {
            QFile f("/proc/" + pid + '/' + file);
            if (pid.toLongLong() > 0 && f.open(QIODevice::ReadOnly) && f.readAll().contains(secret.toUtf8()))
                holding << f.fileName();
        }
    }
    EXPECT_EQ(holding, QStringList{QString("/proc/%1/environ").arg(reader)});
    const Outcome peek = runAs(&plain, "/bin/cat", {QString("/proc/%1/environ").arg(reader)}, {});
    EXPECT_NE(peek.exitCode, 0);
    EXPECT_FALSE(peek.out.contains(secret));
    ::kill(reader, SIGKILL);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(reader, &status, 0);
}

// The names under which the tools once held the drive, as abstract sockets
// that every account sees in /proc/net/unix and may bind: a digest of the
// address, FNV-1a before that, and last a SHA-256 digest of the address and
// the login, secret included (with no secret, a guessed one, and the true
// one, which a name seen before gives away).
std::vector<std::string> formerLockNames(const std::string &url, const std::string &user, const std::string &secret)
{
    std::string why;
    const auto keys = reel::iscsiIdentityKeys(url, &why);
    EXPECT_TRUE(keys) << why;
    std::vector<std::string> names;
    if (!keys)
        return names;
    auto fnv1a = [](const std::string &key, std::uint64_t h) {
        for (unsigned char c : key) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return h;
    };
    auto sha256 = [](const std::string &key) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr);
        std::string name = "marlox-dravio/reelscsi/";
        for (unsigned int i = 0; i < length; ++i) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", digest[i]);
            name += hex;
        }
        return name;
    };
    for (const auto &k : *keys) {
        char old[80];
        std::snprintf(old, sizeof old, "marlox-dravio/reelscsi/%016llx%016llx",
                      static_cast<unsigned long long>(fnv1a(k, 0xcbf29ce484222325ull)),
                      static_cast<unsigned long long>(fnv1a(k, 0x84222325cbf29ce4ull)));
        names.push_back(old);
        names.push_back(sha256(k));
        for (const std::string &s : {std::string(), std::string("guessed"), secret})
            names.push_back(sha256(k + "\nlogin " + std::to_string(user.size()) + " " + user + "\n" + s));
    }
    return names;
}

// Another account that binds every former name of the drive's hold keeps
// neither reelcmd nor reelcat from it.
TEST_F(LibraryLogins, AnotherAccountCannotBlockTheDrive)
{
    const std::vector<std::string> names = formerLockNames(plainUrl, lib->user(), lib->secret());
    ASSERT_FALSE(names.empty());
    std::vector<sockaddr_un> addresses;
    for (const auto &name : names) {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, name.data(), name.size());
        addresses.push_back(a);
    }
    const passwd *pw = ::getpwnam(QFile::encodeName(plain.name).constData());
    ASSERT_NE(pw, nullptr);
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;

    // The other account binds every one of them and keeps them until told.
    int ready[2], go[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(go[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0)
            ::_exit(2);
        char bound = 0;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + names[i].size());
            if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&addresses[i]), len) == 0)
                ++bound;
        }
        (void)!::write(ready[1], &bound, 1);
        char c;
        (void)!::read(go[0], &c, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    char bound = 0;
    ASSERT_EQ(::read(ready[0], &bound, 1), 1);
    EXPECT_EQ(static_cast<std::size_t>(bound), names.size()) << "the other account could not bind every name";

    const Outcome own = tool(nullptr, lib->reelDevices(), {"-f", "ntape0", "rewind"});
    EXPECT_EQ(own.exitCode, 0) << own.out.toStdString();
    // The blank tape: reelcat reads to the end of its data.
    const Outcome read = runAs(nullptr, "/bin/sh", {"-c", "\"$0\" >/dev/null 2>&1; echo \"status $?\"", APP_BUNDLE_DIR "/reelcat"},
                               {}, {{"REEL_DEVICES", QString::fromStdString(lib->reelDevices())}});
    EXPECT_EQ(read.out.toStdString(), "status 8\n");
    // Two runs with the login still exclude each other.
    {
        reel::OpenError oe;
        auto held = reel::openTransport(lib->driveUrl(0), &oe);
        ASSERT_TRUE(held) << oe.message;
        const Outcome second = tool(nullptr, lib->reelDevices(), {"-f", "ntape0", "rewind"});
        EXPECT_EQ(second.exitCode, reel::platform_exit::Busy) << second.out.toStdString();
        EXPECT_TRUE(second.out.contains("Cannot get exclusive access")) << second.out.toStdString();
    }
    ::close(go[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(squatter, &status, 0);
}

// While root's tool holds the drive, nothing another account can see
// depends on the secret: no abstract socket in /proc/net/unix bears a name
// made from the login, and the lock files, in a folder of root's that no
// other account can list, are named after the drive's identity alone, as
// for any login.
TEST_F(LibraryLogins, HeldDriveShowsNothingOfTheSecret)
{
    std::string why;
    const auto keys = reel::iscsiIdentityKeys(plainUrl, &why);
    ASSERT_TRUE(keys) << why;
    QStringList identity;
    for (const auto &k : *keys)
        identity << QString::fromStdString(reel::deviceLockName(k));
    identity.sort();
    const QDir locks("/run/marlox-dravio");
    {
        reel::OpenError oe;
        auto held = reel::openTransport(lib->driveUrl(0), &oe);
        ASSERT_TRUE(held) << oe.message;
        QFile sockets("/proc/net/unix");
        ASSERT_TRUE(sockets.open(QIODevice::ReadOnly));
        // The machine's, where other programs' sockets come and go: only
        // names made from this library's login count.
        const QByteArray seen = sockets.readAll();
        for (const auto &name : formerLockNames(plainUrl, lib->user(), lib->secret()))
            EXPECT_FALSE(seen.contains(QByteArray::fromStdString(name))) << name;
        QStringList files = locks.entryList(QDir::Files | QDir::Hidden | QDir::System);
        files.sort();
        EXPECT_EQ(files.join(' ').toStdString(), identity.join(' ').toStdString());
        const Outcome peek = runAs(&plain, "/bin/ls", {"-a", locks.path()}, {});
        EXPECT_NE(peek.exitCode, 0) << peek.out.toStdString();
    }
    EXPECT_TRUE(locks.entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

// The status class of the target's answer to the first login request of
// an initiator at `source` (RFC 7143: 0 goes on, 2 is the initiator's
// error), -1 when there is none; the answer's text in *text.
int firstLoginAnswer(int port, const std::string &target, const char *source, std::string *text)
{
    const std::string keys = std::string("InitiatorName=iqn.2026-12.com.marlox:login-probe") + '\0'
                             + "SessionType=Normal" + '\0' + "TargetName=" + target + '\0' + "AuthMethod=CHAP,None" + '\0';
    std::vector<std::uint8_t> pdu(48, 0);
    pdu[0] = 0x43;   // immediate LOGIN REQUEST, security negotiation
    pdu[5] = static_cast<std::uint8_t>(keys.size() >> 16);
    pdu[6] = static_cast<std::uint8_t>(keys.size() >> 8);
    pdu[7] = static_cast<std::uint8_t>(keys.size());
    pdu[8] = 0x80;   // a random ISID
    pdu[11] = 1;
    pdu.insert(pdu.end(), keys.begin(), keys.end());
    pdu.resize((pdu.size() + 3) / 4 * 4, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    std::uint8_t answer[1024] = {};
    std::size_t got = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0
        && ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
        && ::write(fd, pdu.data(), pdu.size()) == static_cast<ssize_t>(pdu.size())) {
        for (ssize_t n; got < 48 && (n = ::read(fd, answer + got, sizeof answer - got)) > 0;)
            got += static_cast<std::size_t>(n);
    }
    if (fd >= 0)
        ::close(fd);
    if (got < 48 || answer[0] != 0x23)
        return -1;
    text->assign(reinterpret_cast<const char *>(answer + 48), got - 48);
    return answer[36];
}

// The target lets only this host's own loopback address begin a login,
// which then asks for CHAP; another local address is turned away before
// any login.
TEST_F(LibraryLogins, OnlyTheLoopbackAddressMayBeginALogin)
{
    std::string text;
    EXPECT_EQ(firstLoginAnswer(lib->port(), lib->targetName(), "127.0.0.1", &text), 0);
    EXPECT_NE(text.find(std::string("AuthMethod=CHAP") + '\0'), std::string::npos) << text;
    EXPECT_EQ(firstLoginAnswer(lib->port(), lib->targetName(), "127.0.0.2", &text), 2);
}

}  // namespace
