/*
 * Shows the header of the tape in Globals::tapedev in a sheet with a status line and five value
 * rows. Event_Open runs when the sheet opens: it rewinds the tape, reads the first block with the
 * tape tool, and takes one of three paths by what the block holds. For LTFS, GetVolumeDetails
 * reads the volume labels and index into Globals and showLtfs renames the rows; for TAR only the
 * status changes; anything else is piped to the QVA program and parsed by parseListing. Commands
 * run in a local ZNShell through runAndWait, which yields between polls so the status text can
 * paint. While the tape is read, Globals::TopWindow points at this sheet, and it is set back to
 * the parent window afterwards.
 */
#include "ui/dialogs/wViewHeader.h"

#include "core/App.h"
#include "core/Debug.h"
#include "core/Dialogs.h"
#include "core/Globals.h"
#include "core/Pictures.h"
#include "core/Platform.h"
#include "core/PushButtonZN.h"
#include "core/Shell.h"
#include "core/Standby.h"
#include "core/CommandWait.h"
#include "core/EasyPrefs.h"
#include "devices/DeviceShell.h"
#include "tape/TapeControl.h"
#include "ui/dialogs/Appearance.h"
#include "ui/dialogs/WholeText.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>

namespace {

// QPointer clears itself when the sheet is deleted, which Get and Exists rely on.
QPointer<wViewHeader> g_instance;

// The status line is blue, or green in dark appearance; the value rows use the darker green.
const QColor kStatusBlue(0, 64, 128);
const QColor kStatusGreen(0, 201, 0);
const QColor kValueGreen(64, 128, 0);

void setTextColour(QLabel *label, const QColor &colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

// Runs one command in the sheet's asynchronous shell and waits for it,
// yielding between polls.  False when it did not end within its bound (it
// has then been ended).
bool runAndWait(ZNShell &sh, const QString &command, int yieldMs, CommandWait::Yield how)
{
    // Empties what is left over from an earlier command, so that after the wait the shell holds
    // only this command's output.
    sh.ReadAll();
    sh.Execute(command);
    return CommandWait::Await(sh, yieldMs, how);
}

// The tape tool's command line for device, sub-command words following.
QString reelcmd(const QString &device, const QString &words)
{
    // The line goes through a shell, so both the tool path and the device are quoted. For words
    // "fsf 1" it gives the quoted tool, -f, the quoted device, then fsf 1.
    return Platform::ShellQuote(Globals::reelcmdbin) + " -f " + Platform::ShellQuote(device) + " " + words;
}

// The value between the first and the second colon of a listing line,
// without its leading white space.
QString betweenColons(const QString &line)
{
    // "label: Tape 7" gives "Tape 7". A value that itself holds a colon is cut at that colon.
    const QString value = Devices::Field(line, ":", 2);
    qsizetype i = 0;
    while (i < value.size() && value[i].isSpace())
        ++i;
    return value.mid(i);
}

QString withoutLeadingSpace(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    return text.mid(i);
}

// The text after the first ">" of a line up to the next "<" or ">".
QString elementText(const QString &line)
{
    // "<volumeuuid>abc-1</volumeuuid>" gives "abc-1", stopping at whichever of '<' or '>' comes
    // first; a line without '>' gives an empty string.
    const qsizetype open = line.indexOf('>');
    if (open < 0)
        return QString();
    const QString rest = line.mid(open + 1);
    qsizetype end = rest.size();
    for (const QChar stop : {QChar('<'), QChar('>')}) {
        const qsizetype at = rest.indexOf(stop);
        if (at >= 0 && at < end)
            end = at;
    }
    return rest.left(end);
}

// Whether a file system of the LTFS tool is mounted at path now: the
// system's list of mounts names it (by the real path of the folder that
// holds it, so that the mount itself is not looked into).
bool ltfsMountedAt(const QString &path)
{
    const QFileInfo point(path);
    // Only the parent folder is resolved, so symlinks in it are followed without touching the
    // mount itself. If the parent does not exist the canonical path is empty and the answer is
    // false.
    const QString holder = QFileInfo(point.absolutePath()).canonicalFilePath();
    if (holder.isEmpty())
        return false;
    // The slash check keeps a parent that resolves to "/" from giving a double slash.
    const QString real = (holder.endsWith(QLatin1Char('/')) ? holder : holder + QLatin1Char('/')) + point.fileName();
    // A mount matches only with the exact real path and "ltfs", in any case, in its source or its
    // type.
    for (const Platform::Mount &m : Platform::MountedFileSystems())
        if (m.mountPoint == real
            && (m.source.contains("ltfs", Qt::CaseInsensitive) || m.type.contains("ltfs", Qt::CaseInsensitive)))
            return true;
    return false;
}

}  // namespace

// LTFSMountPath is reported only when it belongs to the same volume name and is really mounted
// now; otherwise the answer is where a mount would go.
QString wViewHeader::MountPointOf(const QString &volumeName)
{
    // Mounted here now: the volume the application mounted last, where it
    // is.
    if (!Globals::LTFSMountPath.isEmpty() && Globals::LTFSVolumeName == volumeName
        && ltfsMountedAt(Globals::LTFSMountPath))
        return Globals::LTFSMountPath;
    // Otherwise where its mount will go: hidden, or a folder on the Desktop
    // named after the volume.
    if (Globals::MountHidden)
        return QStringLiteral("hidden");
    // The volume name is passed through SafeFolderName before it becomes part of the Desktop path.
    return Platform::DesktopFolder() + QLatin1Char('/') + Devices::SafeFolderName(volumeName);
}

wViewHeader *wViewHeader::Get()
{
    if (!g_instance)
        g_instance = new wViewHeader();
    return g_instance;
}

bool wViewHeader::Exists() { return !g_instance.isNull(); }

// A title bar with only the title hint gets no window buttons, so the Close button is the only way
// out.
wViewHeader::wViewHeader() : ModalSheet(Qt::Sheet | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("wViewHeader"));
    setWindowTitle(QStringLiteral("Current Tape Info"));
    setFixedSize(663, 278);
    setSizeGripEnabled(false);

