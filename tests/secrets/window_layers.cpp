// The secret store's tests run the main window with the account commands attached, as the
// account dialog and deleting an account need them.
#include "tests/support/window_layers.h"

#include "accounts/account_commands.h"
#include "mainwindow/main_window.h"

void AttachWindowLayers(MainWindow& form) {
  AttachAccountCommands(form);
}
