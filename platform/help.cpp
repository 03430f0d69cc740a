/*
 * Turns a context number into an anchor on the shipped help page and opens it.
 */
#include "platform/help.h"

#include "platform/dialogs.h"
#include "platform/program_folder.h"

QString HelpFilePath() {
  return ShippedFile("help/Torvane.html");
}

QUrl HelpUrl(int context) {
  QUrl url = QUrl::fromLocalFile(HelpFilePath());
  // Context 7 gives the fragment "context-7".
  url.setFragment("context-" + QString::number(context));
  return url;
}

void ShowHelp(int context) {
  dialogs().OpenUrl(HelpUrl(context));
}