    name1_ = new QLabel(QStringLiteral("Information for currently loaded tape"), this);
    name1_->setObjectName(QStringLiteral("lName1"));
    name1_->setGeometry(20, 12, 420, 22);

    group_ = new QGroupBox(this);
    group_->setObjectName(QStringLiteral("GroupBox1"));
    group_->setGeometry(20, 38, 623, 190);

    // Makes one value label: plain text, selectable, bold and green, stored in info_[index]. Index
    // 0 is the status line, 1 to 5 are the rows.
    auto value = [this](int index, const QRect &geometry) {
        auto *l = new QLabel(group_);
        l->setObjectName(QStringLiteral("lInfo%1").arg(index));
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        l->setGeometry(geometry);
        setTextColour(l, kValueGreen);
        info_[index] = l;
    };
    auto caption = [this](const char *name, const QString &text, int y) {
        auto *l = new QLabel(text, group_);
        l->setObjectName(QString::fromLatin1(name));
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setGeometry(10, y, 130, 22);
        return l;
    };

    value(0, QRect(10, 10, 603, 24));
    info_[0]->setAlignment(Qt::AlignCenter);
    setTextColour(info_[0], kStatusBlue);

    // The y positions 28 apart are shared by each row's caption and its value.
    const int rows[5] = {44, 72, 100, 128, 156};
    name_ = caption("lName", QStringLiteral("Label:"), rows[0]);
    value(1, QRect(150, rows[0], 463, 22));
    archiveId_ = caption("lArchiveID", QStringLiteral("Archive ID:"), rows[1]);
    value(2, QRect(150, rows[1], 320, 22));
    volume_ = caption("lVolume", QStringLiteral("Volume:"), rows[2]);
    value(3, QRect(150, rows[2], 320, 22));
    blockSize_ = caption("lBlockSize", QStringLiteral("Block Size:"), rows[3]);
    value(4, QRect(150, rows[3], 320, 22));
    created_ = caption("lCreationDate", QStringLiteral("Created On:"), rows[4]);
    value(5, QRect(150, rows[4], 463, 22));

