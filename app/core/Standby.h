#pragma once
// The two please-wait dialogs.  Callers store what they show with
// Globals::BuildStandbySheetDialog / Globals::BuildStandbyDialog and then
// show, refresh or close them; an open dialog picks up changed values on its
// own timer.  Neither blocks its caller.
#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

// The please-wait sheet: window-modal within a window, free-standing and
// application-modal when given no window.  Within a window that must stay
// usable under it (Standby::KeepUsableUnderSheet) it blocks nothing: it
// still shows in place over that window.
class wStandbySheet : public QDialog {
    Q_OBJECT
public:
    static wStandbySheet *Get();           // the single instance, created hidden on first use
    static bool Exists();
    ~wStandbySheet() override;
    void ShowWithin(QWidget *parent, int facing = -1);
    void UpdateNow();
    void Refresh() { UpdateNow(); }
    void Close();
    QPushButton *CancelButton() const;     // for tests

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    explicit wStandbySheet();
    void takeValues(bool force);
    void cancelPressed();
    void afterClose();
    void opening();

    bool live_ = true;      // created (or re-created) and not closed since
    bool opened_ = false;   // shown since it was (re-)created
    bool closing_ = false;

    QLabel *icon_ = nullptr;
    QLabel *message_ = nullptr;
    QLabel *explanation_ = nullptr;
    QProgressBar *wheel_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QTimer *timer_ = nullptr;
};

// The modal please-wait window, centred on the screen.
class wStandby : public QDialog {
    Q_OBJECT
public:
    static wStandby *Get();                // creating it centres and shows it
    static bool Exists();
    ~wStandby() override;
    void Show();
    void ShowWithin(QWidget *parent, int facing = -1);
    void UpdateNow();
    void Close();
    QPushButton *CancelButton() const;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;

private:
    explicit wStandby();
    void takeValues(bool force);
    void cancelPressed();
    void opening();
    void showAs(QWidget *parent);

    bool live_ = true;      // created (or re-created) and not closed since
    bool closing_ = false;

    QLabel *icon_ = nullptr;
    QLabel *message_ = nullptr;
    QLabel *explanation_ = nullptr;
    QProgressBar *wheel_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QTimer *timer_ = nullptr;
};

// Showing and closing the please-wait dialogs the way every long operation
// does: an operation that finds its dialog already open only lets it take
// the stored texts and leaves it to whoever opened it.
namespace Standby {
// Refreshes the please-wait sheet when one is showing, else shows it within
// parent (free-standing without one).  Answers whether this call opened it.
bool ShowOrRefreshSheet(QWidget *parent);
// Closes the please-wait sheet when one is showing, whoever opened it.
void CloseSheetIfShowing();
// Whether a window's own controls stay usable while the please-wait sheet
// shows within it: a progress window while its run can be aborted, so that
// its Abort button and its close request reach it in the middle of a load,
// an unload or any other wait.  Takes effect when the sheet next opens.
void KeepUsableUnderSheet(QWidget *window, bool usable);
bool UsableUnderSheet(const QWidget *window);
// The same two for the modal please-wait window.
bool ShowOrRefreshStandby();
void CloseStandbyIfShowing();
}  // namespace Standby
