// The program's shipped files (display.dis, skin/, the status bitmaps, help/) copied into a
// program folder, as an installation puts them beside the executable. Needs
// TORVANE_DATA_DIR, the data folder of the source tree.
#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace torvane_test {

// Copies every shipped file under the data folder into `program_folder`, keeping its place
// below it; the skin generator's sources stay behind.
inline void CopyShippedFiles(const QString& program_folder) {
  const QString data = QStringLiteral(TORVANE_DATA_DIR);
  QDirIterator it(data, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString source = it.next();
    const QString relative = QDir(data).relativeFilePath(source);
    if (relative.startsWith("generator/")) continue;
    const QString target = QDir(program_folder).filePath(relative);
    QDir().mkpath(QFileInfo(target).absolutePath());
    QFile::copy(source, target);
  }
}

}  // namespace torvane_test