    close_ = new PushButtonZN(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("PushButton1"));
    MakeSmallPlainButton(close_);
    close_->setGeometry(563, 240, 80, 24);
    connect(close_, &QPushButton::clicked, this, [this] { PushButton1_Action(); });
    connect(close_, &PushButtonZN::Open, this, [this] { PushButton1_Open(); });
}

void wViewHeader::setStatus(const QString &text)
{
    info_[0]->setText(text);
    // repaint instead of update draws the text at once, before the blocking tape steps that
    // follow.
    info_[0]->repaint();
}

void wViewHeader::Event_Open()
{
    ZNShell sh;
    Globals::TopWindow = this;
    if (Appearance::IsDark())
        setTextColour(info_[0], kStatusGreen);
    setStatus("Checking tape ...");
    sh.Mode = 1;
    const QString device = Globals::tapedev;
    TapeControl::SetTapeBlockSize(device, "0");

    if (!TapeControl::Ready(device)) {
        setStatus("No Tape In Drive");
    } else {
        setStatus("Rewinding Tape ...");
        App::DoEvents(-1);
        TapeControl::Rewind(device, false);

        setStatus("Reading Header ...");
        runAndWait(sh, reelcmd(device, "header"), 5, CommandWait::Yield::Framework);
        const QByteArray header = sh.ResultBytes();
        // The first block is tested as raw bytes: "LTFS" leads to the LTFS path, "ustar" (the TAR
        // header mark) to TAR, and anything else is tried as QVA.
        if (header.contains("LTFS")) {
            GetVolumeDetails(device);
            showLtfs();
        } else if (header.contains("ustar")) {
            setStatus("TAR volume loaded");
        } else {
            // Reading the header moved the tape, so it is rewound before the QVA program reads it
            // again.
            TapeControl::Rewind(device, false);
            runAndWait(sh,
                       "export QVATAB=" + Platform::ShellQuote(Globals::qvatab) + " ; " + reelcmd(device, "header") +
                           " | " + Platform::ShellQuote(Globals::qvabin) + " -gf -",
                       5, CommandWait::Yield::Framework);
            const QString listing = CommandWait::NormaliseLineEnds(sh.ReadAll());
            Debug::Print("wViewHeader.Open: " + listing);
            // Accepted as QVA when the pipeline's status is 0 or its listing holds archive_id.
            if (sh.ErrorCode() == 0 || listing.contains("archive_id")) {
                setStatus("QVA tape found");
                parseListing(listing);
            } else {
                setStatus("The tape is either blank or contains unidentifiable data");
            }
        }
    }

    // A please-wait sheet that the LTFS reading left open would stand over
    // this sheet and keep its Close button out of reach.
    if (Globals::g_WstandbySheetShowing)
        wStandbySheet::Get()->Close();
    // Restores the top-level window that ShowModalWithin recorded.
    Globals::TopWindow = myParentWindow;
}

void wViewHeader::parseListing(const QString &output)
{
    // Lines are matched by their prefix and other lines are ignored; a later duplicate overwrites
    // an earlier one.
    for (const QString &line : output.split('\n')) {
        if (line.startsWith("archive_id:")) {
            info_[2]->setText(betweenColons(line));
        } else if (line.startsWith("volume:")) {
            info_[3]->setText(betweenColons(line));
        } else if (line.startsWith("bufsize:")) {
            const qint64 bytes = EasyPrefs::LeadingNumber(betweenColons(line));
            // The leading number is rounded to kilobytes: 65536 gives "64K", and 1536 (1.5) gives
            // "2K".
            info_[4]->setText(QString::number(qRound64(double(bytes) / 1024.0)) + "K");
        } else if (line.startsWith("created:")) {
            // Takes everything after "created:" instead of using betweenColons, which would cut a
            // time such as 12:30:05 at its first colon.
            info_[5]->setText(withoutLeadingSpace(line.mid(8)));
        } else if (line.startsWith("label:")) {
            const QString label = betweenColons(line);
            info_[1]->setText(label.isEmpty() ? QStringLiteral("No QVA Label Assigned") : label);
        } else if (line.contains("W069] warning")) {
            info_[2]->setText("Unrecognized Tape Found.");
        }
    }
}

