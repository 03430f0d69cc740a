// The account layer's tests run the main window with the account commands attached.
#include "tests/support/window_layers.h"

#include "accounts/account_commands.h"
#include "mainwindow/main_window.h"

void AttachWindowLayers(MainWindow& form) {
  AttachAccountCommands(form);
}
