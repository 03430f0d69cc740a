/*
 * Builds and writes the XDG autostart entry. AutostartFolder picks the folder: the process-wide
 * override first, then $XDG_CONFIG_HOME, then the home folder. An Autostart object fixes its
 * folder and program when it is constructed. EntryText assembles the file, and its Exec line comes
 * from DesktopEntryExec, which quotes each word and then applies the desktop-entry string escapes
 * through EscapeEntryString. SetRegistered either replaces the file in one step through QSaveFile
 * or deletes it.
 */
#include "platform/autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "mail/mx_exception.h"

namespace {

// The override is a function-local static, so it exists before its first use; an empty string
// means there is no override.
QString& FolderOverride() {
  static QString folder;
  return folder;
}

// cleanPath also resolves "." and ".." segments, so "/a/b/../c/" becomes "/a/c" and EntryFile can
// always join with a single "/".
QString WithoutSlash(const QString& folder) {
  // cleanPath drops final slashes too ("/" stays "/").
  return QDir::cleanPath(folder);
}

// A desktop-entry string value: backslash and the control characters the format names.
QString EscapeEntryString(const QString& text) {
  QString out;
  out.reserve(text.size() + 8);
  // Every other character, including quotes and non-ASCII text, is copied unchanged; "a<tab>b"
  // becomes the four characters a, backslash, t, b.
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Std(const QString& text) {
  return text.toStdString();
}

}  // namespace

QString AutostartFolder() {
  if (!FolderOverride().isEmpty()) return FolderOverride();
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and the home-folder default is used.
  if (!config.isEmpty() && QDir::isAbsolutePath(config)) return WithoutSlash(config + "/autostart");
  return WithoutSlash(QDir::homePath() + "/.config/autostart");
}

void SetAutostartFolder(const QString& folder) {
  // An empty folder clears the override, so AutostartFolder falls back to the environment again.
  FolderOverride() = folder.isEmpty() ? QString() : WithoutSlash(folder);
}

QString DesktopEntryExec(const QString& program, const QStringList& arguments) {
  // Inside a quoted argument a double quote, backquote, dollar sign and backslash are
  // escaped with a backslash; a percent sign would start a field code and is doubled.
  // The whole value is then a desktop-entry string, whose own escapes come on top.
  QString line;
  // The program path is quoted and escaped exactly like an argument. For example, program "/opt/My
  // App/torvane" with argument "50%" gives "/opt/My App/torvane" "50%%", each in double quotes.
  for (const QString& argument : QStringList{program} + arguments) {
    if (!line.isEmpty()) line += ' ';
    line += '"';
    for (const QChar c : argument) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') {
        line += '\\';
        line += c;
      } else if (c == '%') {
        line += QStringLiteral("%%");
      } else {
        line += c;
      }
    }
    line += '"';
  }
  // The order matters: the quoting escapes come first, and the string escapes then double every
  // backslash. An argument a$b becomes "a\$b" at the quoting step and "a\\$b" in the file;
  // reversing the steps would lose one layer.
  return EscapeEntryString(line);
}

// The default folder is resolved here, so a later SetAutostartFolder does not move an existing
// object's entry.
Autostart::Autostart(QString folder, QString program)
    : folder_(folder.isEmpty() ? AutostartFolder() : WithoutSlash(folder)),
      program_(program.isEmpty() ? QCoreApplication::applicationFilePath() : program) {}

void Autostart::SetApplicationName(const QString& name) {
  // All checks run before name_ changes, so when the name is refused the previous name stays in
  // place.
  if (name.isEmpty() || name == "." || name == ".." || name.contains('/') ||
      name.contains(QChar(0))) {
    throw EMxException("'" + Std(name) + "' cannot name an autostart entry");
  }
  name_ = name;
}

QString Autostart::EntryFile() const {
  return folder_ + "/" + name_ + ".desktop";
}

// Only the file's presence is checked, so an entry whose Exec points to a different program path
// still counts as registered.
bool Autostart::Registered() const {
  return QFileInfo::exists(EntryFile());
}

QByteArray Autostart::EntryText() const {
  QString text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  // Only Name and Exec vary; Name gets the string escapes alone, while Exec already has both
  // layers.
  text += "Name=" + EscapeEntryString(name_) + "\n";
  text += "Exec=" + DesktopEntryExec(program_, arguments_) + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text.toUtf8();
}

void Autostart::SetRegistered(bool on) {
  const QString file = EntryFile();
  if (!on) {
    QFile entry(file);
    // A missing file is not an error; a failed removal reports Qt's error text.
    if (entry.exists() && !entry.remove()) {
      throw EMxException("Cannot delete the autostart entry '" + Std(file) +
                         "': " + Std(entry.errorString()));
    }
    return;
  }
  // mkpath creates missing parent folders and returns true when the folder already exists.
  if (!QDir().mkpath(folder_)) {
    throw EMxException("Cannot create the autostart folder '" + Std(folder_) + "'");
  }
  QSaveFile entry(file);
  // QSaveFile writes to a temporary file and renames it on commit, so the old entry is replaced
  // whole or left as it was. Commit also reports earlier write errors.
  if (!entry.open(QIODevice::WriteOnly) || entry.write(EntryText()) < 0 || !entry.commit()) {
    throw EMxException("Cannot write the autostart entry '" + Std(file) +
                       "': " + Std(entry.errorString()));
  }
}
