#pragma once
// A command that writes a burst of output far larger than one collection of
// the shell (Shell::MaxCollection): 12,000 numbered lines of three-byte
// characters, nearly 1 MB, in one write.  Written into a pipe (modes 0 and
// 1), the pipe is first made large enough to hold all of it, so that the
// whole burst waits there at once for whoever reads; into a terminal (mode
// 2), the write waits on the terminal as an archiver does.  The command then
// sleeps until it is ended, so that everything is read while it runs.
//
//     sh.Execute(dravio::test::BurstCommand(tmp.path()));
//     ... EXPECT_EQ(text, dravio::test::BurstText());
#include "core/Platform.h"

#include <QFile>
#include <QString>
#include <QStringList>

namespace dravio::test {

constexpr int kBurstLines = 12000;

// Line i of the burst, without its line end: the number in six digits, a
// blank, and i % 50 euro signs.
inline QString BurstLine(int i)
{
    return QStringLiteral("%1 ").arg(i, 6, 10, QLatin1Char('0')) + QString(i % 50, QChar(0x20AC));
}

inline QStringList BurstLines()
{
    QStringList lines;
    for (int i = 0; i < kBurstLines; ++i)
        lines << BurstLine(i);
    return lines;
}

// The whole burst as the command writes it.
inline QString BurstText()
{
    return BurstLines().join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// The command line; its program is written into dir.  Empty when it cannot
// be written.
inline QString BurstCommand(const QString &dir)
{
    const QString program = dir + QStringLiteral("/burst.pl");
    QFile f(program);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QStringLiteral(R"(use strict;
my $d = join "", map { sprintf("%06d ", $_) . ("\xe2\x82\xac" x ($_ % 50)) . "\n" } 0 .. %1;
# F_SETPIPE_SZ: the pipe holds the whole burst.
if (-p STDOUT) { fcntl(STDOUT, 1031, length $d) or die "cannot make the pipe hold the burst: $!\n"; }
my $n = syswrite(STDOUT, $d);
die "the burst was not written whole\n" unless defined $n && $n == length $d;
sleep 300;
)")
                .arg(kBurstLines - 1)
                .toUtf8());
    return f.error() == QFile::NoError ? QStringLiteral("perl ") + Platform::ShellQuote(program) : QString();
}

}  // namespace dravio::test
