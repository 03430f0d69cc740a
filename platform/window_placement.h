// Window placement memory: a window's position, size and maximized state are kept in the
// settings store under "Windows/<name>/..." when it closes and put back before it shows.
#pragma once

#include <QString>

class QWidget;
class SettingsStore;

void SaveWindowPlacement(SettingsStore& store, const QString& name, const QWidget* window);
// Puts back what was saved; returns false (and changes nothing) when nothing was saved or
// a saved value is no number.
// With `with_position` false only the size is put back.
bool RestoreWindowPlacement(const SettingsStore& store, const QString& name, QWidget* window,
                            bool with_position = true);
// Centres `window` over `over`, or on the screen it is on when `over` is null.
void CenterWindow(QWidget* window, const QWidget* over = nullptr);
