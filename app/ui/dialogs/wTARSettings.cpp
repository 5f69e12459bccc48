/*
 * Builds the TAR settings sheet as a single instance, created on first use, and keeps its
 * blocksize field and OK button in step. Choosing a preset in the combo box puts its record count
 * in the field and disables the field; choosing Custom, the last item, empties the field and
 * enables it. Every text change re-checks the field with IsBlockingFactor: OK is enabled only for
 * a value from 1 to kMaxBlockingFactor, and digits over that limit show a range note. OK writes
 * the field, the fixed-mode box and the fixed-size index to Globals and closes the sheet;
 * ShowModal then drops the instance so the next Get builds a fresh one.
 */
#include "ui/dialogs/wTARSettings.h"

#include "core/Globals.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// QPointer clears itself when the sheet is deleted, so Get and Exists treat a deleted sheet as
// absent.
QPointer<wTARSettings> g_instance;

// The blocking factors offered, and the number each one puts in the field.
struct Factor {
    const char *item;
    const char *field;
};
// Entry i is combo item i; the Custom item follows the last entry, so its index equals the table's
// size.
const Factor kFactors[] = {
    {"-b 4096 (2M)", "4096"},
    {"-b 2048 (1M)", "2048"},
    {"-b 1024 (512K)", "1024"},
    {"-b 512 (256K)", "512"},
    {"-b 300 (150K - Archive Default)", "300"},
    {"-b 256 (128K)", "256"},
    {"-b 128 (64K)", "128"},
    {"-b 64 (32K)", "64"},
    {"-b 32 (16K)", "32"},
    {"-b 20 (10K Unix TAR default)", "20"},
};

// Makes a right-aligned caption that stands to the left of its control at a fixed geometry.
QLabel *caption(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

}  // namespace

wTARSettings *wTARSettings::Get()
{
    if (!g_instance)
        g_instance = new wTARSettings();
    return g_instance;
}

bool wTARSettings::Exists() { return !g_instance.isNull(); }

bool wTARSettings::IsBlockingFactor(const QString &text)
{
    if (text.isEmpty())
        return false;
    // Digits are added one at a time, and the loop returns as soon as the running value passes the
    // limit, so a long string cannot overflow: "8193" fails at its fourth digit.
    qint64 records = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        records = records * 10 + (c.unicode() - '0');
        if (records > kMaxBlockingFactor)
            return false;
    }
    // Leading zeros are accepted: "0012" gives 12 and passes, but "0000" ends at 0 and fails.
    return records >= 1;
}

namespace {
const QString kDigitsOnly = QStringLiteral("The blocksize takes digits only: a whole number of 512-byte records.");
const QString kOutOfRange = QStringLiteral("The TAR program takes 1 to %1 records (4M) in a block.");
}  // namespace

wTARSettings::wTARSettings()
{
    setObjectName(QStringLiteral("wTARSettings"));
    setFixedSize(600, 194);
    setSizeGripEnabled(false);

    label1_ = new QLabel("TAR Blocksize Setting", this);
    label1_->setObjectName(QStringLiteral("Label1"));
    QFont heading;
    heading.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")});
    heading.setPixelSize(20);
    heading.setBold(true);
    label1_->setFont(heading);
    label1_->setGeometry(20, 12, 560, 34);

    blocksize_ = new QComboBox(this);
    blocksize_->setObjectName(QStringLiteral("pmTARBlocksize"));
    for (const Factor &f : kFactors)
        blocksize_->addItem(QString::fromLatin1(f.item));
    blocksize_->addItem(QStringLiteral("Custom"));
    blocksize_->setCurrentIndex(0);
    blocksize_->setGeometry(360, 54, 220, 26);

    label2_ = caption(this, "Label2", "Select TAR format blocksize (-b argument)", QRect(20, 55, 330, 24));

    // Starts as "4096", the value of item 0. It is disabled because item 0 is not Custom.
    custom_ = new QLineEdit(QStringLiteral("4096"), this);
    custom_->setObjectName(QStringLiteral("tfCustomBlockSize"));
    custom_->setEnabled(false);
    // Keys and pastes that are not ASCII digits are rejected, which emits inputRejected and so
    // calls refuse(). An empty field is still allowed, and fieldEdited keeps OK disabled for it.
    custom_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), custom_));
    custom_->setGeometry(360, 89, 100, 24);

    label3_ = caption(this, "Label3", "If Custom, enter tar blocksize", QRect(20, 89, 330, 24));

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("pbCloseTARSettings"));
    ok_->setDefault(true);
    ok_->setAutoDefault(true);
    ok_->setGeometry(500, 156, 80, 28);

    fixed_ = new QComboBox(this);
    fixed_->setObjectName(QStringLiteral("pmFixedBlockSize"));
    fixed_->addItems({QStringLiteral("512"), QStringLiteral("1024"), QStringLiteral("2048")});
    fixed_->setCurrentIndex(0);
    fixed_->setEnabled(false);
    fixed_->setGeometry(360, 122, 100, 26);

    fixedMode_ = new QCheckBox(QStringLiteral("Drive used Fixed Block Mode:"), this);
    fixedMode_->setObjectName(QStringLiteral("cbFixedBlockMode"));
    // The caption stands on the left of the box, like the captions above.
    fixedMode_->setLayoutDirection(Qt::RightToLeft);
    fixedMode_->setToolTip(QStringLiteral("There is no way to detect this setting.  It usually applies to DLT, SAIT, "
                                          "AIT2/3, and Exabyte 8MM drives. It usually does NOT apply to LTO or "
                                          "DDS/DAT drives.\n"));
    fixedMode_->setGeometry(20, 123, 336, 24);

    refused_ = new QLabel(this);
    refused_->setObjectName(QStringLiteral("lRefused"));
    refused_->setText(kDigitsOnly);
    refused_->setGeometry(20, 158, 470, 24);
    QPalette warn = refused_->palette();
    warn.setColor(QPalette::WindowText, QColor(200, 30, 30));
    refused_->setPalette(warn);
    refused_->hide();

    // Tab order follows creation order.
    setTabOrder(blocksize_, custom_);
    setTabOrder(custom_, ok_);
    setTabOrder(ok_, fixed_);
    setTabOrder(fixed_, fixedMode_);

    connect(blocksize_, &QComboBox::currentIndexChanged, this, [this] { pmTARBlocksize_Change(); });
    connect(fixedMode_, &QCheckBox::clicked, this, [this] { cbFixedBlockMode_Action(); });
    connect(ok_, &QPushButton::clicked, this, [this] { pbCloseTARSettings_Action(); });
    // textChanged also fires when pmTARBlocksize_Change sets a preset's text, so OK's state
    // follows presets as well as typing.
    connect(custom_, &QLineEdit::textChanged, this, [this] { fieldEdited(); });
    connect(custom_, &QLineEdit::inputRejected, this, [this] { refuse(); });
}

