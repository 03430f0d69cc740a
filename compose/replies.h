// The main window's commands that open a message window filled from an existing message:
// reply to, forward and redirect the selected list row or an open message window, open a
// stored message from the list, and write a spam report. Main thread only.
#pragma once

#include "compose/reply_builder.h"

class MainWindowControl;
class MessageWindow;

// "Reply to Email", "Forward Email", "Redirect Email": acts when the list has a selected
// row; returns the new window, or null when none was opened.
MessageWindow* ReplyToListRow(MainWindowControl& form, TReplyKind kind);

// `ReplyToMessage`, `ForwardMessage`, `RedirectMessage`: from the message window in slot
// 50 + k; null when that slot holds no window or no slot is free.
MessageWindow* ReplyToWindow(MainWindowControl& form, TReplyKind kind, int k);

// A double click on a list row: marks the message read, ends the account's new-mail
// signals and opens the message in a window of its own. Null when nothing was opened.
MessageWindow* OpenStoredMessage(MainWindowControl& form);

// "Report This Message As Spam" with the reportable blacklist: a window addressed to its
// reporting address with the row's body and header files attached. Null when the list has
// no current row or no slot is free.
MessageWindow* OpenSpamReport(MainWindowControl& form);

// The compose layer's side of the main window: attaches "Write New Email"
// (compose/message_slots.h) and the commands above to the window.
void AttachMessageCommands(MainWindowControl& form);
