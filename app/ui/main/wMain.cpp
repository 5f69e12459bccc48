/*
 * Builds the main window and keeps the user's ingest choices in Globals. Layout makes a fixed 640
 * by 440 content area, and CreateControls places the tape page, the disk page and the shared
 * controls in it at designed coordinates. The control handlers write the source type, tape type,
 * data sets, options, drive and disk paths into Globals as they change. Begin Ingest is enabled
 * only once a destination and a usable source exist. Event_Open runs at the first show: it fills
 * the source-drive popup from Globals::MyDrives and MyLibraries, then selects row 0, which runs
 * pmSourceDrive_Change to set tapedev.
 */
#include "ui/main/wMain.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "devices/Devices.h"
#include "core/MenuBar.h"
#include "core/Pictures.h"
#include "ui/main/MainControls.h"
#include "ui/main/MainSheets.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <syslog.h>

namespace {

// The check box's caption for every tape type but LTFS; rbArchiveType_Action puts it back each
// time a type is chosen, before LTFS may replace it.
const QString kEjectCaption = QStringLiteral("Eject Tape When Complete");
const QString kUnmountCaption = QStringLiteral("Unmount LTFS Volume When Complete");

// The dropped item's file icon, 64 pixels wide.
QPixmap fileIcon64(const QString &path)
{
    QFileIconProvider icons;
    QIcon icon = icons.icon(QFileInfo(path));
    // An item the provider gives no icon for shows the style's folder icon instead.
    if (icon.isNull())
        icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
    return icon.pixmap(QSize(64, 64));
}

// Sends a line to wMain::SystemLogLine when that hook is set, in place of the system log, and
// otherwise to syslog at debug priority.
void systemLog(const QString &line)
{
    if (wMain::SystemLogLine) {
        wMain::SystemLogLine(line);
        return;
    }
    // The line is an argument of "%s", not the format itself, so a path holding % signs is logged
    // as it stands.
    syslog(LOG_DEBUG, "%s", line.toUtf8().constData());
}

// The system font, at its default size or at a size in pixels, set in full
// so that a control does not take its container's font.
QFont systemFont(int pixelSize = 0)
{
    const QFont app = QApplication::font();
    // Only the family comes from the application font. The size is then set in pixels when asked
    // for, or when the application font was set in pixels, and in its points otherwise. Weight and
    // italic are reset below.
    QFont f(app.family());
    if (pixelSize > 0)
        f.setPixelSize(pixelSize);
    else if (app.pixelSize() > 0)
        f.setPixelSize(app.pixelSize());
    else
        f.setPointSizeF(app.pointSizeF());
    f.setWeight(QFont::Normal);
    f.setItalic(false);
    return f;
}

// The numeric value of a text's last character ("ntape1" -> 1).
qint64 lastDigit(const QString &text)
{
    if (text.isEmpty())
        return 0;
    // Only the last character counts: "ntape12" gives 2. A text ending in a non-digit gives 0
    // (digitValue returns -1), as does an empty one.
    const int d = text.back().digitValue();
    return d < 0 ? 0 : d;
}

}  // namespace

// wRestore is read from the host made in this same list, and C++ runs the list in the order the
// members are declared, not the order written here.
wMain::wMain() : progressHost_(Ingest::ProgressHost::Of(this)), wRestore(progressHost_->wRestore)
{
    // Layout comes first because it makes content_, which every control is placed in, and installs
    // the menu bar that AddMenuHandlers binds to.
    Layout();
    CreateControls();
    AddMenuHandlers();
}

wMain::~wMain() = default;

// ---- Window and controls -------------------------------------------------

