#pragma once
// The main window.  The user chooses the source of an ingest (a tape drive,
// the tape library, or a disk or camera-card folder), the tape type, the
// destination folder and the options here, and every ingest, the tape
// identification and the tape header export start from here.  The start-up
// creates one and shows it; closing it quits the application.
//
// The content area is 640 x 440 under the shared menu bar and cannot be
// resized.  The choices are written into Globals the moment they change.
// The opening (Event_Open) runs when the window is first shown.
#include "ingest/ProgressHost.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class Canvas;
class DropField;
class ImageWell;
class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class QToolButton;

class wMain : public QMainWindow {
    Q_OBJECT
public:
    wMain();
    ~wMain() override;

    // The progress window of the latest ingest launch, held from before its
    // ingest runs; the action of tmCloseRestore closes it.  Both live in the
    // window's progress host (ingest/ProgressHost.h), which the progress
    // windows reach too.
    Ingest::ProgressHost *const progressHost_;
    QPointer<QWidget> &wRestore;

    // Controls, in creation order.  A radio set's accessor takes the
    // member's index.
    QPushButton *pbStartRestore() const { return pbStartRestore_; }
    Canvas *cvLogo() const { return cvLogo_; }
    QLabel *Label4() const { return Label4_; }
    QLabel *Label7() const { return Label7_; }
    QLabel *Label8() const { return Label8_; }
    QTimer *tmCloseRestore() const { return progressHost_->tmCloseRestore; }
    QLabel *Label9() const { return Label9_; }
    QStackedWidget *PagePanel1() const { return PagePanel1_; }
    Canvas *cvRadioGroupRestoreWhich() const { return cvRadioGroupRestoreWhich_; }
    QRadioButton *rbRestoreWhich(int index) const;
    QToolButton *pbSelectRestorePath() const { return pbSelectRestorePath_; }
    QCheckBox *ckEjectTape() const { return ckEjectTape_; }
    QLabel *Label3() const { return Label3_; }
    QCheckBox *ckOverwrite() const { return ckOverwrite_; }
    QLineEdit *tfContentSearch() const { return tfContentSearch_; }
    QCheckBox *ckSpecificContent() const { return ckSpecificContent_; }
    DropField *tfDestinationFolder() const { return tfDestinationFolder_; }
    QLabel *Label2() const { return Label2_; }
    QLabel *Label1() const { return Label1_; }
    QComboBox *pmSourceDrive() const { return pmSourceDrive_; }
    QPushButton *pbIdentifyTape() const { return pbIdentifyTape_; }
    QLabel *Label11() const { return Label11_; }
    ImageWell *iwSource() const { return iwSource_; }
    ImageWell *iwDest() const { return iwDest_; }
    QLabel *Label12() const { return Label12_; }
    QLabel *Label13() const { return Label13_; }
    QLabel *lDiskSource() const { return lDiskSource_; }
    QLabel *lDiskDestination() const { return lDiskDestination_; }
    QLabel *Label6() const { return Label6_; }
    Canvas *cvRadioGroupArchiveType() const { return cvRadioGroupArchiveType_; }
    QRadioButton *rbArchiveType(int index) const;
    QLabel *Label10() const { return Label10_; }
    Canvas *cvRadioGroupArchiveType1() const { return cvRadioGroupArchiveType1_; }
    QRadioButton *rbIngestSource(int index) const;
    QFrame *Separator1() const { return Separator1_; }
    QTimer *tmCheckDisks() const { return tmCheckDisks_; }
    QPushButton *pbExportHeader() const { return pbExportHeader_; }

    // Control event handlers.  Each runs whether the user or the program
    // changed the control.
    void pbStartRestore_Action();
    void tmCloseRestore_Action();
    void rbRestoreWhich_Action(int index);
    void pbSelectRestorePath_Action();
    void ckEjectTape_Action();
    void ckOverwrite_Action();
    void ckSpecificContent_Action();
    void tfDestinationFolder_Open();
    void tfDestinationFolder_DropObject(const QMimeData *obj, Qt::DropAction action);
    void tfDestinationFolder_TextChange();
    bool tfDestinationFolder_DragEnter(const QMimeData *obj, Qt::DropAction action);
    void tfDestinationFolder_DragExit();
    void pmSourceDrive_Change();
    void pbIdentifyTape_Action();
    void iwSource_DropObject(const QMimeData *obj, Qt::DropAction action);
    void iwSource_Open();
    void iwDest_DropObject(const QMimeData *obj, Qt::DropAction action);
    void iwDest_Open();
    void rbArchiveType_Action(int index);
    void rbIngestSource_Action(int index);
    void tmCheckDisks_Action();
    void pbExportHeader_Action();

    // Items of the shared menu bar.
    QMenu *mbHelp() const;
    QAction *HelpEnableDebug() const;
    QMenu *EditMenu() const;
    QAction *EditSelectAll() const;
    QAction *EditSeparator2() const;
    QAction *EditClear() const;
    QAction *EditPaste() const;
    QAction *EditCopy() const;
    QAction *EditCut() const;
    QAction *EditSeparator1() const;
    QAction *EditUndo() const;
    QMenu *FileMenu() const;
    QAction *FileQuit() const;
    QAction *About() const;
    QAction *NewTask() const;

