#pragma once
// The Debug window behind namespace Debug (core/Debug.h).  Only the log
// itself and its tests use this class directly.
#include <QFile>
#include <QString>
#include <QWidget>
#include <memory>

class QPlainTextEdit;
class QPushButton;
class QTimer;

class DebugWindow : public QWidget {
    Q_OBJECT
public:
    // The single window; created hidden, logging off, on first use and
    // again after the window has been closed.  nullptr without a QApplication.
    static DebugWindow *Get();
    static bool Exists();

    // The texts of the window (default values only).
    static const QString kDebugClear;
    static const QString kDebugClose;
    static const QString kDebugDisable;
    static const QString kDebugEnable;
    static const QString kDebugLogSize;
    static const QString kDebugOutput;
    static const QString kDebugSave;

    // One entry: local date and time in SQL form, ": ", the message, LF.
    static QString FormEntry(const QString &message);

    bool DebugEnabled = false;

    void Print(const QString &message);
    bool LogFileOpen() const;
    QString LogFilePath() const;
    // Entries printed since the last display refresh.
    QString PendingOutput() const { return theOutput; }

    // Handlers.
    void pbSaveLog_Action();
    void pbDisableDebug_Action();
    void pbCloseDebug_Action();
    void pbClearLogDisplay_Action();
    void tmUpdateLog_Action();

    ~DebugWindow() override;

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    DebugWindow();
    void closeLogFile();
    void setCheckMark(bool on);

    std::unique_ptr<QFile> LogFileStream;
    QString LogFileName;   // the path it was opened by (a file opened by descriptor has none of its own)
    QString theOutput;
    QPlainTextEdit *Output = nullptr;
    QPushButton *pbCloseDebug = nullptr;
    QPushButton *pbDisableDebug = nullptr;
    QPushButton *pbSaveLog = nullptr;
    QPushButton *pbClearLogDisplay = nullptr;
    QTimer *tmUpdateLog = nullptr;
};
