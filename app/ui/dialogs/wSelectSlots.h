#pragma once
// The slot-range sheet: before a library ingest, asks which contiguous range
// of storage slots to ingest and, for a QVA ingest, whether to scan the tape
// order first.  Start checks the range with the changer and closes the
// sheet; the results are in Globals: DestLowSlot, DestHighSlot,
// scanTapeOrder, CurrentLoadOrder (emptied) and CancelOperation (True when
// the range was refused: the caller then starts nothing).
#include "ui/dialogs/ModalSheet.h"

#include <functional>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

// Up and down arrows beside a number field: a click on the upper half is Up,
// on the lower half Down.  It takes the keyboard focus but steps nothing by
// itself on a key; the sheet's key handlers do.
class UpDownArrows : public QWidget {
    Q_OBJECT
public:
    explicit UpDownArrows(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(15, 26); }

signals:
    void Up();
    void Down();

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int pressed_ = 0;   // 1 upper arrow, -1 lower arrow held down
};

class wSelectSlots : public ModalSheet {
    Q_OBJECT
public:
    // The single instance, created on first use; closing discards it.
    static wSelectSlots *Get();
    static bool Exists();

    // Opens the sheet within window (Event_Open fills it) and returns once
    // Start has closed it.
    void ShowModalWithin(QWidget *window);

    // Controls.
    QLabel *Label1() const { return label1_; }
    QLabel *Canvas1() const { return canvas_; }
    QPushButton *PushButton1() const { return start_; }
    QLineEdit *tfLibTessimSlotLow1() const { return low_; }
    QLineEdit *tfLibTessimSlotHigh1() const { return high_; }
    QLabel *Label4() const { return label4_; }
    QLabel *Label5() const { return label5_; }
    UpDownArrows *udaLow1() const { return udaLow_; }
    UpDownArrows *udaHigh1() const { return udaHigh_; }
    QLabel *Label8() const { return label8_; }
    QCheckBox *ckScanTapeOrder() const { return scan_; }

    // Handlers.  The key handlers never mark a key as handled.
    void PushButton1_Action();
    bool tfLibTessimSlotLow1_KeyDown(QKeyEvent *key);
    bool tfLibTessimSlotHigh1_KeyDown(QKeyEvent *key);
    void udaLow1_Down();
    void udaLow1_Up();
    bool udaLow1_KeyDown(QKeyEvent *key);
    void udaHigh1_Down();
    void udaHigh1_Up();
    bool udaHigh1_KeyDown(QKeyEvent *key);
    void ckScanTapeOrder_Action();
    void Event_Open();

    // A slot number as the fields show it: at least two digits.
    static QString SlotText(qint64 slot);

    // Test seam: when set, called with the open sheet in place of waiting for
    // the user.  When the hook leaves the sheet open the modal wait follows.
    static inline std::function<void(wSelectSlots &)> OnShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    wSelectSlots();
    qint64 first() const;
    qint64 last() const;
    void setField(QLineEdit *field, qint64 value);
    void setField(QLineEdit *field, const QString &text);
    void lowUp();
    void lowDown();
    void highUp();
    void highDown();
    bool lowKey(QKeyEvent *key);
    bool highKey(QKeyEvent *key);

    QLabel *label1_ = nullptr;
    QLabel *canvas_ = nullptr;
    QPushButton *start_ = nullptr;
    QLineEdit *low_ = nullptr;
    QLineEdit *high_ = nullptr;
    QLabel *label4_ = nullptr;
    QLabel *label5_ = nullptr;
    UpDownArrows *udaLow_ = nullptr;
    UpDownArrows *udaHigh_ = nullptr;
    QLabel *label8_ = nullptr;
    QCheckBox *scan_ = nullptr;
    bool checking_ = false;
};