void wMain::Layout()
{
    setObjectName(QStringLiteral("wMain"));
    // The window is deleted once closed; closeEvent also quits the application.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Marlox Dravio"));
    // Close and minimise only: no zoom, no full screen.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    MainMenuBar::InstallIn(this);
    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    // The size is fixed because every control is placed at absolute designed coordinates within
    // content_ (see place).
    content_->setFixedSize(640, 440);
    setCentralWidget(content_);
    // The window takes the size of the menu bar and the content area, and
    // keeps it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

// Sets the ® and ™ labels, children of the title label, right after the first word and after the
// whole title, as measured in the title's font. It does nothing unless the title splits into
// exactly two words; "Marlox  Dravio" with two spaces still does, since empty parts are skipped.
// It needs the title's geometry, font and text already set.
void wMain::placeTitleMarks()
{
    const QString text = Label4_->text();
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() != 2)
        return;
    const QFontMetrics title(Label4_->font());
    const QRect box = Label4_->contentsRect();
    const int flags = int(Label4_->alignment()) | Qt::TextWordWrap;
    // Where the label draws its lines: the words on one line, or each
    // centred on a line of its own when the title wraps.
    const QRect drawn = title.boundingRect(box, flags, text);
    // A drawn height under two line spacings means the title fits on one line.
    const bool oneLine = drawn.height() < 2 * title.lineSpacing();
    // Only the designed tops and heights are used: the left edge comes from the measured text and
    // the width from each mark's own text.
    const QList<QRect> marks = {QRect(313, 18, 11, 20), QRect(516, 16, 14, 20)};   // as designed, window coordinates
    QLabel *const labels[] = {Label7_, Label8_};
    for (int i = 0; i < 2; ++i) {
        int end, lineTop;
        if (oneLine) {
            // On one line, the first mark follows the first word and the second follows the whole
            // text, both measured from the drawn left edge.
            end = drawn.left() + title.horizontalAdvance(i == 0 ? words[0] : text);
            lineTop = drawn.top();
        } else {
            // When wrapped, each word is centred on line i, so it ends at its centred start plus
            // its width. For example, a word 150 wide in a box from 0 to 356 ends at (356 - 150) /
            // 2 + 150 = 253.
            const int width = title.horizontalAdvance(words[i]);
            end = box.left() + (box.width() - width) / 2 + width;
            lineTop = drawn.top() + i * title.lineSpacing();
        }
        // The designed height above the line's top stays; the mark is as
        // wide as its sign.
        const int designedLineTop = (52 - title.height()) / 2;
        // designedLineTop is where one vertically centred line starts in the designed 52-pixel
        // label, and 11 is that label's designed top. So the mark keeps its designed offset from
        // its line. With a font height of 46, the ® mark sits 18 - 11 - 3 = 4 pixels below its
        // line's top.
        const int top = lineTop + (marks[i].top() - 11 - designedLineTop);
        const int width = QFontMetrics(labels[i]->font()).horizontalAdvance(labels[i]->text()) + 2;
        labels[i]->setGeometry(end, top, width, marks[i].height());
    }
}

// Takes coordinates in content_ space, as designed, and turns them into the parent's space. A
// radio button at 257,326 on a canvas placed at 244,324 ends at 13,2 within it. The parent must
// already be placed, since its offset is read at the time of the call.
void wMain::place(QWidget *control, int left, int top, int width, int height)
{
    QWidget *parent = control->parentWidget();
    const QPoint origin = parent == content_ ? QPoint() : parent->mapTo(content_, QPoint(0, 0));
    control->setGeometry(left - origin.x(), top - origin.y(), width, height);
}

// The label is inert to mouse and keyboard and is always centred vertically, whatever horizontal
// alignment is asked for.
QLabel *wMain::label(QWidget *parent, const char *name, const QString &text, Qt::Alignment align)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QLatin1String(name));
    l->setAlignment(align | Qt::AlignVCenter);
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    return l;
}

// Builds an exclusive set of radio buttons on container, one per caption. Ids run 0, 1, … in
// caption order, and geometry[i] is given in content_ coordinates, so geometry needs at least as
// many entries as captions. Each selection passes the member's id to action.
QButtonGroup *wMain::radioSet(Canvas *container, const char *name, const QStringList &captions,
                              const QList<QRect> &geometry, void (wMain::*action)(int))
{
    auto *set = new QButtonGroup(container);
    set->setObjectName(QLatin1String(name));
    set->setExclusive(true);
    for (int i = 0; i < captions.size(); ++i) {
        auto *member = new QRadioButton(captions[i], container);
        member->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
        const QRect &r = geometry[i];
        place(member, r.x(), r.y(), r.width(), r.height());
        set->addButton(member, i);
    }
    // Member 0 is checked before the connection below exists, so its action does not run while the
    // window is built, and Globals keep what they held.
    set->button(0)->setChecked(true);
    // A member's action runs when it becomes selected, by a click or by the
    // program alike.
    connect(set, &QButtonGroup::idToggled, this, [this, action](int id, bool on) {
        // idToggled also fires for the member going off, so only the one coming on runs the
        // action, once per change.
        if (on)
            (this->*action)(id);
    });
    return set;
}

// CreateControls1 fills the tape page that CreateControls0 makes, and the tab order needs the
// controls of both, so these calls keep this order.
void wMain::CreateControls()
{
    CreateControls0();
    CreateControls1();
    setTabOrderByLayout();
}

