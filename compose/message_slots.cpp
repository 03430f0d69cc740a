/*
 * Finds, creates and frees the message windows held in the main window's registry, one per place.
 * NewMessageWindow takes the lowest free place and records it in the window. WriteNewEmail checks
 * for an account, builds a draft and hands it to a new window. FreeMessageWindow closes a window,
 * then clears and deletes it only if it still holds its place.
 */
#include "compose/message_slots.h"

#include <algorithm>

#include "compose/message_window.h"
#include "compose/reply_builder.h"
#include "mainwindow/main_window_control.h"
#include "platform/dialogs.h"
#include "platform/window_registry.h"
#include "store/account_settings.h"
#include "store/message_store.h"
#include "store/settings_keys.h"
#include "store/settings_store.h"

MessageWindow* MessageWindowInSlot(const WindowRegistry& registry, int k) {
  // Places out of range read as empty rather than reaching the registry's indexer.
  if (k < 0 || k >= registry.Capacity()) return nullptr;
  // qobject_cast gives null for an empty place or one holding another kind of window.
  return qobject_cast<MessageWindow*>(registry[k]);
}

MessageWindow* MessageWindowInSlot(MainWindowControl& form, int k) {
  return MessageWindowInSlot(form.MessageWindowRegistry(), k);
}

MessageWindow* NewMessageWindow(MainWindowControl& form) {
  WindowRegistry& registry = form.MessageWindowRegistry();
  const int k = registry.FirstFree();
  if (k < 0) {
    dialogs().ShowMessage(
        "You cannot open more than 50 message windows at once. Close one of them first.");
    return nullptr;
  }
  // Created with no owner and no store; the constructor takes the settings store from the main
  // window.
  auto* window = new MessageWindow(nullptr, nullptr, &form);
  window->EnterRegistry(registry, k);
  return window;
}

MessageWindow* WriteNewEmail(MainWindowControl& form) {
  SettingsStore& settings = form.Settings();
  const int user_count = ReadSetting(settings, setting::MailUserCount);
  // A count of -1 means no account has been set up.
  if (user_count == -1) {
    dialogs().ShowMessage("You cannot send any messages until you setup an Account", form.Widget());
    return nullptr;
  }
  // The selected account: the node itself, or the account of a folder node.
  int preselected = 0;
  const QString account = form.CurrentAccountName();
  if (!account.isEmpty()) {
    // A name that is no longer found gives a negative index, which falls back to the first
    // account.
    preselected = std::max(0, AccountIndexByName(settings, account.toStdString()));
  }
  const MessageDraft draft = NewMessageDraft(settings, user_count, preselected);
  MessageWindow* window = NewMessageWindow(form);
  if (window == nullptr) return nullptr;
  window->TakeDraft(draft);
  return window;
}

void FreeMessageWindow(MainWindowControl& form, int k) {
  MessageWindow* window = MessageWindowInSlot(form, k);
  if (window == nullptr) return;
  window->close();
  // An accepted close has already taken the window out of its place (FormClose calls
  // LeaveRegistry), and WA_DeleteOnClose deletes it. A cancelled close leaves it here, and it is
  // then cleared and deleted anyway.
  if (MessageWindowInSlot(form, k) == window) {
    form.MessageWindowRegistry().Clear(k);
    delete window;  // its destructor waits for a running send job
  }
}
