#include "ui/dialogs/Appearance.h"

#include <QGuiApplication>
#include <QPalette>

namespace Appearance {

bool IsDark()
{
    // The application's palette follows the system's appearance; in the dark
    // one the window background is darker than the text drawn on it.
    const QPalette pal = QGuiApplication::palette();
    return pal.color(QPalette::Window).lightness() < pal.color(QPalette::WindowText).lightness();
}

}  // namespace Appearance
