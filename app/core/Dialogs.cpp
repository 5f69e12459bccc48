#include "core/Dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>

#include <algorithm>

namespace Dialogs {

namespace {
Responder g_responder;
TextResponder g_textResponder;
std::function<void(QMessageBox &)> g_boxHook;
std::function<void(QFileDialog &)> g_dialogHook;

// Runs a dialog's modal loop; a test hook, when set, gets the dialog once
// that loop runs.
template <typename Dialog>
int runHooked(Dialog &dialog, const std::function<void(Dialog &)> &hook)
{
    if (hook)
        QTimer::singleShot(0, &dialog, [&dialog, &hook] {
            if (hook)
                hook(dialog);
        });
    return dialog.exec();
}
int run(QMessageBox &box) { return runHooked(box, g_boxHook); }
int run(QFileDialog &dialog) { return runHooked(dialog, g_dialogHook); }

QStringList g_shown;

// The width of a box: as wide as its longest line needs, within a width
// that still reads as a box (kNarrowest to kWidest), plus the icon and the
// margins beside the text (kBeside).
constexpr int kBeside = 100;
constexpr int kNarrowest = 360, kWidest = 600;
// The widest a line of text can be in the widest box.
constexpr int kRoom = kWidest - kBeside;

constexpr QChar kWordJoiner(0x2060);   // no line break here
constexpr QChar kBreakHere(0x200B);    // a line may break here (zero width)

// A path that does not fit on a line of the box: it is wrapped, never cut
// off.  A line may break after each "/"; the characters between two "/"
// stay together where they fit on a line, and may break anywhere where
// even they do not.
QString wrappedPath(QStringView path, const QFontMetrics &fm)
{
    QString out;
    out.reserve(path.size() * 2);
    qsizetype start = 0;
    while (start < path.size()) {
        const qsizetype slash = path.indexOf(QLatin1Char('/'), start);
        const qsizetype end = slash < 0 ? path.size() : slash + 1;
        const QStringView part = path.mid(start, end - start);
        const QChar between = fm.horizontalAdvance(part.toString()) > kRoom ? kBreakHere : kWordJoiner;
        for (qsizetype i = 0; i < part.size(); ++i) {
            out += part[i];
            if (i + 1 < part.size() && !part[i].isHighSurrogate())
                out += between;
        }
        if (end < path.size())
            out += kBreakHere;
        start = end;
    }
    return out;
}

// A text whose paths stay whole on their lines: a line may break at the
// blank before a path, never inside it (after a "/" or a "-").  Word
// joiners hold the characters of each word that holds a "/" together.  A
// path longer than a line of the widest box is wrapped instead
// (wrappedPath).
QString keepPathsWhole(const QString &text, const QFontMetrics &fm)
{
    QString out;
    out.reserve(text.size() * 2);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace())
            ++end;
        const QStringView word = QStringView(text).mid(start, end - start);
        if (!word.contains(QLatin1Char('/'))) {
            out += word;
        } else if (fm.horizontalAdvance(word.toString()) > kRoom) {
            out += wrappedPath(word, fm);
        } else {
            for (qsizetype i = 0; i < word.size(); ++i) {
                out += word[i];
                if (i + 1 < word.size() && !word[i].isHighSurrogate())
                    out += kWordJoiner;
            }
        }
        while (end < text.size() && text[end].isSpace())
            out += text[end++];
        start = end;
    }
    return out;
}

// Sets a box's texts, and makes it as wide as its longest line needs, so
// that its lines do not wrap after a few words and the window manager has
// room for its title, within a width that still reads as a box; longer
// lines wrap.
void setTexts(QMessageBox &box, const QString &text, const QString &informative)
{
    const QFontMetrics fm(box.font());
    box.setText(keepPathsWhole(text, fm));
    box.setInformativeText(keepPathsWhole(informative, fm));
    int widest = 0;
    for (const QString &part : {box.text(), box.informativeText()})
        for (const QString &line : part.split(QLatin1Char('\n')))
            widest = std::max(widest, fm.horizontalAdvance(line));
    const int width = std::clamp(widest + kBeside, kNarrowest, kWidest);
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()))
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
}

