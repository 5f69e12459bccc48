#pragma once
// The two windows of the dialogs that the progress window opens: the ingest
// summary sheet and the About box.  The application installs the real ones
// at start-up; until it does, a plain message stands in for each.
#include <functional>

class QWidget;

namespace Ingest {

// Shows the summary of Globals::MyTapes as a modal sheet on window and
// returns when the user has closed it (wRestoreSummary.ShowModalWithin).
using SummaryHook = std::function<void(QWidget *window)>;
// Shows the About box modally and returns when it has closed (wAbout.ShowModal).
using AboutHook = std::function<void()>;

// An empty hook puts the stand-in back.
void SetSummaryHook(SummaryHook hook);
void SetAboutHook(AboutHook hook);

void ShowSummaryWithin(QWidget *window);
void ShowAbout();

}  // namespace Ingest
