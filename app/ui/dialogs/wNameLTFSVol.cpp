/*
 * Asks for a temporary name for an LTFS volume, or for a hidden mount instead, in a sheet built on
 * ModalSheet. Each key press in the name field reaches tfLTFSTempName_KeyDown through the event
 * filter before the field applies it, and that handler enables or disables Apply. Either button
 * writes its answer to Globals and closes the sheet with finish; Escape takes the Mount Hidden
 * path.
 */
#include "ui/dialogs/wNameLTFSVol.h"

#include "core/Globals.h"

#include <QFont>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Becomes null by itself once the deleteLater in showAndWait has deleted the sheet, so Get then
// builds a new one.
QPointer<wNameLTFSVol> g_instance;
}

wNameLTFSVol *wNameLTFSVol::Get()
{
    if (!g_instance)
        g_instance = new wNameLTFSVol();
    return g_instance;
}

bool wNameLTFSVol::Exists() { return !g_instance.isNull(); }

wNameLTFSVol::wNameLTFSVol()
{
    setFixedSize(570, 256);
    setSizeGripEnabled(false);

    label1_ = new QLabel(this);
    label1_->setWordWrap(true);
    label1_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label1_->setText("This can occur if the LTFS tape was originally improperly formatted without a volume name "
                     "identifier.\n\n"
                     "Please provide a temporary name for this volume. This name will be used as the tape's mount "
                     "point.  Select \"Mount hidden\" if you do not wish to mount the tape on your desktop.");

    label2_ = new QLabel("Missing LTFS Volume Name", this);
    QFont heading = label2_->font();
    heading.setBold(true);
    heading.setPointSize(14);
    label2_->setFont(heading);

    name_ = new QLineEdit(this);
    name_->setPlaceholderText("Provide temporary volume name (128 char max)");
    // The limit counts QString characters, while the Apply check counts UTF-8 bytes.
    name_->setMaxLength(128);
    // Routes the field's key presses to the sheet's eventFilter.
    name_->installEventFilter(this);

    apply_ = new QPushButton("Apply", this);
    // Stays disabled until the key handler sees more than two UTF-8 bytes in the field.
    apply_->setEnabled(false);
    apply_->setDefault(true);
    apply_->setAutoDefault(true);

    hidden_ = new QPushButton("Mount Hidden", this);
    // Without this, focus on Mount Hidden would make it take Return away from Apply.
    hidden_->setAutoDefault(false);

    // Tab order follows creation order.
    setTabOrder(label1_, label2_);
    setTabOrder(label2_, name_);
    setTabOrder(name_, apply_);
    setTabOrder(apply_, hidden_);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(hidden_);
    buttons->addWidget(apply_);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label2_);
    layout->addWidget(label1_);
    layout->addWidget(name_);
    layout->addStretch(1);
    layout->addLayout(buttons);

    connect(apply_, &QPushButton::clicked, this, [this] { pbApply_Action(); });
    connect(hidden_, &QPushButton::clicked, this, [this] { pbMountHidden_Action(); });
}

bool wNameLTFSVol::eventFilter(QObject *watched, QEvent *event)
{
    // Returning the handler's false lets the key go on to the field.
    if (watched == name_ && event->type() == QEvent::KeyPress)
        return tfLTFSTempName_KeyDown(static_cast<QKeyEvent *>(event));
    return QDialog::eventFilter(watched, event);
}

// Example: the field holds "ab" when 'c' is pressed, which is 2 bytes, so Apply stays off; the
// next key sees "abc" and enables it. "éa" is already 3 bytes.
bool wNameLTFSVol::tfLTFSTempName_KeyDown(QKeyEvent *)
{
    // The field's text before this key: the button follows one key behind.
    apply_->setEnabled(name_->text().toUtf8().size() > 2);
    return false;
}

void wNameLTFSVol::pbApply_Action()
{
    // The text is stored as typed, with no trimming; MountHidden is left as it was.
    Globals::LTFSVolumeName = name_->text();
    finish();
}

void wNameLTFSVol::pbMountHidden_Action()
{
    // LTFSVolumeName is left as it was.
    Globals::MountHidden = true;
    finish();
}

void wNameLTFSVol::reject()
{
    // Escape answers the cancel button.
    pbMountHidden_Action();
}

void wNameLTFSVol::ShowModalWithin(QWidget *window)
{
    // Modality has to be set before the sheet is shown.
    attachTo(window);
    showAndWait([this] {
        // Focus is set before the hook runs, so any typing the hook does lands in the field.
        name_->setFocus();
        if (OnShown)
            OnShown(*this);
    });
    // Discard this instance: the next opening starts from the designed state.
    if (g_instance == this)
        g_instance = nullptr;
}