void note(const MessageDialog &dlg)
{
    g_shown.append(dlg.Explanation.isEmpty() ? dlg.Message : dlg.Message + '\n' + dlg.Explanation);
}

QMessageBox::Icon toQt(Icon icon)
{
    switch (icon) {
    case Icon::Note: return QMessageBox::Information;
    case Icon::Caution: return QMessageBox::Warning;
    case Icon::Stop: return QMessageBox::Critical;
    case Icon::None: break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

Answer Show(const MessageDialog &dlg, QWidget *parent)
{
    note(dlg);
    if (g_responder)
        return g_responder(dlg);

    QMessageBox box(parent);
    box.setWindowTitle(QStringLiteral("Marlox Dravio"));
    box.setIcon(toQt(dlg.icon));
    setTexts(box, dlg.Message, dlg.Explanation);
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    QPushButton *action = box.addButton(dlg.ActionCaption, QMessageBox::AcceptRole);
    QPushButton *cancel = dlg.CancelVisible ? box.addButton(dlg.CancelCaption, QMessageBox::RejectRole) : nullptr;
    QPushButton *alternate =
        dlg.AlternateVisible ? box.addButton(dlg.AlternateCaption, QMessageBox::DestructiveRole) : nullptr;
    box.setDefaultButton(cancel && dlg.CancelDefault ? cancel : action);
    if (cancel)
        box.setEscapeButton(cancel);
    run(box);
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == action)
        return Answer::Action;
    if (clicked && alternate && clicked == alternate)
        return Answer::Alternate;
    return Answer::Cancel;
}

void MsgBox(const QString &text)
{
    MessageDialog dlg;
    dlg.Message = text;
    note(dlg);
    if (g_responder) {
        g_responder(dlg);
        return;
    }
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("Marlox Dravio"));
    setTexts(box, text, QString());
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    run(box);
}

void PlaceOnScreen(QWidget *window, const QWidget *over)
{
    const bool near = over && over->isVisible();
    QScreen *screen = near ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QMargins frame;
    if (near) {
        const QRect outer = over->frameGeometry(), inner = over->geometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    }
    QRect placed(QPoint(), window->size().grownBy(frame));
    placed.moveCenter(near ? over->frameGeometry().center() : area.center());
    // A window larger than the area keeps its top-left corner in it.
    placed.moveLeft(std::max(area.left(), std::min(placed.left(), area.right() + 1 - placed.width())));
    placed.moveTop(std::max(area.top(), std::min(placed.top(), area.bottom() + 1 - placed.height())));
    // The position of a top-level window is that of its frame.
    window->move(placed.topLeft());
}

QString SaveFile(const QString &title, const QString &defaultPath, const QString &filter)
{
    g_shown.append(title);
    if (g_textResponder)
        return g_textResponder(title, defaultPath);
    return QFileDialog::getSaveFileName(nullptr, title, defaultPath, filter);
}

QString ChooseFolder(const QString &title, const QString &startFolder, QWidget *parent)
{
    g_shown.append(title);
    if (g_textResponder)
        return g_textResponder(title, startFolder);
    QFileDialog dialog(parent ? parent->window() : nullptr, title, startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (run(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void SetResponder(Responder r) { g_responder = std::move(r); }
void SetBoxHook(std::function<void(QMessageBox &)> hook) { g_boxHook = std::move(hook); }
void SetFileDialogHook(std::function<void(QFileDialog &)> hook) { g_dialogHook = std::move(hook); }
void SetTextResponder(TextResponder r) { g_textResponder = std::move(r); }

void ClearResponders()
{
    g_responder = nullptr;
    g_textResponder = nullptr;
    g_boxHook = nullptr;
    g_dialogHook = nullptr;
    g_shown.clear();
}

QStringList Shown() { return g_shown; }

}  // namespace Dialogs
