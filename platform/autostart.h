// Start with the desktop: one XDG autostart entry for the current user, a file
// "<application name>.desktop" in the user's autostart folder whose Exec line starts the
// program file by its full path. Switching on writes (or rewrites) the entry, switching
// off deletes it; nothing else reads or keeps the choice.
#pragma once

#include <QString>
#include <QStringList>

// The user's autostart folder: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart when
// that variable is unset or not an absolute path; the folder set with
// SetAutostartFolder instead when one is set. Ends without "/".
QString AutostartFolder();
// Replaces the autostart folder for the whole process (tests); an empty folder goes back
// to the user's own.
void SetAutostartFolder(const QString& folder);

// The Exec value of a desktop entry that runs `program` with `arguments`: the path and
// each argument in double quotes, with the characters that are special inside quotes, in
// field codes and in desktop-entry strings escaped, so that the entry starts exactly that
// file with exactly those arguments.
QString DesktopEntryExec(const QString& program, const QStringList& arguments = {});

class Autostart {
 public:
  // An entry for `program` (the running program's file when empty) in `folder` (the
  // autostart folder when empty).
  explicit Autostart(QString folder = {}, QString program = {});

  // The entry's name, "Torvane" in the program; its file is the name plus ".desktop".
  // A name that is empty, "." or "..", or holds a "/" raises EMxException.
  void SetApplicationName(const QString& name);
  QString ApplicationName() const { return name_; }

  QString Folder() const { return folder_; }
  QString Program() const { return program_; }
  // The arguments the entry starts the program with (none unless set), such as the
  // "--home" of the program folder it was started with.
  void SetArguments(const QStringList& arguments) { arguments_ = arguments; }
  QStringList Arguments() const { return arguments_; }
  // Full path of the entry file.
  QString EntryFile() const;

  // Whether the entry file exists.
  bool Registered() const;
  // Writes the entry (making the folder when needed; the file replaced whole) or deletes
  // it; deleting a missing entry is no error. Raises EMxException when the file cannot
  // be written or deleted.
  void SetRegistered(bool on);
  // The entry's text as SetRegistered(true) writes it.
  QByteArray EntryText() const;

 private:
  QString folder_;
  QString program_;
  QStringList arguments_;
  QString name_ = QStringLiteral("Torvane");
};