void wMain::setTabOrderByLayout()
{
    // The keyboard goes through the controls as they are laid out, top to
    // bottom and left to right, not in the order they were made.  The
    // controls of the page not shown are passed over.
    const QList<QWidget *> order = {
        rbIngestSource(0),    rbIngestSource(1),    pmSourceDrive_,       rbArchiveType(0),   rbArchiveType(1),
        rbArchiveType(2),     rbArchiveType(3),     tfDestinationFolder_, pbSelectRestorePath_, ckSpecificContent_,
        tfContentSearch_,     ckOverwrite_,         ckEjectTape_,         rbRestoreWhich(0),  rbRestoreWhich(1),
        rbRestoreWhich(2),    pbIdentifyTape_,      pbExportHeader_,      pbStartRestore_,
    };
    // Each pair is chained in turn. A new control belongs in this list at its layout position, or
    // Tab reaches it out of turn.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void wMain::CreateControls0()
{
    pbStartRestore_ = new QPushButton(QStringLiteral("Begin Ingest"), content_);
    pbStartRestore_->setObjectName(QStringLiteral("pbStartRestore"));
    // Begin Ingest starts disabled; setBeginIngestFromField and tmCheckDisks_Action enable it. As
    // the default button, it is also pressed by Return through keyPressEvent.
    pbStartRestore_->setDefault(true);
    pbStartRestore_->setEnabled(false);
    place(pbStartRestore_, 465, 400, 155, 20);
    connect(pbStartRestore_, &QPushButton::clicked, this, [this] { pbStartRestore_Action(); });

    cvLogo_ = new Canvas(content_);
    cvLogo_->setObjectName(QStringLiteral("cvLogo"));
    cvLogo_->setBackdrop(Pictures::Get(QStringLiteral("ingest64x64")));
    place(cvLogo_, 20, 14, 64, 64);

    Label4_ = label(content_, "Label4", QStringLiteral("Marlox  Dravio"), Qt::AlignHCenter);
    QFont title(QStringLiteral("Arial Black"));
    title.setPixelSize(32);
    title.setWeight(QFont::Black);
    Label4_->setFont(title);
    // Word wrap lets the title break into two centred lines when the font in use is too wide for
    // 356 pixels; placeTitleMarks handles both layouts.
    Label4_->setWordWrap(true);
    place(Label4_, 176, 11, 356, 52);

    // The marks lie on the title but keep the system font.  Each stands
    // right after the last letter of its word, wherever the font in use
    // puts that letter.
    Label7_ = label(Label4_, "Label7", QStringLiteral("®"));
    Label7_->setFont(systemFont(18));
    Label8_ = label(Label4_, "Label8", QStringLiteral("™"));
    Label8_->setFont(systemFont());
    // This runs after the title's geometry, font and text and both marks' fonts are set, since all
    // of them are measured.
    placeTitleMarks();

    Label9_ = label(content_, "Label9", QStringLiteral("Powered by QVA™"), Qt::AlignRight);
    QFont italic = systemFont();
    italic.setItalic(true);
    Label9_->setFont(italic);
    QPalette green = Label9_->palette();
    green.setColor(QPalette::WindowText, QColor(0, 128, 0));
    Label9_->setPalette(green);
    place(Label9_, 211, 58, 321, 20);

    PagePanel1_ = new QStackedWidget(content_);
    PagePanel1_->setObjectName(QStringLiteral("PagePanel1"));
    PagePanel1_->setFrameShape(QFrame::NoFrame);
    place(PagePanel1_, 20, 126, 600, 268);
    // Three pages are made, but only page 0 (tape) and page 1 (disk) get controls here.
    // rbIngestSource_Action shows the page whose index is the chosen source's id.
    for (int i = 0; i < 3; ++i) {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("PagePanel1_page%1").arg(i));
        PagePanel1_->addWidget(page);
        page->setGeometry(0, 0, 600, 268);
    }
    PagePanel1_->setCurrentIndex(0);
    QWidget *tape = PagePanel1_->widget(0);
    QWidget *disk = PagePanel1_->widget(1);

    cvRadioGroupRestoreWhich_ = new Canvas(tape);
    cvRadioGroupRestoreWhich_->setObjectName(QStringLiteral("cvRadioGroupRestoreWhich"));
    place(cvRadioGroupRestoreWhich_, 244, 324, 325, 24);
    // The ids 0, 1 and 2 (All, First Only, Ask for Each) are stored as they stand in
    // Globals::g_RestoreAllArchives.
    rbRestoreWhich_ = radioSet(cvRadioGroupRestoreWhich_, "rbRestoreWhich",
                               {QStringLiteral("All"), QStringLiteral("First Only"), QStringLiteral("Ask for Each")},
                               {QRect(257, 326, 49, 20), QRect(332, 326, 90, 20), QRect(445, 326, 122, 20)},
                               &wMain::rbRestoreWhich_Action);
    rbRestoreWhich(0)->setToolTip(
        QStringLiteral("Ingests all archives on a tape. Will prompt for next tape if multiple tapes are involved."));
    rbRestoreWhich(1)->setToolTip(QStringLiteral("Ingests ONLY the first archive on the selected tape."));
    rbRestoreWhich(2)->setToolTip(
        QStringLiteral("Displays archive header information and asks to resstore or skip."));

    pbSelectRestorePath_ = new QToolButton(tape);
    pbSelectRestorePath_->setObjectName(QStringLiteral("pbSelectRestorePath"));
    pbSelectRestorePath_->setText(QStringLiteral("..."));
    // Strong focus lets Tab stop on the tool button, which setTabOrderByLayout lists.
    pbSelectRestorePath_->setFocusPolicy(Qt::StrongFocus);
    place(pbSelectRestorePath_, 579, 202, 22, 24);
    connect(pbSelectRestorePath_, &QToolButton::clicked, this, [this] { pbSelectRestorePath_Action(); });

    // The caption switches between eject and unmount with the tape type; the checked state goes to
    // Globals::g_EjectStandalone.
    ckEjectTape_ = new QCheckBox(kEjectCaption, tape);
    ckEjectTape_->setObjectName(QStringLiteral("ckEjectTape"));
    place(ckEjectTape_, 244, 294, 317, 20);
    connect(ckEjectTape_, &QCheckBox::toggled, this, [this] { ckEjectTape_Action(); });

    Label3_ = label(tape, "Label3", QStringLiteral("Ingest Which Data Sets"), Qt::AlignRight);
    place(Label3_, 35, 326, 197, 20);

    ckOverwrite_ = new QCheckBox(QStringLiteral("Overwrite existing files"), tape);
    ckOverwrite_->setObjectName(QStringLiteral("ckOverwrite"));
    place(ckOverwrite_, 244, 269, 174, 20);
    connect(ckOverwrite_, &QCheckBox::toggled, this, [this] { ckOverwrite_Action(); });

    tfContentSearch_ = new QLineEdit(tape);
    tfContentSearch_->setObjectName(QStringLiteral("tfContentSearch"));
    // The search text stays disabled until "Ingest specific content" is checked.
    tfContentSearch_->setEnabled(false);
    place(tfContentSearch_, 244, 235, 357, 22);

    ckSpecificContent_ = new QCheckBox(QStringLiteral("Ingest specific content"), tape);
    ckSpecificContent_->setObjectName(QStringLiteral("ckSpecificContent"));
    place(ckSpecificContent_, 69, 236, 163, 20);
    connect(ckSpecificContent_, &QCheckBox::toggled, this, [this] { ckSpecificContent_Action(); });

    tfDestinationFolder_ = new DropField(tape);
    tfDestinationFolder_->setObjectName(QStringLiteral("tfDestinationFolder"));
    tfDestinationFolder_->setToolTip(
        QStringLiteral("Drag and drop the folder that you wish the tape's contents to be Ingested into here."));
    tfDestinationFolder_->setPlaceholderText(QStringLiteral("Drag and Drop Ingest Destination Folder Here"));
    place(tfDestinationFolder_, 244, 203, 329, 22);
    // FolderDropTarget takes only dragged folders before it asks Enter. Enter always agrees and
    // only sets the grabbing cursor, and Exit and Drop put the arrow back.
    tfDestinationFolder_->Handlers.Enter = [this](const QMimeData *obj, Qt::DropAction action) {
        return tfDestinationFolder_DragEnter(obj, action);
    };
    tfDestinationFolder_->Handlers.Exit = [this] { tfDestinationFolder_DragExit(); };
    tfDestinationFolder_->Handlers.Drop = [this](const QMimeData *obj, Qt::DropAction action) {
        tfDestinationFolder_DropObject(obj, action);
    };
    connect(tfDestinationFolder_, &QLineEdit::textChanged, this, [this] { tfDestinationFolder_TextChange(); });
    // FolderDropTarget's constructor switches drops off; this call switches them on for the field.
    tfDestinationFolder_Open();

    Label2_ = label(tape, "Label2", QStringLiteral("Ingest Destination Folder"), Qt::AlignRight);
    place(Label2_, 35, 204, 197, 20);

    Label1_ = label(tape, "Label1", QStringLiteral("Import from tape drive:"), Qt::AlignRight);
    place(Label1_, 35, 136, 197, 20);

    pmSourceDrive_ = new QComboBox(tape);
    pmSourceDrive_->setObjectName(QStringLiteral("pmSourceDrive"));
    place(pmSourceDrive_, 244, 135, 357, 20);
    // Every index change runs pmSourceDrive_Change, including Event_Open's selection of row 0 once
    // its signal blocker has gone.
    connect(pmSourceDrive_, &QComboBox::currentIndexChanged, this, [this] { pmSourceDrive_Change(); });

    pbIdentifyTape_ = new QPushButton(QStringLiteral("Identify Tape"), tape);
    pbIdentifyTape_->setObjectName(QStringLiteral("pbIdentifyTape"));
    place(pbIdentifyTape_, 465, 360, 155, 20);
    connect(pbIdentifyTape_, &QPushButton::clicked, this, [this] { pbIdentifyTape_Action(); });

    Label11_ = label(disk, "Label11", QStringLiteral("Disk to Disk Ingest"));
    Label11_->setFont(systemFont(18));
    place(Label11_, 20, 126, 411, 29);

    iwSource_ = new ImageWell(disk);
    iwSource_->setObjectName(QStringLiteral("iwSource"));
    place(iwSource_, 36, 186, 80, 80);
    // Only Drop is set: with no Enter handler, every dragged folder is accepted, and the well
    // frames itself while one is over it.
    iwSource_->Handlers.Drop = [this](const QMimeData *obj, Qt::DropAction action) {
        iwSource_DropObject(obj, action);
    };
    iwSource_Open();

    iwDest_ = new ImageWell(disk);
    iwDest_->setObjectName(QStringLiteral("iwDest"));
    place(iwDest_, 36, 304, 80, 80);
    iwDest_->Handlers.Drop = [this](const QMimeData *obj, Qt::DropAction action) {
        iwDest_DropObject(obj, action);
    };
    iwDest_Open();

    Label12_ = label(disk, "Label12", QStringLiteral("Source"));
    place(Label12_, 20, 158, 354, 20);

    Label13_ = label(disk, "Label13", QStringLiteral("Destination"));
    place(Label13_, 20, 275, 374, 20);

    lDiskSource_ = label(disk, "lDiskSource", QStringLiteral("Drag and drop your source drive or folder"));
    place(lDiskSource_, 123, 214, 457, 20);

    lDiskDestination_ =
        label(disk, "lDiskDestination", QStringLiteral("Drag and drop your destination drive or folder"));
    place(lDiskDestination_, 123, 330, 457, 20);
}

