#pragma once
// The volume-name sheet: asks for a temporary name for an LTFS volume whose
// index gives none, or for a hidden mount.  Apply stores the typed name in
// Globals::LTFSVolumeName; Mount Hidden sets Globals::MountHidden.
#include "ui/dialogs/ModalSheet.h"

#include <functional>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

class wNameLTFSVol : public ModalSheet {
    Q_OBJECT
public:
    // The single instance, created on first use; it is discarded when it
    // closes, so every opening starts empty with Apply disabled.
    static wNameLTFSVol *Get();
    static bool Exists();

    // Shows the sheet modally within window and returns once one of its two
    // buttons has closed it.
    void ShowModalWithin(QWidget *window);

    // Controls.
    QLabel *Label1() const { return label1_; }
    QLabel *Label2() const { return label2_; }
    QLineEdit *tfLTFSTempName() const { return name_; }
    QPushButton *pbApply() const { return apply_; }
    QPushButton *pbMountHidden() const { return hidden_; }

    // Handlers.  tfLTFSTempName_KeyDown sees each key press in the name field
    // before the key takes effect and never swallows it.
    bool tfLTFSTempName_KeyDown(QKeyEvent *key);
    void pbApply_Action();
    void pbMountHidden_Action();

    // Test seam: when set, called with the open sheet in place of waiting for
    // the user; it types and presses buttons through the sheet's controls.
    // When the hook leaves the sheet open the modal wait follows as usual.
    static inline std::function<void(wNameLTFSVol &)> OnShown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void reject() override;

private:
    wNameLTFSVol();

    QLabel *label1_ = nullptr;
    QLabel *label2_ = nullptr;
    QLineEdit *name_ = nullptr;
    QPushButton *apply_ = nullptr;
    QPushButton *hidden_ = nullptr;
};
