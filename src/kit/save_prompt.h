// The save prompt of the dialogs that write a file: the program's own file
// dialog rather than the desktop's, so it is the same on every desktop and
// under test.
#pragma once

#include <QFileDialog>
#include <QString>
#include <QWidget>

namespace quarn::kit {

// A window-modal prompt for a new file, starting in `folder` with `name`
// suggested; it deletes itself when closed. The caller connects
// fileSelected and opens it.
QFileDialog* save_prompt(QWidget* window, const QString& id, const QString& title,
                         const QString& folder, const QString& name, const QString& filter,
                         const QString& suffix);

}  // namespace quarn::kit