void wMain::CreateControls1()
{
    QWidget *tape = PagePanel1_->widget(0);

    Label6_ = label(tape, "Label6", QStringLiteral("Tape Type"), Qt::AlignRight);
    place(Label6_, 35, 170, 197, 20);

    cvRadioGroupArchiveType_ = new Canvas(tape);
    cvRadioGroupArchiveType_->setObjectName(QStringLiteral("cvRadioGroupArchiveType"));
    place(cvRadioGroupArchiveType_, 244, 168, 325, 24);
    // The ids 0 to 3 (QVA, TAR, LTFS, Unknown) are stored in Globals::g_ArchiveType by
    // rbArchiveType_Action.
    rbArchiveType_ = radioSet(
        cvRadioGroupArchiveType_, "rbArchiveType",
        {QStringLiteral("QVA"), QStringLiteral("TAR"), QStringLiteral("LTFS"), QStringLiteral("Unknown")},
        {QRect(257, 170, 67, 20), QRect(332, 170, 67, 20), QRect(406, 170, 67, 20), QRect(477, 170, 84, 20)},
        &wMain::rbArchiveType_Action);
    rbArchiveType(3)->setToolTip(QStringLiteral("Choose this and Marlox Dravio will attempt to determine the type "
                                                "of tape. Works for QVA, LTFS, and many tar types."));

    Label10_ = label(content_, "Label10", QStringLiteral("Source Type:"));
    place(Label10_, 197, 92, 86, 20);

    cvRadioGroupArchiveType1_ = new Canvas(content_);
    cvRadioGroupArchiveType1_->setObjectName(QStringLiteral("cvRadioGroupArchiveType1"));
    place(cvRadioGroupArchiveType1_, 293, 91, 287, 24);
    // This set lies on content_, not on a page, so it shows on both pages. Its ids 0 (Tape) and 1
    // (Disk/Camera Card) are both the page index and the value of Globals::g_IngestSource.
    rbIngestSource_ =
        radioSet(cvRadioGroupArchiveType1_, "rbIngestSource", {QStringLiteral("Tape"), QStringLiteral("Disk/Camera Card")},
                 {QRect(306, 93, 67, 20), QRect(381, 93, 196, 20)}, &wMain::rbIngestSource_Action);

    Separator1_ = new QFrame(content_);
    Separator1_->setObjectName(QStringLiteral("Separator1"));
    Separator1_->setFrameShape(QFrame::HLine);
    Separator1_->setFrameShadow(QFrame::Sunken);
    place(Separator1_, 20, 118, 600, 6);

    tmCheckDisks_ = new QTimer(this);
    tmCheckDisks_->setObjectName(QStringLiteral("tmCheckDisks"));
    // A single-shot 50 ms timer. Each well drop restarts it, so Begin Ingest is rechecked once,
    // shortly after the last drop.
    tmCheckDisks_->setInterval(50);
    tmCheckDisks_->setSingleShot(true);
    connect(tmCheckDisks_, &QTimer::timeout, this, [this] { tmCheckDisks_Action(); });

    pbExportHeader_ = new QPushButton(QStringLiteral("Export Tape Header"), content_);
    pbExportHeader_->setObjectName(QStringLiteral("pbExportHeader"));
    QFont arial(QStringLiteral("Arial"));
    arial.setPixelSize(12);
    // Export Tape Header lies on content_; rbIngestSource_Action hides it on the disk page.
    pbExportHeader_->setFont(arial);
    place(pbExportHeader_, 20, 400, 165, 20);
    connect(pbExportHeader_, &QPushButton::clicked, this, [this] { pbExportHeader_Action(); });
}

