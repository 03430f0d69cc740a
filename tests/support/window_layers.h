// The window layers a test program attaches to every main window its fixtures start, as
// app/main.cpp does for the program. Each window test program defines this function in
// its own window_layers.cpp: the main window's tests attach nothing, the account layer's
// tests attach the account commands, the message windows' tests both.
#pragma once

class MainWindow;

void AttachWindowLayers(MainWindow& form);
