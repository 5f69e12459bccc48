#pragma once
// The tape information sheet: identifies the tape in the drive Globals::tapedev
// while it opens (LTFS volume, TAR archive, QVA archive, or blank or
// unknown) and shows what it found until Close is pressed.  The main window
// opens it with
//
//     wViewHeader::Get()->ShowModalWithin(mainWindow);
//
// It mounts nothing and starts no ingest.  Values read from the tape are
// shown as plain text.
#include "core/PushButtonZN.h"

#include "ui/dialogs/ModalSheet.h"

#include <QPointer>
#include <functional>

class QGroupBox;
class QLabel;

class wViewHeader : public ModalSheet {
    Q_OBJECT
public:
    // The single instance, created on first use; closing discards it.
    static wViewHeader *Get();
    static bool Exists();

    // Shows the sheet within window, identifies the tape and returns once
    // Close has closed the sheet.
    void ShowModalWithin(QWidget *window);

    // The LTFS volume name read from the tape's index (this sheet's own, not
    // Globals::LTFSVolumeName), and the window the sheet is shown within.
    QString LTFSVolumeName;
    QPointer<QWidget> myParentWindow;

    // Controls.  lInfo(0) is the status line, lInfo(1) to lInfo(5) the values
    // of the rows Label, Archive ID, Volume, Block Size, Created On.
    PushButtonZN *PushButton1() const { return close_; }
    QGroupBox *GroupBox1() const { return group_; }
    QLabel *lArchiveID() const { return archiveId_; }
    QLabel *lVolume() const { return volume_; }
    QLabel *lName() const { return name_; }
    QLabel *lBlockSize() const { return blockSize_; }
    QLabel *lInfo(int index) const { return index >= 0 && index < 6 ? info_[index] : nullptr; }
    QLabel *lCreationDate() const { return created_; }
    QLabel *lName1() const { return name1_; }

    // Handlers.
    void PushButton1_Action();
    void PushButton1_Open() {}
    void Event_Open();

    // Values cut out of one line of the LTFS label: the format time as
    // "YYYY-MM-DD hh:mm:ss", and an element's text.
    static QString DecodeFormatTime(const QString &line);
    static QString DecodeUUID(const QString &line);
    // The mount point row of an LTFS volume: where the volume of that name
    // is mounted on this system (Globals::LTFSMountPath, while the LTFS
    // tool's file system is mounted there), or else where its mount will
    // go: "hidden", or its folder on the Desktop.
    static QString MountPointOf(const QString &volumeName);

    // Reads the volume serial, format time, UUID and volume name of the LTFS
    // tape in device into Globals::LTFSVolID, LTFSCreationDate, LTFSUUID and
    // this sheet's LTFSVolumeName; waits for a tape when none is loaded.
    void GetVolumeDetails(const QString &device);

    // Test seam: when set, called with the sheet once its identification has
    // ended, in place of waiting for the user.  When the hook leaves the
    // sheet open the modal wait follows.
    static inline std::function<void(wViewHeader &)> OnShown;

private:
    wViewHeader();
    void setStatus(const QString &text);
    void parseListing(const QString &output);
    void showLtfs();

    PushButtonZN *close_ = nullptr;
    QGroupBox *group_ = nullptr;
    QLabel *archiveId_ = nullptr;
    QLabel *volume_ = nullptr;
    QLabel *name_ = nullptr;
    QLabel *blockSize_ = nullptr;
    QLabel *info_[6] = {};
    QLabel *created_ = nullptr;
    QLabel *name1_ = nullptr;
};