QRadioButton *wMain::rbRestoreWhich(int index) const
{
    // An id not in the set gives nullptr, since button() finds no member.
    return qobject_cast<QRadioButton *>(rbRestoreWhich_->button(index));
}

QRadioButton *wMain::rbArchiveType(int index) const
{
    return qobject_cast<QRadioButton *>(rbArchiveType_->button(index));
}

QRadioButton *wMain::rbIngestSource(int index) const
{
    return qobject_cast<QRadioButton *>(rbIngestSource_->button(index));
}

// Begin Ingest, the launches, the hand-back of the progress window, Identify
// Tape and Export Tape Header: wMainLaunch.cpp.

// ---- Choices: source type, tape type, data sets, options -----------------

void wMain::rbIngestSource_Action(int index)
{
    // The same index chooses the page and the stored source, so the radio ids and the page order
    // must match.
    PagePanel1_->setCurrentIndex(index);
    Globals::g_IngestSource = index;
    // Export Tape Header is hidden on the disk page only.
    pbExportHeader_->setVisible(PagePanel1_->currentIndex() != 1);
    // Back on the tape page with a library that has no drive: nothing to
    // ingest from.
    if (index == 0 && !sourceUsable_)
        pbStartRestore_->setEnabled(false);
}

void wMain::rbArchiveType_Action(int index)
{
    // Every choice first restores the defaults (data-set choices enabled, eject caption), so that
    // leaving LTFS undoes what it changed.
    Globals::g_ArchiveType = index;
    for (int i = 0; i < 3; ++i)
        rbRestoreWhich(i)->setEnabled(true);
    ckEjectTape_->setText(kEjectCaption);
    switch (index) {
    case 1:
        // TAR opens its settings sheet each time it is chosen and returns once the sheet closes;
        // the hook shows nothing while it is unset.
        MainSheets::TARSettings(this);
        break;
    case 2:
        // With LTFS the box means unmount and is checked; when it was unchecked, toggled runs
        // ckEjectTape_Action to set g_EjectStandalone. The data-set choice does not apply, so it
        // is disabled. Leaving LTFS keeps the box checked.
        ckEjectTape_->setText(kUnmountCaption);
        ckEjectTape_->setChecked(true);
        for (int i = 0; i < 3; ++i)
            rbRestoreWhich(i)->setEnabled(false);
        break;
    default:
        break;
    }
}

