#include "compose/message_slots.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

#include "compose/message_window.h"
#include "mainwindow/main_window_control.h"
#include "platform/dialogs.h"
#include "platform/window_slots.h"
#include "store/account_settings.h"
#include "store/message_store.h"
#include "store/settings_store.h"

namespace {

bool ValidSlot(int k) {
  return k >= 0 && k < kMessageSlotCount;
}

}  // namespace

TForm4* MessageWindowInSlot(int k) {
  if (!ValidSlot(k)) return nullptr;
  return qobject_cast<TForm4*>(MessageWindowTable[kFirstMessageSlot + k]);
}

TForm4* NewMessageWindow(MainWindowControl* main_window) {
  const int k = MessageWindowTable.FirstFreeMessageWindow();
  if (k < 0) {
    dialogs().ShowMessage(
        "You cannot open more than 50 message windows at once. Close one of them first.");
    return nullptr;
  }
  auto* window = new TForm4(nullptr, nullptr, main_window);
  window->WindowSlot = k;
  MessageWindowTable.Set(kFirstMessageSlot + k, window);
  return window;
}

TForm4* WriteNewEmail(MainWindowControl& form) {
  SettingsStore& settings = form.Settings();
  const int user_count = settings.ReadInteger("MailUserCount", -1);
  if (user_count == -1) {
    dialogs().ShowMessage("You cannot send any messages until you setup an Account", form.Widget());
    return nullptr;
  }
  TForm4* window = NewMessageWindow(&form);
  if (window == nullptr) return nullptr;
  const int k = window->WindowSlot;

  window->Edited = false;
  window->JfComboBox1->setUpdatesEnabled(false);
  for (int n = 0; n <= user_count; ++n) {
    const QString prefix = AccountKeyPrefix(n);
    window->JfComboBox1->addItem(settings.ReadString(prefix + "RealName", "Error") + " <" +
                                 settings.ReadString(prefix + "ReturnAddress", "Error") + ">");
  }
  window->JfComboBox1->setUpdatesEnabled(true);

  // The selected account: the node itself, or the account of a folder node.
  int preselected = 0;
  const QString account = form.CurrentAccountName();
  if (!account.isEmpty()) {
    preselected = std::max(0, AccountIndexByName(settings, account.toStdString()));
  }
  if (preselected < window->JfComboBox1->count()) {
    window->JfComboBox1->setCurrentIndex(preselected);
  }

  window->WindowSlot = k;
  ShowFilledMessageWindow(*window, false);
  window->JfComboBox2->setFocus();
  return window;
}

void ShowFilledMessageWindow(TForm4& window, bool parse_from_text) {
  window.ParseFromText = parse_from_text;
  window.JfBitBtn5->setEnabled(false);
  window.JfBitBtn10->setVisible(false);
  window.JfBitBtn11->setVisible(false);
  window.JfBitBtn12->setVisible(false);
  window.Formatted = false;
  window.Show();
  window.FillFontBoxes();
  window.MarkFilled();
}

void AddFontsize(int k) {
  if (TForm4* window = MessageWindowInSlot(k)) window->AddFontsize();
}

void FreeMessageWindow(int k) {
  TForm4* window = MessageWindowInSlot(k);
  if (window == nullptr) return;
  window->close();
  if (MessageWindowInSlot(k) == window) {
    ClearMessageWindowSlot(k);
    delete window;  // its destructor waits for a running send job
  }
}

void ClearMessageWindowSlot(int k) {
  if (ValidSlot(k)) MessageWindowTable.Clear(kFirstMessageSlot + k);
}

void SetMessageWindowCaption(int k) {
  TForm4* window = MessageWindowInSlot(k);
  if (window == nullptr) return;
  window->UpdateCaption();
  QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ShowMailWindow(int k) {
  if (TForm4* window = MessageWindowInSlot(k)) window->Show();
}

void AddAddressFromBook(int k, int pick_target, const QString& display_name,
                        const QString& email_address) {
  if (TForm4* window = MessageWindowInSlot(k)) {
    window->TakePickedAddress(pick_target, display_name, email_address);
  }
}
