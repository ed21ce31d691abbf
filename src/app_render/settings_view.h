// The workspace's settings page, shown in the modal layer.
#pragma once

class QWidget;

namespace quarn::app {

class Workspace;

// The page as it stands now; the modal layer rebuilds it when it redraws.
QWidget* settings_view_new(Workspace& ws, QWidget* parent);

}  // namespace quarn::app
