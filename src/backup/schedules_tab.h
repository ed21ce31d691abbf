// The Schedules tab of the backup view: the background-run switch, the
// schedule editor and one card per schedule, drawn from the view's state.
#pragma once

#include <QWidget>

namespace quarn::backup {

class BackupView;

// The tab's widget tree; built anew at each draw of the view.
QWidget* schedules_tab(BackupView& view);

// The switch row's tooltip for a status (none: not yet known).
QString background_switch_tooltip(const QString& status_text);

}  // namespace quarn::backup
