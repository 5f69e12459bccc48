#include "core/Dialogs.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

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
    box.setText(dlg.Message);
    box.setInformativeText(dlg.Explanation);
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
    if (clicked && clicked == action)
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
    box.setText(text);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    run(box);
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