void wMain::rbRestoreWhich_Action(int index) { Globals::g_RestoreAllArchives = index; }

void wMain::ckEjectTape_Action() { Globals::g_EjectStandalone = ckEjectTape_->isChecked(); }

void wMain::ckOverwrite_Action() { Globals::g_Overwrite = ckOverwrite_->isChecked(); }

void wMain::ckSpecificContent_Action()
{
    // The search field is usable only while the box is checked, and the same state is stored in
    // g_RestoreSelected.
    tfContentSearch_->setEnabled(ckSpecificContent_->isChecked());
    Globals::g_RestoreSelected = ckSpecificContent_->isChecked();
}

// ---- Destination folder and the disk page --------------------------------

void wMain::pbSelectRestorePath_Action()
{
    const QString chosen = Dialogs::ChooseFolder(QStringLiteral("Select the ingest destination folder path"), QString(), this);
    // A cancelled chooser returns an empty text and leaves the field as it was.
    if (chosen.isEmpty())
        return;
    // Backslashes are removed from the chosen path. The field's textChanged then rechecks Begin
    // Ingest.
    tfDestinationFolder_->setText(QString(chosen).remove(QLatin1Char('\\')));
}

void wMain::tfDestinationFolder_Open() { tfDestinationFolder_->setAcceptDrops(true); }

bool wMain::tfDestinationFolder_DragEnter(const QMimeData *, Qt::DropAction)
{
    // Always accepts, since FolderDropTarget has already checked that a folder is dragged.
    App::SetMouseCursor(QCursor(Qt::ClosedHandCursor));
    return true;
}

void wMain::tfDestinationFolder_DragExit() { App::SetMouseCursor(QCursor(Qt::ArrowCursor)); }

// A dropped folder is the folder meant, its path whole: every command
// quotes it or is given it apart.  A path that text cannot carry is refused
// with its reason (refusedDrop): taking it changed would mean another folder.
bool wMain::refusedDrop(const QMimeData *obj)
{
    // An empty reason means the path's text gives back the dropped item's own bytes.
    const QString why = MainDrag::NotCarried(obj);
    if (why.isEmpty())
        return false;
    Debug::Print(QStringLiteral("wMain: drop refused: ") + why);
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Unable to use the folder");
    dlg.Explanation = why;
    dlg.icon = Dialogs::Icon::Stop;
    Dialogs::Show(dlg, this);
    return true;
}

void wMain::tfDestinationFolder_DropObject(const QMimeData *obj, Qt::DropAction)
{
    // The cursor is reset first, because a drop does not run the Exit handler.
    App::SetMouseCursor(QCursor(Qt::ArrowCursor));
    if (refusedDrop(obj))
        return;
    // A refused drop, or one with no local path, leaves the field's text unchanged.
    const QString path = MainDrag::FirstPath(obj);
    if (!path.isEmpty())
        tfDestinationFolder_->setText(path);
}

void wMain::setBeginIngestFromField()
{
    // Only checks that the text is non-empty and the source usable; the text is not checked to
    // name an existing folder.
    pbStartRestore_->setEnabled(!tfDestinationFolder_->text().isEmpty() && sourceUsable_);
}

void wMain::tfDestinationFolder_TextChange() { setBeginIngestFromField(); }

void wMain::iwSource_Open() { iwSource_->setAcceptDrops(true); }

void wMain::iwDest_Open() { iwDest_->setAcceptDrops(true); }