    // Window events and menu actions.
    void AddMenuHandlers();
    void Event_Close();
    void Event_Open();
    bool About_Action();
    bool HelpEnableDebug_Action();

    // The four launch methods that Begin Ingest calls.
    void beginQVARestore();
    void beginDisktoDisk();
    void beginLTFSRestore();
    void beginTARRestore();

    // The system log's debug line of a source drop ("strPath = ...");
    // tests read it here.  Unset, the line goes to the system log.
    static inline std::function<void(const QString &line)> SystemLogLine;

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    void Layout();
    void CreateControls();
    void CreateControls0();
    void CreateControls1();
    // The keyboard's order of the controls: as they are laid out.
    void setTabOrderByLayout();
    // Places a control at window coordinates (from the top-left corner of
    // the content area), whatever control holds it.
    void place(QWidget *control, int left, int top, int width, int height);
    QLabel *label(QWidget *parent, const char *name, const QString &text, Qt::Alignment align = Qt::AlignLeft);
    QButtonGroup *radioSet(Canvas *container, const char *name, const QStringList &captions,
                           const QList<QRect> &geometry, void (wMain::*action)(int));
    void setBeginIngestFromField();
    // Refuses, with a message, a drop whose path text cannot carry.
    bool refusedDrop(const QMimeData *obj);
    // Puts the marks of the title right after its two words.
    void placeTitleMarks();

    // The destination checks of the tape launches, on the destination path
    // (the root check makes an empty one "/").  False when the launch ends
    // there (the destination field then has the focus).
    enum class Launch { QVA, TAR, LTFS };
    bool checkRoot(Launch launch, QString &path);
    bool checkFolder(Launch launch, const QString &path);
    // Both checks of the destination field's folder, as the launch takes
    // it; Begin Ingest runs them before it asks for the slot range.  True,
    // with the folder kept for the launch, when it may be used.
    bool judgeDestination(Launch launch);
    // In a launch: the folder judged for it, into gRestorePath (judged now
    // when it was not); false when the launch ends.
    bool takeDestination(Launch launch);
    void reenterDestination();
    // The path check of the destination field's folder (or, when it is
    // missing, of the folders it would be made in; ingest/HeldFolder.h):
    // false, after telling the user, when root may not use it.
    bool destinationWayUsable(bool rootAccess);
    // False, after telling the user, when the destination field holds
    // something other than an absolute path (a leading "~" expanded).
    bool destinationAbsolute();
    // The TAR launch's check that whoever extracts may write into the
    // destination (or, when it is missing, into the folder it would be
    // made in); false, after telling the user, when not.
    bool tarDestinationUsable();
    // Creates the progress window, holds it in wRestore and runs its ingest.
    void openProgressWindow();

    QWidget *content_ = nullptr;
    bool opened_ = false;
    // False while the source popup shows a library row that has no drive.
    bool sourceUsable_ = true;
    // The destination that this Begin Ingest has judged, for its launch.
    std::optional<QString> judgedDestination_;

    QPushButton *pbStartRestore_ = nullptr;
    Canvas *cvLogo_ = nullptr;
    QLabel *Label4_ = nullptr;
    QLabel *Label7_ = nullptr;
    QLabel *Label8_ = nullptr;
    QLabel *Label9_ = nullptr;
    QStackedWidget *PagePanel1_ = nullptr;
    Canvas *cvRadioGroupRestoreWhich_ = nullptr;
    QButtonGroup *rbRestoreWhich_ = nullptr;
    QToolButton *pbSelectRestorePath_ = nullptr;
    QCheckBox *ckEjectTape_ = nullptr;
    QLabel *Label3_ = nullptr;
    QCheckBox *ckOverwrite_ = nullptr;
    QLineEdit *tfContentSearch_ = nullptr;
    QCheckBox *ckSpecificContent_ = nullptr;
    DropField *tfDestinationFolder_ = nullptr;
    QLabel *Label2_ = nullptr;
    QLabel *Label1_ = nullptr;
    QComboBox *pmSourceDrive_ = nullptr;
    QPushButton *pbIdentifyTape_ = nullptr;
    QLabel *Label11_ = nullptr;
    ImageWell *iwSource_ = nullptr;
    ImageWell *iwDest_ = nullptr;
    QLabel *Label12_ = nullptr;
    QLabel *Label13_ = nullptr;
    QLabel *lDiskSource_ = nullptr;
    QLabel *lDiskDestination_ = nullptr;
    QLabel *Label6_ = nullptr;
    Canvas *cvRadioGroupArchiveType_ = nullptr;
    QButtonGroup *rbArchiveType_ = nullptr;
    QLabel *Label10_ = nullptr;
    Canvas *cvRadioGroupArchiveType1_ = nullptr;
    QButtonGroup *rbIngestSource_ = nullptr;
    QFrame *Separator1_ = nullptr;
    QTimer *tmCheckDisks_ = nullptr;
    QPushButton *pbExportHeader_ = nullptr;
};
