/*
 * Reads a tape changer's listing text into ChangerElement values and a slot count from a status
 * text. ParseChangerListing normalises line ends, splits the text into lines and passes each one
 * to ParseChangerLine, dropping lines that are not element lines. TapeSlotsCount scans a status
 * text the same way and stops at the first matching line.
 */
#include "tape/ChangerListing.h"

#include "core/CommandWait.h"

#include <QRegularExpression>
#include <QStringList>

namespace TapeControl {

std::optional<ChangerElement> ParseChangerLine(const QString &line)
{
    static const QRegularExpression head(
        QStringLiteral("^\\s*(IE\\s+Slot|Slot|Drive)\\s+(\\d+)\\s*:\\s*(.*)$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression fromSlot(QStringLiteral("From\\s+Slot\\s+(\\d+)\\s*$"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tapeId(QStringLiteral("^Tape\\s+ID\\s+(.*?)\\s+From\\s+Slot\\s+\\d+\\s*$"),
                                           QRegularExpression::CaseInsensitiveOption);

    const QRegularExpressionMatch m = head.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    ChangerElement e;
    e.line = line;
    // simplified() folds "IE   Slot" to "ie slot", which falls to IESlot, as does any kind other
    // than "drive" or "slot".
    const QString word = m.captured(1).simplified().toLower();
    e.kind = word == "drive" ? ChangerElement::Drive
             : word == "slot" ? ChangerElement::StorageSlot
                              : ChangerElement::IESlot;
    e.number = m.captured(2).toLongLong();
    const QString rest = m.captured(3).trimmed();
    // "Full : ..." or "Empty"
    const QStringList fields = rest.split(':');
    e.full = fields.value(0).trimmed().compare("Full", Qt::CaseInsensitive) == 0;
    // An empty element returns here, with its other fields left at their defaults.
    if (!e.full)
        return e;
    const QString after = rest.section(':', 1).trimmed();
    // Example: "Drive 0: Full : Tape ID AB12 From Slot 7" gives fromSlot 7 and barcode AB12.
    // Without "Tape ID" the barcode stays unset.
    if (e.kind == ChangerElement::Drive) {
        const QRegularExpressionMatch f = fromSlot.match(after);
        if (f.hasMatch())
            e.fromSlot = f.captured(1).toLongLong();
        const QRegularExpressionMatch id = tapeId.match(after);
        if (id.hasMatch())
            e.barcode = id.captured(1);
    } else {
        // Example: "Slot 3: Full :Ready:XY9" splits into Full, Ready and XY9, so ready is true and
        // the barcode is everything after the second colon.
        const QString state = fields.value(1).trimmed();
        e.ready = state.compare("Ready", Qt::CaseInsensitive) == 0;
        e.barcode = rest.section(':', 2).trimmed();
    }
    return e;
}

QList<ChangerElement> ParseChangerListing(const QString &text)
{
    QList<ChangerElement> out;
    for (const QString &line : CommandWait::NormaliseLineEnds(text).split('\n')) {
        if (auto e = ParseChangerLine(line))
            out.append(*e);
    }
    return out;
}

std::optional<qint64> TapeSlotsCount(const QString &statusText)
{
    static const QRegularExpression re(QStringLiteral("^\\s*Tape Slots:\\s*(\\d*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    for (const QString &line : CommandWait::NormaliseLineEnds(statusText).split('\n')) {
        const QRegularExpressionMatch m = re.match(line);
        // An empty number still matches: a bare "Tape Slots:" gives 0, not nullopt.
        if (m.hasMatch())
            return m.captured(1).toLongLong();
    }
    return std::nullopt;
}

}  // namespace TapeControl
