#pragma once
// A system root (DRAVIO_ROOT, one the application honours: see
// TrustedRoot.h) in which the application starts as if installed, for the
// start-up tests: the tool folder and the privilege exemption file exactly
// as the installation leaves them, so that the installation check asks for
// nothing (where the test runs the real executable, MARLOX_DRAVIO_EXE, the
// tools beside it are in the tool folder too); a home and a preferences
// folder of its own; and a folder first on the search path whose `mount`
// reports nothing mounted.  The machine's mount table is not ours: other
// tests mount LTFS volumes meanwhile, which would stop the start-up.  As
// root, where the application finds `mount` only through the fixed search
// path, Install also puts the test in a mount namespace of its own without
// them (PrivateMounts.h).  The tree goes when the object goes.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include "PrivateMounts.h"
#include "StandinSettings.h"
#include "TrustedRoot.h"
#include "install/Exemption.h"

#include <string>

#include <unistd.h>

namespace dravio::test {

class InstalledRoot {
public:
    // Lays out the tree; false when any part of it could not be made.
    bool Install() const
    {
        const QString tools = Path() + "/opt/marlox-dravio";
        for (const QString &dir : {Path() + "/opt", tools, tools + "/etc", ToolFolder(), Path() + "/etc",
                                   Path() + "/etc/sudoers.d", SearchFolder()})
            if (!dir_.isValid() || !QDir().mkpath(dir) || !QFile::setPermissions(dir, kFolder))
                return false;
        if (!write(tools + "/etc/qvatab", {}, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther)
            || !write(Path() + "/etc/sudoers.d/DVExemptions", ::Install::ExemptionText(tools).toUtf8(),
                      QFile::ReadOwner | QFile::ReadGroup))
            return false;
#ifdef MARLOX_DRAVIO_EXE
        const QString bundle = QFileInfo(QStringLiteral(MARLOX_DRAVIO_EXE)).absolutePath();
        for (const char *tool : {"reelcmd", "reelcat"})
            if (QFileInfo::exists(bundle + "/" + tool) && !LinkTool(tool, bundle + "/" + tool))
                return false;
#endif
        if (::geteuid() == 0 && !EnterPrivateMounts())
            return false;
        return SetMount("#!/bin/sh\nexit 0\n");
    }

    QString Path() const { return dir_.path(); }
    // The installed tools' folder.
    QString ToolFolder() const { return Path() + "/opt/marlox-dravio/bin"; }
    // The folder first on the search path.
    QString SearchFolder() const { return Path() + "/path"; }
    // The preferences folder (XDG_CONFIG_HOME).
    QString ConfigFolder() const { return Path() + "/config"; }

    // `target` in the tool folder, named `name`, as the installation puts
    // it there: a copy (a link would not pass the installation check),
    // root's, 0755.
    bool LinkTool(const QString &name, const QString &target) const
    {
        QFile source(target);
        return source.open(QIODevice::ReadOnly)
               && write(ToolFolder() + "/" + name, source.readAll(), QFile::ReadOwner | QFile::WriteOwner
                                                                          | QFile::ExeOwner | kReadRun);
    }

    // Replaces the `mount` on the search path by `script`.
    bool SetMount(const QByteArray &script) const
    {
        QFile mount(SearchFolder() + "/mount");
        if (!mount.open(QIODevice::WriteOnly | QIODevice::Truncate) || mount.write(script) != script.size())
            return false;
        mount.close();
        return mount.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // `env` for a start-up of the real executable in this root: the root,
    // home and preferences, the search folder first on PATH and short splash
    // passes.  The tape tools see the drives `reelDevices` and the changer
    // `reelChanger` (a tgt library's), or no devices of their own when these
    // are empty.  The changer is also written into the settings of the
    // reelarm stand-in in the tool folder (StandinSettings.h), which the
    // application, run as root, starts without REEL_CHANGER.
    QProcessEnvironment Environment(QProcessEnvironment env, const std::string &reelDevices = {},
                                    const std::string &reelChanger = {}) const
    {
        env.insert("DRAVIO_ROOT", Path());
        env.insert("DRAVIO_TIME_SPLASH_PASS", "1");
        env.insert("HOME", Path());
        env.insert("XDG_CONFIG_HOME", ConfigFolder());
        env.insert("PATH", SearchFolder() + ":" + env.value("PATH"));
        if (reelDevices.empty())
            env.remove("REEL_DEVICES");
        else
            env.insert("REEL_DEVICES", QString::fromStdString(reelDevices));
        if (reelChanger.empty())
            env.remove("REEL_CHANGER");
        else
            env.insert("REEL_CHANGER", QString::fromStdString(reelChanger));
        if (!reelChanger.empty())
            StandinSettings(ToolFolder() + "/reelarm").Set("REEL_CHANGER", QByteArray::fromStdString(reelChanger));
        return env;
    }

#ifdef MARLOX_DRAVIO_EXE
    // A start of the real executable with `env` (Environment's), offscreen,
    // that reports what the start-up found on standard error and quits
    // (DRAVIO_STARTUP_PROBE): its exit status, -1 when it did not end
    // normally within limitMs; what it wrote to standard error in *err.
    static int ProbeStart(QProcessEnvironment env, QString *err, int limitMs = 90000)
    {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("DRAVIO_STARTUP_PROBE", "1");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(MARLOX_DRAVIO_EXE), {});
        const bool ended = p.waitForFinished(limitMs);
        *err = QString::fromUtf8(p.readAllStandardError());
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
#endif

private:
    static constexpr QFile::Permissions kReadRun =
        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    static constexpr QFile::Permissions kFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | kReadRun;

    // Writes a file anew (never through what was there) with mode.
    static bool write(const QString &path, const QByteArray &data, QFile::Permissions mode)
    {
        QFile::remove(path);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return false;
        f.close();
        return f.setPermissions(mode);
    }

    TrustedRoot dir_;
};

}  // namespace dravio::test
