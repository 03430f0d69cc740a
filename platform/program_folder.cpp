/*
 * Decides where the program keeps its files and remembers that choice for the rest of the run.
 * ChooseProgramFolder takes the first --home argument, then TORVANE_HOME, then the default.
 * PrepareProgramFolder creates whatever is missing. SetProgramFolder stores the result in one
 * static string that ProgramFolder and the paths built on it read; until that string is set,
 * ProgramFolder answers with the executable's folder. Every folder passes through WithSlash, so
 * file names can be appended directly.
 */
#include "platform/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "mail/mx_exception.h"
#include "store/paths.h"
#include "store/settings_store.h"

namespace {

// Absolute, cleaned and ending in one slash: "data/../x" under /home/u becomes "/home/u/x/", and
// the root stays "/".
QString WithSlash(QString folder) {
  folder = QDir::cleanPath(QDir(folder).absolutePath());
  if (!folder.endsWith('/')) folder += '/';
  return folder;
}

// Empty means no folder has been set yet.
QString& CurrentFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QString ExecutableFolder() {
  if (QCoreApplication::instance() != nullptr) {
    return WithSlash(QCoreApplication::applicationDirPath());
  }
  return WithSlash(QDir::currentPath());
}

QString ChooseProgramFolder(const QStringList& arguments) {
  for (int i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // A trailing "--home" with no value is skipped; "--home=/srv/t" gives "/srv/t/".
    if (arg == "--home" && i + 1 < arguments.size()) return WithSlash(arguments[i + 1]);
    if (arg.startsWith("--home=")) return WithSlash(arg.mid(7));
  }
  const QString env = qEnvironmentVariable("TORVANE_HOME");
  if (!env.isEmpty()) return WithSlash(env);
  return DefaultProgramFolder();
}

QString DefaultProgramFolder() {
  const QString exe = ExecutableFolder();
  if (QFileInfo(exe).isWritable()) return exe;
  return WithSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                   "/Torvane");
}

void PrepareProgramFolder(const QString& folder, const QString& shipped_folder) {
  QDir dir;
  if (!dir.mkpath(folder) || !dir.mkpath(folder + "/MAIL")) {
    throw EMxException("Cannot create the program folder '" + folder.toStdString() + "'");
  }
  const QString settings = WithSlash(folder) + kSettingsFileName;
  if (!QFileInfo::exists(settings)) {
    SettingsStore empty(settings);
    empty.SaveFile();
  }
  const QString from = WithSlash(shipped_folder.isEmpty() ? ExecutableFolder() : shipped_folder);
  for (const QString& name : kStatusBitmaps) {
    const QString target = WithSlash(folder) + name;
    // Files already in the folder are kept, and a bitmap that is not shipped is skipped.
    if (!QFileInfo::exists(target) && QFileInfo::exists(from + name))
      QFile::copy(from + name, target);
  }
}

QString InitProgramFolder(const QStringList& arguments) {
  const QString folder = ChooseProgramFolder(arguments);
  // The folder is prepared before it is set, so if creation throws, the current folder stays as it
  // was.
  PrepareProgramFolder(folder);
  SetProgramFolder(folder);
  return folder;
}

QString ProgramFolder() {
  if (CurrentFolder().isEmpty()) return ExecutableFolder();
  return CurrentFolder();
}

std::string ProgramFolderPath() {
  return WithoutFinalSlashes(ProgramFolder().toStdString());
}

void SetProgramFolder(const QString& folder) {
  CurrentFolder() = WithSlash(folder);
}

QString ShippedFile(const QString& relative_name) {
  const QString own = ProgramFolder() + relative_name;
  if (QFileInfo::exists(own)) return own;
  const QString beside = ExecutableFolder() + relative_name;
  if (QFileInfo::exists(beside)) return beside;
  return own;
}

QStringList ProgramFolderArguments() {
  const QString folder = ProgramFolder();
  if (folder == DefaultProgramFolder()) return {};
  // The trailing slash is dropped, so "/home/u/t/" is passed as "/home/u/t"; a lone "/" stays.
  return {QStringLiteral("--home"), folder.size() > 1 ? folder.chopped(1) : folder};
}

QString SettingsFilePath() {
  return ProgramFolder() + kSettingsFileName;
}
