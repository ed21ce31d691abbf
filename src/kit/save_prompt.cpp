#include "src/kit/save_prompt.h"

#include <QDir>

namespace quarn::kit {

QFileDialog* save_prompt(QWidget* window, const QString& id, const QString& title,
                         const QString& folder, const QString& name, const QString& filter,
                         const QString& suffix) {
  auto* d = new QFileDialog(window, title, folder, filter);
  d->setObjectName(id);
  d->setOption(QFileDialog::DontUseNativeDialog);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  if (!suffix.isEmpty()) d->setDefaultSuffix(suffix);
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowModality(Qt::WindowModal);
  if (!name.isEmpty()) d->selectFile(QDir(folder).filePath(name));
  return d;
}

}  // namespace quarn::kit
