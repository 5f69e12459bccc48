#include "ui/dialogs/WholeText.h"

#include <QTextDocument>

namespace WholeText {

namespace {
// A place where a line may break, not shown.
constexpr char16_t kBreak = u'\u200B';
}  // namespace

QString Tip(const QString &text)
{
    if (text.isEmpty())
        return QString();
    QString breakable = text.toHtmlEscaped();
    breakable.replace(QLatin1Char('/'), QStringLiteral("/") + QChar(kBreak));
    // As rich text the tooltip wraps (Qt::mightBeRichText).
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + breakable + QStringLiteral("</p>");
}

QString Shown(const QString &tip)
{
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText().remove(QChar(kBreak));
}

}  // namespace WholeText
