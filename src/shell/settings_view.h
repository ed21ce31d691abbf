// The workspace's settings page, shown in the modal layer.
#pragma once

class QWidget;

namespace quarn::app {

class Workspace;

// The page as it stands now: navigation on the left, the chosen page on the
// right. It keeps nothing of its own; every change it makes is written into
// the workspace or the `Ui` record (and "ui.json") at once, and the page is
// built again from them.
QWidget* settings_view_new(Workspace& ws, QWidget* parent);
// The same page; the modal layer's embedding above is its one caller.
QWidget* render_settings(Workspace& ws, QWidget* parent);

}  // namespace quarn::app
