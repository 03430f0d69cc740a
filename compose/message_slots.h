// The main window's side of the message windows: "Write New Email" and the operations on
// the message windows kept in the main window's MessageWindowRegistry (message window k in
// place k). Main thread only.
#pragma once

class MainWindowControl;
class MessageWindow;
class WindowRegistry;

// The message window in place k of `registry` (of `form`'s registry), or null.
MessageWindow* MessageWindowInSlot(const WindowRegistry& registry, int k);
MessageWindow* MessageWindowInSlot(MainWindowControl& form, int k);
// Creates a message window of `form` in the lowest free place of its registry and sets its
// WindowSlot; null after telling the user when all 50 places are taken. The window is not
// shown.
MessageWindow* NewMessageWindow(MainWindowControl& form);

// "Write New Email": an empty message window with the From box filled from the accounts
// and the selected account preselected. Null when there is no account or no free place.
MessageWindow* WriteNewEmail(MainWindowControl& form);

// Closes the window in place k (its close prompt runs); frees it when it stays.
void FreeMessageWindow(MainWindowControl& form, int k);
