// The program folder: every file the program keeps lives there (settings, MAIL/, logs,
// saved attachments). Chosen once at start-up from --home DIR, the environment variable
// TORVANE_HOME, the folder of the executable, or ~/.local/share/Torvane when the folder of
// the executable cannot be written.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

// Name of the settings file inside the program folder.
inline constexpr const char* kSettingsFileName = "Torvane.cfg";

// Picks the program folder from the command line (the arguments of the program, without
// the program name or with it) and the environment, creates it with its MAIL/ folder and
// an empty settings file when they are missing, and makes it the current program folder.
// Raises EMxException when the folder cannot be created.
QString InitProgramFolder(const QStringList& arguments);

// The folder the arguments and environment select, without creating anything.
QString ChooseProgramFolder(const QStringList& arguments);
// The folder chosen when neither --home nor TORVANE_HOME names one.
QString DefaultProgramFolder();
// The arguments that make another start of the program open the current program folder:
// "--home" and the folder when it is not the default one, else none.
QStringList ProgramFolderArguments();

// The status bitmaps of the message list, read from the program folder.
inline const QStringList kStatusBitmaps = {"mailunread.bmp", "mailread.BMP", "tick.BMP",
                                           "question.BMP"};

// Creates the folder, its MAIL/ folder and an empty settings file where missing, and copies
// the status bitmaps shipped in `shipped_folder` (beside the executable) into it where they
// are missing.
void PrepareProgramFolder(const QString& folder, const QString& shipped_folder = {});

// The current program folder, always ending with "/". Before InitProgramFolder or
// SetProgramFolder it is the folder of the executable.
QString ProgramFolder();
void SetProgramFolder(const QString& folder);
// The same without the final slash, for the store's functions that take the folder.
std::string ProgramFolderPath();

// The folder of the executable, ending with "/".
QString ExecutableFolder();

// A file shipped with the program (skin, status bitmaps, help): taken from the program
// folder when it is there, else from beside the executable. When it is in neither place
// the program folder's path is returned, so that an error names where it was looked for.
QString ShippedFile(const QString& relative_name);

// Full path of the settings file of the current program folder.
QString SettingsFilePath();
