#include "src/kit/save_prompt.h"

#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>
#include <algorithm>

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
  // Qt's own size leaves the detail columns a few pixels each, which cut
  // the dates: the name takes what the others leave, and they take what
  // their texts need.
  // Fitted once a folder is read rather than on every change of the list,
  // which costs a pass over every row of a large folder.
  if (auto* list = d->findChild<QTreeView*>("treeView")) {
    QHeaderView* head = list->header();
    head->setStretchLastSection(false);
    head->setSectionResizeMode(0, QHeaderView::Stretch);
    auto fit = [list] {
      for (int c = 1; c < list->header()->count(); ++c) list->resizeColumnToContents(c);
    };
    fit();
    if (auto* files = d->findChild<QFileSystemModel*>()) {
      QObject::connect(files, &QFileSystemModel::directoryLoaded, list, fit);
    }
  }
  QSize size(820, 500);
  if (window != nullptr) size = size.boundedTo(window->size() - QSize(40, 40));
  d->resize(size.expandedTo(d->minimumSizeHint()));
  return d;
}

}  // namespace quarn::kit
