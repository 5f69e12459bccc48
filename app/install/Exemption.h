#pragma once
// The text of the privilege exemption file, in a header of its own so that
// what lays out an installation without the installation's library (the
// tests' system roots) writes exactly the same file.
#include <QRegularExpression>
#include <QString>

namespace Install {

// The exemption file's text for the tool folder `toolFolder`: the
// administrators' group may run the installed archiver as root without a
// password, keeping QVATAB.  Empty when the folder cannot be named in the
// file: only plain path characters make one word of it.
inline QString ExemptionText(const QString &toolFolder)
{
    static const QRegularExpression plain(QStringLiteral("^/[A-Za-z0-9._/+-]+$"));
    if (!plain.match(toolFolder).hasMatch())
        return {};
    const QString qva = toolFolder + QStringLiteral("/bin/qva");
    return QStringLiteral("# Marlox Dravio: the administrators may run the installed archiver as root\n"
                          "# without a password, as the tape and disk ingests do.  The archiver keeps\n"
                          "# QVATAB, the device table named on its command line.\n")
           + QStringLiteral("Defaults!") + qva + QStringLiteral(" env_keep += \"QVATAB\"\n")
           + QStringLiteral("%sudo ALL = (root) NOPASSWD: ") + qva + '\n';
}

}  // namespace Install
