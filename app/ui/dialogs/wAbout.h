#pragma once
// The About box; the start-up shows it as the splash.
#include <QWidget>

class wAbout : public QWidget {
    Q_OBJECT
public:
    static wAbout *Get();     // creates the box on first use and after it was closed
    static bool Exists();

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    wAbout();
};
