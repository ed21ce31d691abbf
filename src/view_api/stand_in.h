// The body of a view whose own issue has not been built: its name, what it
// was opened for, and a plain sentence that it is not built yet.
#pragma once

#include <QString>
#include <QWidget>

namespace quarn::app {

// Fills `view` (which has no layout yet) with the stand-in's text.
void fill_stand_in(QWidget* view, const QString& title, const QString& detail);

// The sentence every stand-in shows.
QString not_built_text(const QString& what);

}  // namespace quarn::app
