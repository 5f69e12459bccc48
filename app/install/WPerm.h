#pragma once
// The authorisation window: asks for the administrator password before the
// tool installation runs what needs administrator rights, checks it with
// sudo and hands the outcome over in Globals::Authenticated and
// Globals::Passwd.
#include <QDialog>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;
class QTimer;

class WPerm : public QDialog {
    Q_OBJECT
public:
    // The single instance, created on first use and discarded when it
    // closes, so that every opening starts with Counter 0 and an opening check.
    static WPerm *Get();
    static bool Exists();

    // Shows the window modally and returns once it has closed.
    void ShowModal();

    // Failed password checks in this instance.
    qint64 Counter = 0;

    // Controls.
    QLineEdit *efauthuser() const { return authuser_; }
    QLineEdit *efpasswd() const { return passwd_; }
    QPushButton *pbAuthorize() const { return authorize_; }
    QLabel *StaticText1() const { return staticText1_; }
    QLabel *StaticText2() const { return staticText2_; }
    QLabel *StaticText3() const { return staticText3_; }
    QPushButton *pbRefuse() const { return refuse_; }
    QWidget *Canvas1() const { return canvas_; }
    QTimer *tmFixFocus() const { return fixFocus_; }
    QLabel *Label1() const { return label1_; }

    // Handlers.
    void pbAuthorize_Action();
    void pbRefuse_Action();
    void Canvas1_Paint(QPainter &g);
    void tmFixFocus_Action();
    void Event_Open();

    // True while a password check runs (the buttons are disabled then).
    bool Checking() const { return checking_; }

    // Test seam: when set, called with the open window (after its opening
    // check) in place of waiting for the user; it types and presses buttons
    // through the window's controls.  When the hook leaves the window open
    // the modal wait follows as usual.
    static inline std::function<void(WPerm &)> OnShown;

protected:
    void closeEvent(QCloseEvent *e) override;
    void reject() override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    WPerm();
    void finish();

    QLineEdit *authuser_ = nullptr;
    QLineEdit *passwd_ = nullptr;
    QPushButton *authorize_ = nullptr;
    QLabel *staticText1_ = nullptr;
    QLabel *staticText2_ = nullptr;
    QLabel *staticText3_ = nullptr;
    QPushButton *refuse_ = nullptr;
    QWidget *canvas_ = nullptr;
    QTimer *fixFocus_ = nullptr;
    QLabel *label1_ = nullptr;
    bool checking_ = false;
    bool finished_ = false;
};
