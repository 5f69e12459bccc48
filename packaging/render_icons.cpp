// Writes the application's icon for the hicolor theme: the badge of the
// application's pictures, drawn at each size given, as
// <folder>/<size>x<size>/apps/marlox-dravio.png.  Run at build time on the
// offscreen platform.
#include "core/Pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: render_icons <folder> <size>...\n");
        return 1;
    }
    for (qsizetype i = 2; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        const QString dir = QStringLiteral("%1/%2x%2/apps").arg(args[1]).arg(size);
        if (!ok || size < 1 || !QDir().mkpath(dir) || !Pictures::Badge(size).save(dir + "/marlox-dravio.png", "PNG")) {
            std::fprintf(stderr, "render_icons: cannot write the %s icon into %s\n", qPrintable(args[i]),
                         qPrintable(dir));
            return 1;
        }
    }
    return 0;
}
