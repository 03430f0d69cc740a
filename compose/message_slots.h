// The main window's side of the message windows: "Write New Email" and the slot
// operations the windows and their openers call (message window k is in slot 50 + k of
// MessageWindowTable). Main thread only.
#pragma once

#include <QString>

class MainWindowControl;
class TForm4;

// The message window in slot 50 + k, or null.
TForm4* MessageWindowInSlot(int k);
// Creates a message window in the lowest free slot and sets its WindowSlot; null after
// telling the user when all 50 slots are taken. The window is not shown; it belongs to
// `main_window` (may be null).
TForm4* NewMessageWindow(MainWindowControl* main_window = nullptr);

// "Write New Email": an empty message window with the From box filled from the accounts
// and the selected account preselected. Null when there is no account or no free slot.
TForm4* WriteNewEmail(MainWindowControl& form);

// Shows a window an opener has filled as an outgoing message: Send on, the view-only
// buttons hidden, plain text until the user formats it, nothing counted as edited yet.
void ShowFilledMessageWindow(TForm4& window, bool parse_from_text);

void AddFontsize(int k);
// Closes the window in slot 50 + k (its close prompt runs); frees it when it stays.
void FreeMessageWindow(int k);
void ClearMessageWindowSlot(int k);
void SetMessageWindowCaption(int k);
void ShowMailWindow(int k);
// The contact picked in the address book for the window in slot 50 + k.
void AddAddressFromBook(int k, int pick_target, const QString& display_name,
                        const QString& email_address);