void wViewHeader::showLtfs()
{
    setStatus("LTFS Volume Loaded");
    // The values come from GetVolumeDetails; when it ended early they are whatever was stored
    // last.
    info_[1]->setText(LTFSVolumeName);
    archiveId_->setText("Volume Serial:");
    info_[2]->setText(Globals::LTFSVolID);
    volume_->setText("Volume UUID:");
    info_[3]->setText(Globals::LTFSUUID);
    blockSize_->setText("Mount point:");
    // A mount point takes the row's whole width, as the name and the date
    // do; one longer than that is given whole in its tooltip.
    const QString mountPoint = MountPointOf(LTFSVolumeName);
    // The value is widened from 320 to the 463 of the name row.
    QRect row = info_[4]->geometry();
    row.setWidth(info_[1]->geometry().width());
    info_[4]->setGeometry(row);
    info_[4]->setText(mountPoint);
    info_[4]->setToolTip(WholeText::Tip(mountPoint));
    info_[5]->setText(Globals::LTFSCreationDate);
}

QString wViewHeader::DecodeFormatTime(const QString &line)
{
    // For a value of the form dateTtime, it gives the date, a space and the first eight characters
    // of the time (hh:mm:ss), dropping any fraction.
    const QString value = elementText(line);
    const QString date = Devices::Field(value, "T", 1);
    const QString time = Devices::Field(value, "T", 2);
    return date + " " + time.left(8);
}

QString wViewHeader::DecodeUUID(const QString &line) { return elementText(line); }

