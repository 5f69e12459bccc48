#pragma once
// A system root (DRAVIO_ROOT, one the application honours: see
// TrustedRoot.h) in which the application starts as if installed, for the
// start-up tests: the tool folder and the privilege
// exemption file, so that the installation check asks for nothing; a home
// and a preferences folder of its own; and a folder first on the search
// path whose `mount` reports nothing mounted.  The machine's mount table is
// not ours: other tests mount LTFS volumes meanwhile, which would stop the
// start-up.  As root, where the application finds `mount` only through the
// fixed search path, Install also puts the test in a mount namespace of its
// own without them (PrivateMounts.h).  The tree goes when the object goes.
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

#include "PrivateMounts.h"
#include "TrustedRoot.h"

#include <string>

#include <unistd.h>

namespace dravio::test {

class InstalledRoot {
public:
    // Lays out the tree; false when any part of it could not be made.
    bool Install() const
    {
        if (!dir_.isValid() || !QDir().mkpath(ToolFolder()) || !QDir().mkpath(Path() + "/etc/sudoers.d")
            || !QDir().mkpath(SearchFolder()))
            return false;
        if (::geteuid() == 0 && !EnterPrivateMounts())
            return false;
        QFile exemptions(Path() + "/etc/sudoers.d/DVExemptions");
        return exemptions.open(QIODevice::WriteOnly) && SetMount("#!/bin/sh\nexit 0\n");
    }

    QString Path() const { return dir_.path(); }
    // The installed tools' folder.
    QString ToolFolder() const { return Path() + "/opt/marlox-dravio/bin"; }
    // The folder first on the search path.
    QString SearchFolder() const { return Path() + "/path"; }
    // The preferences folder (XDG_CONFIG_HOME).
    QString ConfigFolder() const { return Path() + "/config"; }

    // A link to `target` in the tool folder, named `name`.
    bool LinkTool(const QString &name, const QString &target) const
    {
        return QFile::link(target, ToolFolder() + "/" + name);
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
    // are empty.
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
        return env;
    }

private:
    TrustedRoot dir_;
};

}  // namespace dravio::test
