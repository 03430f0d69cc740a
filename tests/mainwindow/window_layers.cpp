// The main window's tests run it without the layers above it.
#include "tests/support/window_layers.h"

void AttachWindowLayers(MainWindow&) {}