void wMain::iwSource_DropObject(const QMimeData *obj, Qt::DropAction)
{
    const QString raw = MainDrag::FirstPath(obj);
    // raw is tested first, so an item with no local path is ignored silently, without the refusal
    // dialog.
    if (raw.isEmpty() || refusedDrop(obj))
        return;
    QString path = raw;
    // A camera card holds a DCIM folder; only that folder is copied.  A plain
    // file of that name does not make a camera card.
    if (QFileInfo(QDir(raw).filePath(QStringLiteral("DCIM"))).isDir()) {
        // The stored source gains the DCIM folder and a trailing slash: /Volumes/CARD becomes
        // /Volumes/CARD/DCIM/. The label and icon keep the dropped path itself.
        path += QStringLiteral("/DCIM/");
        Label12_->setText(QStringLiteral("Source: CAMERA CARD"));
    } else {
        Label12_->setText(QStringLiteral("Source: Normal Data"));
    }
    systemLog(QStringLiteral("strPath = ") + path);
    Globals::DiskSource = path;
    lDiskSource_->setText(raw);
    iwSource_->setPixmap(fileIcon64(raw));
    // Begin Ingest is rechecked through the timer rather than at once.
    tmCheckDisks_->start();
}

void wMain::iwDest_DropObject(const QMimeData *obj, Qt::DropAction)
{
    const QString raw = MainDrag::FirstPath(obj);
    if (raw.isEmpty() || refusedDrop(obj))
        return;
    Globals::DiskDestination = raw;
    lDiskDestination_->setText(Globals::DiskDestination);
    iwDest_->setPixmap(fileIcon64(raw));
    tmCheckDisks_->start();
}

void wMain::tmCheckDisks_Action()
{
    // Checks only that both disk paths are set, not that they still exist; the tape page's
    // sourceUsable_ plays no part.
    pbStartRestore_->setEnabled(!Globals::DiskDestination.isEmpty() && !Globals::DiskSource.isEmpty());
}

// ---- Opening, the source list, closing -----------------------------------

void wMain::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Event_Open runs at the first show only; later shows, such as after un-minimising, skip it.
    if (!opened_) {
        opened_ = true;
        Event_Open();
    }
}

void wMain::Event_Open()
{
    Globals::Center(this);
    // Until the first progress window takes over, the tape routines' sheets
    // open within this window.
    if (!Globals::TopWindow)
        Globals::TopWindow = this;
    setAcceptDrops(true);

    if (Globals::MyDrives.isEmpty()) {
        // No tape drive: only the disk route is open.
        rbIngestSource(1)->setChecked(true);
        // The line above checked Disk, which ran rbIngestSource_Action(1) and showed the disk
        // page. Tape is then greyed out, the popup stays empty, and the LTFS test below is
        // skipped.
        rbIngestSource(0)->setEnabled(false);
        return;
    }

    {
        // Filling the popup selects nothing yet.
        const QSignalBlocker quiet(pmSourceDrive_);
        // Library rows show each library's Device. pmSourceDrive_Change tells rows apart only by
        // "ntape" or "changer" in their text.
        auto addLibraries = [this] {
            for (const Libraries &lib : Globals::MyLibraries)
                pmSourceDrive_->addItem(lib.Device + QStringLiteral(": ") + lib.Vendor + QLatin1Char(' ')
                                        + lib.Model.trimmed() + QStringLiteral(" Library"));
        };
        // With one library and one drive, only the library is listed. Otherwise every drive is
        // listed, followed by each library when there are any.
        if (Globals::LibCount == 1 && Globals::MyDrives.size() == 1) {
            addLibraries();
        } else {
            for (const Drives &d : Globals::MyDrives)
                pmSourceDrive_->addItem(d.Device + QStringLiteral(": ") + d.Vendor + QLatin1Char(' ')
                                        + d.Model.trimmed() + QStringLiteral(" Tape"));
            if (Globals::LibCount != 0)
                addLibraries();
        }
        // Adding the first item already made row 0 current. Resetting to -1 while blocked makes
        // the later selection of row 0 a real change that emits the signal.
        pmSourceDrive_->setCurrentIndex(-1);
    }

    // Without LTFS support, the LTFS tape type cannot be chosen.
    if (!Globals::TestForLTFS())
        rbArchiveType(2)->setEnabled(false);

    // Selecting row 0 makes it the source.
    pmSourceDrive_->setCurrentIndex(0);
    pmSourceDrive_->update();
}

