#pragma once
// The main window; closing it quits the application.
#include <QMainWindow>

class wMain : public QMainWindow {
    Q_OBJECT
public:
    wMain();

protected:
    void closeEvent(QCloseEvent *e) override;
};
