/*
 * Routes the ingest summary and About requests to hooks the application installs, and falls back
 * to a plain message dialog while a hook is empty. Each Show call tests its hook anew, so a hook
 * that is set or cleared takes effect at the next request.
 */
#include "ingest/IngestDialogs.h"

#include "core/App.h"
#include "core/Dialogs.h"
#include "core/Globals.h"

#include <QStringList>

namespace Ingest {

namespace {
SummaryHook g_summary;
AboutHook g_about;

// One line per ingested volume.
void summaryStandIn(QWidget *window)
{
    QStringList rows;
    // Each volume gives one row: the five-argument arg fills %1 to %5 with text fields, and the
    // next two calls fill in the counts.
    for (const Tapes &t : Globals::MyTapes)
        rows << QStringLiteral("%1: %2 files, %3, %4, %5, %6 warnings, %7 errors")
                    .arg(t.tVolName, t.tFileCount, t.tDataRestored, t.tTime, t.tPerf)
                    .arg(t.tWarnings)
                    .arg(t.tErrors);
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Ingest Summary");
    dlg.Explanation = rows.join('\n');
    Dialogs::Show(dlg, window);
}

void aboutStandIn()
{
    Dialogs::MessageDialog dlg;
    dlg.Message = QStringLiteral("Marlox Dravio");
    dlg.Explanation = QStringLiteral("Version ") + App::ShortVersion();
    Dialogs::Show(dlg);
}
}  // namespace

void SetSummaryHook(SummaryHook hook) { g_summary = std::move(hook); }
void SetAboutHook(AboutHook hook) { g_about = std::move(hook); }

void ShowSummaryWithin(QWidget *window)
{
    if (g_summary)
        g_summary(window);
    else
        summaryStandIn(window);
}

void ShowAbout()
{
    if (g_about)
        g_about();
    else
        aboutStandIn();
}

}  // namespace Ingest
