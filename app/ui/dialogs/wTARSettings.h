#pragma once
// The TAR settings sheet: the TAR blocking factor (the -b of bsdtar) and
// whether the drive runs in fixed-block mode, with which block size.  OK
// hands them over in Globals::tarBlockSize, g_FixedBlockSize and
// FixedBlockSize; nothing else closes the sheet.
//
// The blocking factor is put on the TAR command line, so the field takes
// digits only: other text is refused with a note under the field, and OK
// stays disabled until the field holds a whole number greater than 0.
#include "ui/dialogs/ModalSheet.h"


class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class wTARSettings : public ModalSheet {
    Q_OBJECT
public:
    // The single instance, created on first use; closing discards it, so
    // every opening shows the designed initial state.
    static wTARSettings *Get();
    static bool Exists();

    // Shows the sheet modally and returns once OK has closed it: as a sheet
    // of parent, or of the active window when none is given (free-standing
    // and application-modal when there is no window at all).
    void ShowModal(QWidget *parent = nullptr);

    // Controls, in creation order.
    QLabel *Label1() const { return label1_; }
    QComboBox *pmTARBlocksize() const { return blocksize_; }
    QLabel *Label2() const { return label2_; }
    QLineEdit *tfCustomBlockSize() const { return custom_; }
    QLabel *Label3() const { return label3_; }
    QPushButton *pbCloseTARSettings() const { return ok_; }
    QComboBox *pmFixedBlockSize() const { return fixed_; }
    QCheckBox *cbFixedBlockMode() const { return fixedMode_; }
    // The note shown when typed or pasted text was refused.
    QLabel *lRefused() const { return refused_; }

    // Handlers.
    void pmTARBlocksize_Change();
    void pbCloseTARSettings_Action();
    void cbFixedBlockMode_Action();

    // True for a blocking factor that may go on the command line: digits
    // only, a value of at least 1.
    static bool IsBlockingFactor(const QString &text);
    // The largest blocking factor the TAR program takes (8192 records, 4M).
    static constexpr int kMaxBlockingFactor = 8192;

    // Test seam: when set, called with the open sheet in place of waiting for
    // the user.  When the hook leaves the sheet open the modal wait follows.
    static inline std::function<void(wTARSettings &)> OnShown;

private:
    wTARSettings();
    void fieldEdited();
    void refuse();

    QLabel *label1_ = nullptr;
    QComboBox *blocksize_ = nullptr;
    QLabel *label2_ = nullptr;
    QLineEdit *custom_ = nullptr;
    QLabel *label3_ = nullptr;
    QPushButton *ok_ = nullptr;
    QComboBox *fixed_ = nullptr;
    QCheckBox *fixedMode_ = nullptr;
    QLabel *refused_ = nullptr;
};