void wTARSettings::pmTARBlocksize_Change()
{
    const int index = blocksize_->currentIndex();
    // Emptying the field for Custom disables OK through fieldEdited until a valid factor is typed.
    if (index == blocksize_->count() - 1) {
        custom_->setEnabled(true);
        custom_->setText(QString());
        custom_->setFocus();
        return;
    }
    custom_->setEnabled(false);
    // Guards against index -1, which the combo box reports when it has no current item.
    if (index >= 0 && index < int(std::size(kFactors)))
        custom_->setText(QString::fromLatin1(kFactors[index].field));
    // Clears a note left by an earlier refusal once a preset has replaced the text.
    refused_->hide();
}

void wTARSettings::fieldEdited()
{
    const QString text = custom_->text();
    const bool factor = IsBlockingFactor(text);
    ok_->setEnabled(factor);
    // Digits past the TAR program's range: said at once, not found out at
    // the launch.
    bool digits = !text.isEmpty();
    for (const QChar c : text)
        digits = digits && c.isDigit() && c.unicode() < 128;
    // The note needs digits with at least one non-zero digit. "9000" is all digits but over 8192,
    // so the range note shows. "0" or "000" is not a factor either, but shows no note: OK simply
    // stays disabled.
    if (!factor && digits && text.contains(QRegularExpression(QStringLiteral("[1-9]")))) {
        refused_->setText(kOutOfRange.arg(kMaxBlockingFactor));
        refused_->show();
    } else {
        // An accepted key clears the note.
        refused_->hide();
        // Puts back the digits-only wording, so a hidden note never keeps the range text.
        refused_->setText(kDigitsOnly);
    }
}

void wTARSettings::refuse()
{
    refused_->setText(kDigitsOnly);
    refused_->show();
    QApplication::beep();
}

// Called on clicked, after the box has toggled, so isChecked gives the new state.
void wTARSettings::cbFixedBlockMode_Action() { fixed_->setEnabled(fixedMode_->isChecked()); }

void wTARSettings::pbCloseTARSettings_Action()
{
    // The button is disabled while the field holds no blocking factor; a
    // press that still gets here (a click queued before the text changed)
    // stores nothing.
    if (!IsBlockingFactor(custom_->text())) {
        refuse();
        return;
    }
    // The factor is stored as the field's text. FixedBlockSize stores the combo index (0, 1 or 2
    // for 512, 1024 or 2048), not a byte count.
    Globals::tarBlockSize = custom_->text();
    Globals::g_FixedBlockSize = fixedMode_->isChecked();
    Globals::FixedBlockSize = fixed_->currentIndex();
    finish();
}

void wTARSettings::ShowModal(QWidget *parent)
{
    // Without a parent the sheet attaches to whatever window is active at this moment.
    attachTo(parent ? parent : QApplication::activeWindow());
    // The hook runs with the sheet shown; after the wait returns, the instance is dropped so Get
    // builds a new one.
    showAndWait([this] {
        if (OnShown)
            OnShown(*this);
    });
    // The next opening starts from the designed state.
    if (g_instance == this)
        g_instance = nullptr;
}