void wViewHeader::GetVolumeDetails(const QString &device)
{
    using namespace Globals;
    Debug::Print("wViewHeader.GetVolumeDetails: enter");
    ZNShell sh;
    sh.Mode = 1;
    auto run = [&sh](const QString &command) {
        Debug::Print(command);
        return runAndWait(sh, command, 25, CommandWait::Yield::Guarded);
    };

    // 1. A tape to read.
    if (!TapeControl::Ready(device)) {
        // Cleared so that only a Cancel pressed during this wait ends it.
        CancelOperation = false;
        BuildStandbySheetDialog("No LTFS media loaded",
                                "There is no tape in " + device + ".  Please insert an LTFS-formatted tape",
                                Pictures::Get("TapeLoad"), false, true, "Cancel");
        if (g_WstandbySheetShowing)
            wStandbySheet::Get()->UpdateNow();
        else
            wStandbySheet::Get()->ShowWithin(TopWindow, -1);
        // With 2500 as the fallback, the drive is checked once every 100 yields of 25 ms. qMax
        // keeps at least one pass when the setting is under 25.
        const int passes = qMax(1, Timing::Ms("LTFS_WAIT_CYCLE", 2500) / 25);
        bool ready = TapeControl::Ready(device);
        while (!ready) {
            ready = TapeControl::Ready(device);
            for (int i = 0; i < passes && !CancelOperation; ++i)
                DoEvents(25);
            if (CancelOperation)
                break;
        }
        if (CancelOperation) {
            if (g_WstandbySheetShowing)
                wStandbySheet::Get()->Close();
            Dialogs::MsgBox("Operation Canceled\n\nNo LTFS media available.");
            Debug::Print("wViewHeader.GetVolumeDetails: No media - User canceled LTFS mount operation");
            Debug::Print("wViewHeader.GetVolumeDetails: Exit");
            return;
        }
    }

    // 2. The drive's record: "ntape1" is element 1 (a name without a number,
    // element 0).  A drive found after the start has none.
    qsizetype digits = device.size();
    // Removes trailing digits: "nst12" gives index 12 and "rmt" gives 0. An index past MyDrives
    // falls back to the device name.
    while (digits > 0 && device[digits - 1] >= QLatin1Char('0') && device[digits - 1] <= QLatin1Char('9'))
        --digits;
    const qint64 index = digits < device.size() ? device.mid(digits).toLongLong() : 0;
    const QString examining = index < MyDrives.size()
                                  ? "Examining the tape in the " + MyDrives[index].Vendor + " " + MyDrives[index].Model
                                  : "Examining the tape in " + device;
    BuildStandbySheetDialog("Checking Tape in " + device, examining, Pictures::Get("ReelCat"), true, false, "");
    if (g_WstandbySheetShowing)
        wStandbySheet::Get()->UpdateNow();

    TapeControl::Rewind(device, false);
    TapeControl::SetTapeBlockSize(device, "0");

    // 3. The VOL1 label: the serial, and "LTFS" as the implementation.
    QString label;
    if (run(reelcmd(device, "header | head -1 | cut -c 5-10,24-36")))
        label = Devices::Field(CommandWait::NormaliseLineEnds(sh.ReadAll()), "\n", 1);
    // A label without "LTFS" ends the method early, leaving the LTFS globals as they were.
    if (!label.contains("LTFS")) {
        Debug::Print("wViewHeader.GetVolumeDetails: exit");
        return;
    }
    Debug::Print("wViewHeader.GetVolumeDetails: LTFS Volume found in " + device + ", retrieving details");
    // The first word of the cut columns becomes the volume serial.
    LTFSVolID = label.section(' ', 0, 0);

    // 4. The LTFS label after the first filemark: format time and UUID.
    run(reelcmd(device, "fsf 1"));
    if (run(reelcmd(device, "header"))) {
        for (const QString &line : CommandWait::NormaliseLineEnds(sh.ReadAll()).split('\n')) {
            if (line.contains("<formattime>"))
                LTFSCreationDate = DecodeFormatTime(line);
            else if (line.contains("<volumeuuid>"))
                LTFSUUID = DecodeUUID(line);
        }
    }

    // 5. The index after the third filemark: the root directory's name.
    TapeControl::Rewind(device, false);
    run(reelcmd(device, "fsf 3"));
    // grep exits 0 only when it selected some line, so the index is parsed only when lines other
    // than "BlockSize: 0" came back.
    if (run(reelcmd(device, "header | grep -av \"BlockSize: 0\"")) && sh.ErrorCode() == 0) {
        QString xml = sh.ReadAll();
        // Puts adjacent tags on separate lines before the volume name is taken from the index.
        xml.replace("><", ">\n<");
        Debug::Print("wViewHeader.GetVolumeDetails: XML File - \n" + xml);
        App::DoEvents(25);
        const QString name = Devices::LtfsIndexVolumeName(xml);
        LTFSVolumeName = name;
        Debug::Print("wViewHeader.GetVolumeDetails: LTFS Volume " + name + " found");
        TapeControl::Rewind(device, false);
    }
    Debug::Print("wViewHeader.GetVolumeDetails: exit");
}

void wViewHeader::PushButton1_Action()
{
    // Closes the please-wait sheet only when it is attached to this sheet, so one belonging to
    // another window stays open.
    if (Globals::g_WstandbySheetShowing && wStandbySheet::Get()->parentWidget() == this)
        wStandbySheet::Get()->Close();
    finish();
}

void wViewHeader::ShowModalWithin(QWidget *window)
{
    attachTo(window);
    // The top-level window is recorded here, and Event_Open makes it TopWindow again when it ends.
    myParentWindow = window ? window->window() : nullptr;
    // Event_Open runs once the sheet is visible, so the status text shows while the tape is read;
    // the test hook runs after it.
    showAndWait([this] {
        Event_Open();
        if (OnShown)
            OnShown(*this);
    });
    // The next opening identifies the tape afresh.
    if (g_instance == this)
        g_instance = nullptr;
}
