/*
 * Supplies the About hook's default: the About box shown modally.
 */
#include "ui/main/MainSheets.h"

#include "ui/dialogs/wAbout.h"

namespace MainSheets {

void ShowAboutModally(QWidget *) { wAbout::Get()->ShowModal(); }

}  // namespace MainSheets
