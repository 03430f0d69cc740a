// The account dialog ("Account Setup"): the user creates or changes an account in
// it. The commands that open it fill it from the account's keys first; confirming it
// writes the keys of account `AccountIndex` into the settings store (in memory only; the
// commands save the store).
#pragma once

#include <QButtonGroup>
#include <QPointer>

#include <map>
#include <vector>

#include "platform/base_forms.h"
#include "store/account_settings.h"
#include "ui_account_dialog.h"

class SettingsStore;
class FilePickerDialog;

class AccountDialog : public WorkAreaDialog, private Ui::AccountDialog {
  Q_OBJECT

 public:
  AccountDialog(QWidget* owner, SettingsStore& settings);
  ~AccountDialog() override;

  // The account whose keys the dialog writes.
  int AccountIndex = 0;
  // Adding a new account: confirming also writes "MailUserCount" = AccountIndex.
  bool AddMode = false;

  // Fills the fields from the keys of AccountIndex as Add or Edit shows them (by AddMode),
  // with the password from the secret store where it is kept, and lets both check boxes
  // apply their rule. A line under the fields says so when no secret store answers.
  void FillFromSettings();
  void Fill(const TAccountDialogValues& values);

  // The chosen new-mail action, 0 to 3 ("RadioNumber").
  int ActionValue() const;
  void SetActionValue(int action);
  // The chosen protection of the POP3 and the SMTP connection.
  TAccountSecurity IncomingSecurityValue() const;
  TAccountSecurity OutgoingSecurityValue() const;
  // Whether "Ok" refuses while `field` is empty.
  bool IsRequired(const QWidget* field) const;
  // The help context of a field (0 when it has none).
  int HelpContext(const QWidget* field) const;
  // The picker opened last by a "..." button (alive while the dialog lives).
  FilePickerDialog* LastPicker() const;

 private:
  // Handlers.
  void FormActivate();
  void OnActionChosen();
  void OnDeleteFromServerAfterToggled();
  void OnLeaveMailOnServerToggled();
  // A protection is chosen: the port follows when it holds a usual port.
  void OnIncomingSecurityChanged();
  void OnOutgoingSecurityChanged();
  void OnOkClicked();
  void OnBrowseWaveClicked();
  void OnBrowseProgramClicked();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void SetRequired(QWidget* field, bool required);
  // The first required field that is empty, in tab order, or null.
  QLineEdit* FirstMissingField() const;
  QString CaptionOf(const QWidget* field) const;
  void Refuse(QLineEdit* field, const QString& text);
  void WriteKeys();
  void OpenPicker(bool pick_wave);

  SettingsStore& settings_;
  // Why the kept password could not be read for the field; empty when it was.
  QString password_unread_;
  QButtonGroup* action_group_;
  std::vector<QWidget*> required_;
  std::map<const QWidget*, int> help_contexts_;
  QPointer<FilePickerDialog> last_picker_;
};
