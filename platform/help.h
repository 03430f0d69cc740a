// The help: one HTML page under help/ with an anchor per context number, opened in the
// default browser.
#pragma once

#include <QString>
#include <QUrl>

// The help file of the program ("help/Torvane.html" of the shipped files).
QString HelpFilePath();
// The address of a help context: the help file with the anchor "context-<n>".
QUrl HelpUrl(int context);
// Opens the help at `context`; a failure reports nothing.
void ShowHelp(int context);
