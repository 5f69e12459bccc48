#pragma once
// The ingest summary sheet: one row per volume of the ingest that has just
// ended (Globals::MyTapes), with the number of volumes above the list.  The
// progress window shows it after disk and LTFS ingests:
//
//     wRestoreSummary::Get()->ShowModalWithin(progressWindow);
//
// It reads MyTapes and g_IngestSource when it is created and writes nothing.
#include "ui/dialogs/ModalSheet.h"

#include <functional>

class QLabel;
class QPainter;
class QPushButton;
class QRect;
class QTreeWidget;

class wRestoreSummary : public ModalSheet {
    Q_OBJECT
public:
    // The single instance, created (and filled) on first use; closing
    // discards it, so every showing lists what MyTapes holds at that moment.
    static wRestoreSummary *Get();
    static bool Exists();

    // Shows the sheet modally within window and returns once Close (or
    // Return) has closed it.
    void ShowModalWithin(QWidget *window);

    // Controls.
    QTreeWidget *lbSummary() const { return list_; }
    QLabel *Label1() const { return label1_; }
    QPushButton *PushButton1() const { return close_; }
    QLabel *lTapeCount() const { return count_; }
    QLabel *Label2() const { return label2_; }

    // Handlers.  lbSummary_CellBackgroundPaint fills the cell's area with its
    // row's stripe and answers False, so the list still draws the selection.
    bool lbSummary_CellBackgroundPaint(QPainter &g, const QRect &cell, int row, int column);
    void lbSummary_Open();
    void PushButton1_Action();
    void Event_Open();

    // The stripe of a row in the light or the dark appearance.
    static QColor RowColour(int row, bool dark);

    // Test seam: when set, called with the open sheet in place of waiting for
    // the user.  When the hook leaves the sheet open the modal wait follows.
    static inline std::function<void(wRestoreSummary &)> OnShown;

protected:
    void resizeEvent(QResizeEvent *e) override;

private:
    wRestoreSummary();

    QTreeWidget *list_ = nullptr;
    QLabel *label1_ = nullptr;
    QPushButton *close_ = nullptr;
    QLabel *count_ = nullptr;
    QLabel *label2_ = nullptr;
};
