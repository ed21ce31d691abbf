// Where a folder chooser of the backup view opens: the folder last used when
// it is still there, else the home folder (never the working directory the
// program happened to start in).
#pragma once

#include <QDir>
#include <QString>
#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace quarn::backup {

inline QString folder_dialog_start(std::initializer_list<std::filesystem::path> used) {
  for (const auto& p : used) {
    std::error_code ec;
    if (!p.empty() && p.is_absolute() && std::filesystem::is_directory(p, ec)) {
      return QString::fromStdString(p.string());
    }
  }
  return QDir::homePath();
}

}  // namespace quarn::backup