void wMain::pmSourceDrive_Change()
{
    const QString row = pmSourceDrive_->currentText();
    // wasUsable lets the end of the method see that a library row without a drive has been left.
    const bool wasUsable = sourceUsable_;
    // Any row counts as usable until the library check below finds no drive.
    sourceUsable_ = true;
    if (row.contains(QLatin1String("ntape"), Qt::CaseInsensitive)) {
        // A row built as Device + ": " + … gives back Device, provided Device holds no colon.
        Globals::tapedev = row.left(row.indexOf(QLatin1Char(':')));
        Globals::useLibrary = false;
        // For a drive row, TapeDevNum is the row's position in the popup; for a library row, it is
        // the drive name's last digit.
        Globals::TapeDevNum = pmSourceDrive_->currentIndex();
        pbIdentifyTape_->setEnabled(true);
        ckEjectTape_->setEnabled(true);
    } else if (row.contains(QLatin1String("changer"), Qt::CaseInsensitive)) {
        Globals::useLibrary = true;
        Debug::Print(QStringLiteral("wMain.pmSourceDrive.Change: MyLibraries.ubound = %1, MyDrives.ubound = %2")
                         .arg(Globals::MyLibraries.size() - 1)
                         .arg(Globals::MyDrives.size() - 1));
        // Identify Tape and the eject option do not apply to a library row.
        pbIdentifyTape_->setEnabled(false);
        ckEjectTape_->setEnabled(false);
        // Only the first library and its first drive are checked and used, whichever library row
        // is chosen.
        if (Globals::MyLibraries.isEmpty() || Globals::MyLibraries[0].Drives.isEmpty()) {
            // A library without an assigned drive cannot be ingested from.
            Globals::useLibrary = false;
            sourceUsable_ = false;
            pbStartRestore_->setEnabled(false);
            Dialogs::MessageDialog dlg;
            dlg.Message = QStringLiteral("No Library Drive");
            dlg.Explanation = QStringLiteral(
                "No tape drive of this system is assigned to the tape library, so the library cannot be used "
                "for an ingest.  Choose a tape drive, or restart Marlox Dravio and run the hardware scan.");
            dlg.icon = Dialogs::Icon::Caution;
            Dialogs::Show(dlg, this);
        } else {
            const QString drive = Globals::MyLibraries[0].Drives[0].Device;
            // A drive named ntape2 gives TapeDevNum 2; a name not ending in a digit gives 0.
            Globals::TapeDevNum = lastDigit(drive);
            Globals::tapedev = drive;
        }
    }
    // Leaving a library row without a drive: Begin Ingest follows the
    // destination field again.
    if (!wasUsable && sourceUsable_ && PagePanel1_->currentIndex() == 0)
        setBeginIngestFromField();
    pmSourceDrive_->update();
}

void wMain::closeEvent(QCloseEvent *e)
{
    // Closing the window ends the whole application through Event_Close.
    e->accept();
    Event_Close();
}

void wMain::Event_Close() { QCoreApplication::quit(); }

void wMain::keyPressEvent(QKeyEvent *e)
{
    // Return and Enter press the default button, Begin Ingest, while it is
    // enabled.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // Begin Ingest is clicked only while it is enabled and visible.
        if (pbStartRestore_->isEnabled() && pbStartRestore_->isVisible())
            pbStartRestore_->click();
        // The key is consumed even when Begin Ingest is disabled, so the base class never sees it.
        e->accept();
        return;
    }
    QMainWindow::keyPressEvent(e);
}

// ---- Menus ---------------------------------------------------------------

QMenu *wMain::mbHelp() const { return MainMenuBar::Instance()->Menu(QStringLiteral("mbHelp")); }
// Each accessor looks its item up by name in the shared menu bar at every call; nothing is kept
// here.
QAction *wMain::HelpEnableDebug() const { return MainMenuBar::Instance()->Item(QStringLiteral("HelpEnableDebug")); }
QMenu *wMain::EditMenu() const { return MainMenuBar::Instance()->Menu(QStringLiteral("EditMenu")); }
QAction *wMain::EditSelectAll() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditSelectAll")); }
QAction *wMain::EditSeparator2() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditSeparator2")); }
QAction *wMain::EditClear() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditClear")); }
QAction *wMain::EditPaste() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditPaste")); }
QAction *wMain::EditCopy() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditCopy")); }
QAction *wMain::EditCut() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditCut")); }
QAction *wMain::EditSeparator1() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditSeparator1")); }
QAction *wMain::EditUndo() const { return MainMenuBar::Instance()->Item(QStringLiteral("EditUndo")); }
QMenu *wMain::FileMenu() const { return MainMenuBar::Instance()->Menu(QStringLiteral("FileMenu")); }
QAction *wMain::FileQuit() const { return MainMenuBar::Instance()->Item(QStringLiteral("FileQuit")); }
QAction *wMain::About() const { return MainMenuBar::Instance()->Item(QStringLiteral("About")); }
QAction *wMain::NewTask() const { return MainMenuBar::Instance()->Item(QStringLiteral("NewTask")); }

void wMain::AddMenuHandlers()
{
    // Only About and Enable Debug get handlers here. Each handler returns true to Bind.
    MainMenuBar::Bind(this, QStringLiteral("About"), [this] { return About_Action(); });
    MainMenuBar::Bind(this, QStringLiteral("HelpEnableDebug"), [this] { return HelpEnableDebug_Action(); });
}

bool wMain::About_Action()
{
    // Goes through the MainSheets::About hook, which by default shows the About box modally.
    MainSheets::About(this);
    return true;
}

bool wMain::HelpEnableDebug_Action()
{
    // Debug output is switched on before the debug window shows; this handler only ever turns it
    // on.
    Debug::SetDebugEnabled(true);
    Debug::Show();
    return true;
}
