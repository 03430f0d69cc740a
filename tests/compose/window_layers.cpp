// The message windows' tests run the main window as the program does: with the account
// commands and the message windows' commands attached.
#include "tests/support/window_layers.h"

#include "accounts/account_commands.h"
#include "compose/replies.h"
#include "mainwindow/main_window.h"

void AttachWindowLayers(MainWindow& form) {
  AttachAccountCommands(form);
  AttachMessageCommands(form);
}
