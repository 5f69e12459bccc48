#pragma once
// The About box: banner, a line on what the application does, version and
// build, and the rights notice.  The start-up shows it without blocking as
// its splash; the About menu items show it modally.  Any key press or mouse
// press in the box closes it.
#include <QDialog>
#include <functional>

class QLabel;
class QWidget;

class wAbout : public QDialog {
    Q_OBJECT
public:
    // The open box, or else a new one; creating the box shows it (without
    // blocking).  Closing discards it, so the next use builds a fresh box.
    static wAbout *Get();
    static bool Exists();

    // Shows the box modally and returns once a key or mouse press (or the
    // caller) has closed it.
    void ShowModal();

    // Controls.
    QLabel *Label2() const { return label2_; }
    QLabel *lVersion() const { return version_; }
    QLabel *Label4() const { return label4_; }
    QWidget *Canvas1() const { return canvas_; }
    QLabel *Label7() const { return label7_; }

    // Handlers.
    void lVersion_Open(QLabel *label);
    bool Event_KeyDown(const QString &key);
    bool Event_MouseDown(int x, int y);

    // The rights notice shown under the version.
    static QString RightsNotice();

    // Test seam: when set, ShowModal calls it with the open box in place of
    // waiting for the user; when the hook leaves the box open the modal wait
    // follows.
    static inline std::function<void(wAbout &)> OnShown;

protected:
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    wAbout();

    QLabel *label2_ = nullptr;
    QLabel *version_ = nullptr;
    QLabel *label4_ = nullptr;
    QWidget *canvas_ = nullptr;
    QLabel *label7_ = nullptr;
};
