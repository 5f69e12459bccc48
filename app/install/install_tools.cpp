// install-tools: the installation check of every start (Globals::CopyTools),
// run by root without a window, so that an upgrade of the Debian package
// leaves nothing older than the package running (its postinst runs this).
//
// Where the tool folder (/opt/marlox-dravio) exists, it is checked and, when
// it is not exactly what this version puts in place, installed anew from the
// tools beside this program, which are the application's own (its bundle);
// then the privilege exemption file is checked and installed anew when it
// is not this version's.  Both go exactly as at a start: the same checks and
// the same checked copy through a staging folder.  Root needs no password
// to open the root shell.  Where the tool folder does not exist, nothing is
// made: the first start of the application installs it.
//
// Exit status: 0 when all is in place (nothing to do, done, or no tool
// folder); 1 when the tool folder or the exemption file could not be put in
// place, with why on standard error (among the reasons a file system
// mounted on the earlier tool folder or inside it, which leaves the folder
// as it is, and names the mount point); 2 when it runs as anyone but root, the
// fresh start without what the loader took in from the environment failed,
// or the root of the system folders (DRAVIO_ROOT) cannot be used; 3 when
// the administrator made /opt or the tool folder a link, which is never
// followed nor replaced: nothing is installed, and it says what it leaves
// (and that the exemption file went, when it did).
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Platform.h"
#include "core/RootEnvironment.h"
#include "install/Install.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void say(const QString &text) { std::fprintf(stderr, "install-tools: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

int main(int argc, char **argv)
{
    // Root's program, as the application is, started the same way: nothing
    // of the caller's environment but what it needs (rebuilt before any
    // library reads it, or a fresh start without what the loader took in),
    // system folders only where no one else can change them, and root's
    // own folders.
    if (QString why; !RootEnvironment::Rebuild(argv, &why)) {
        say(why);
        return 2;
    }
    if (::geteuid() != 0) {
        say(QStringLiteral("only root can install the tools"));
        return 2;
    }
    if (QString why; !Platform::DecideRoot(&why)) {
        say(why);
        return 2;
    }
    Platform::DecideFolders();
    QCoreApplication app(argc, argv);

    struct stat st {};
    if (::lstat(QFile::encodeName(Platform::ToolFolder()).constData(), &st) != 0)
        return 0;

    // What a start would show in a message box is said here.
    int shown = 0;
    Dialogs::SetResponder([&shown](const Dialogs::MessageDialog &d) {
        ++shown;
        say(QString(d.Message + ' ' + d.Explanation)
                .trimmed()
                .replace(QStringLiteral("\n\n"), QStringLiteral(" "))
                .replace('\n', QStringLiteral("; ")));
        return Dialogs::Answer::Action;
    });
    Globals::Authenticated = true;
    Globals::CopyTools();
    if (shown == 0 && !Globals::ToolFolderRefused.isEmpty())
        say(Platform::ToolFolder() + QStringLiteral(" is not in place: ") + Globals::ToolFolderRefused);
    if (!Install::AdministratorsLink.isEmpty())
        return 3;
    return shown == 0 && Globals::ToolFolderRefused.isEmpty() ? 0 : 1;
}
