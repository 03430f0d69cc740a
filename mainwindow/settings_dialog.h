// The settings dialog: the options that hold for every account, on the pages
// "General", "Mail" and "Anti - Spam". It loads its controls from the settings store and
// "Ok" writes them straight back (and switches the start-with-the-desktop entry); the
// opener saves the store to its file after the dialog has closed.
#pragma once

#include <QDialog>
#include <QString>

#include "ui_settings_dialog.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class SettingsStore;

class SettingsDialog : public QDialog, private Ui::SettingsDialog {
  Q_OBJECT

 public:
  SettingsDialog(QWidget* owner, SettingsStore* store);
  ~SettingsDialog() override;

  // Loading before the dialog is shown: the boxes, the blacklist choice and the three
  // edits from the store, each edit enabled exactly when its box is checked.
  void LoadFromStore();

  // The blacklist choice, 0 or 1, and setting it (other values change nothing).
  int RBLType() const;
  void SetRBLType(int value);
  // Whether an edit must hold a value for "Ok" to pass.
  static bool Required(const QLineEdit* edit);

 private:
  // "Ok": writes every key of the dialog and switches the autostart entry; the dialog
  // ends with the OK result. A checked box whose edit is empty fails the required-value
  // check: a message names the edit, the dialog stays open and nothing is written.
  void OnOkClicked();
  // "Manage Whitelist": the whitelist dialog of the program folder, shown modally.
  void OnWhitelistClicked();
  // The blacklist choice is enabled while "Use Anti Spam Filtering" is checked.
  void OnUseSpamFilterToggled();
  // Each edit is enabled and required while its box is checked.
  void OnDeleteSpamAfterToggled();
  void OnDeleteTrashAfterToggled();
  void OnSkipLargeMessagesToggled();

  // Enables `edit` and marks it required while `box` is checked.
  static void FollowBox(const QCheckBox* box, QLineEdit* edit);
  // The first checked box whose edit is empty, as the label that names the edit; empty
  // when every required edit holds a value.
  QLineEdit* MissingRequiredValue(QString* label) const;

  SettingsStore* store_;
  QButtonGroup* rbl_type_ = nullptr;
};

// "Settings" of the main window: creates the dialog, loads it from `store`, shows it
// modally and saves the store to its file whatever the result (a failing save is shown).
// Returns the dialog's result.
int OpenSettingsDialog(QWidget* owner, SettingsStore& store);
