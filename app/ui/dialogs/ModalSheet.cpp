#include "ui/dialogs/ModalSheet.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPushButton>

ModalSheet::ModalSheet(Qt::WindowFlags flags) : QDialog(nullptr, flags)
{
    // A sheet without a title of its own is titled like the application
    // where the window manager gives it a title bar.
    setWindowTitle(QCoreApplication::applicationName());
}

void ModalSheet::attachTo(QWidget *window)
{
    QWidget *host = window ? window->window() : nullptr;
    if (host == this)
        host = nullptr;
    if (host) {
        setParent(host, windowFlags());
        setWindowModality(Qt::WindowModal);
    } else {
        setWindowModality(Qt::ApplicationModal);
    }
}

void ModalSheet::showAndWait(const std::function<void()> &whileOpen)
{
    finished_ = false;
    show();
    if (whileOpen)
        whileOpen();
    if (!finished_)
        exec();
    hide();
    deleteLater();
}

void ModalSheet::finish()
{
    finished_ = true;
    closing_ = true;
    done(QDialog::Accepted);
    closing_ = false;
}

void ModalSheet::closeEvent(QCloseEvent *e)
{
    if (closing_)
        e->accept();
    else
        e->ignore();
}

void ModalSheet::reject()
{
    // No cancel button: Escape does nothing.
}

void ModalSheet::MakeSmallPlainButton(QPushButton *button)
{
    button->setAutoDefault(false);
    button->setDefault(false);
    QFont small = button->font();
    if (small.pointSizeF() > 0)
        small.setPointSizeF(small.pointSizeF() * 0.85);
    button->setFont(small);
}
