/*
 * Connects the settings dialog's controls to the settings store. LoadFromStore reads the numbers
 * into the boxes and edits, and each box's toggle handler then enables its edit and marks it
 * required. "Ok" first checks that every required edit holds a value, then writes each key back as
 * text or as a number, and registers or removes the autostart entry between those writes.
 * OpenSettingsDialog creates the dialog, loads it and runs it, and saves the store to its file
 * once the dialog is gone.
 */
#include "mainwindow/settings_dialog.h"

#include <QButtonGroup>
#include <QRegularExpressionValidator>

#include <climits>

#include "mail/mx_exception.h"
#include "mainwindow/whitelist_dialog.h"
#include "platform/autostart.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/window_placement.h"
#include "store/settings_keys.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

// The dynamic property FollowBox sets on an edit and Required reads back, so an edit carries its
// own required flag.
constexpr const char* kRequiredProperty = "required";

// Boolean keys are stored as the text "1" or "0", the same form that LoadFromStore compares with
// 1.
QString OneOrZero(bool checked) {
  return checked ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* owner, SettingsStore* store)
    : QDialog(owner), store_(store) {
  setupUi(this);
  // The ids given to the two buttons are the stored RBLType values: extreme is 0 and summit is 1.
  rbl_type_ = new QButtonGroup(this);
  rbl_type_->setObjectName("blacklistButtons");
  rbl_type_->addButton(extremeBlacklistButton, 0);
  rbl_type_->addButton(summitBlacklistButton, 1);

  // Whole numbers from 0 to the largest integer the store keeps (2147483647), so that every
  // value typed reads back as an integer and every stored value fits the edit.
  const QRegularExpression whole_number(QStringLiteral(
      "[0-9]{0,9}|1[0-9]{9}|20[0-9]{8}|21[0-3][0-9]{7}|214[0-6][0-9]{6}|2147[0-3][0-9]{5}|"
      "21474[0-7][0-9]{4}|214748[0-2][0-9]{3}|2147483[0-5][0-9]{2}|21474836[0-3][0-9]|"
      "214748364[0-7]"));
  for (QLineEdit* edit : {deleteSpamDaysEdit, deleteTrashDaysEdit, skipSizeEdit}) {
    // Ten characters is the length of 2147483647, so the length limit agrees with the validator.
    edit->setMaxLength(10);
    edit->setValidator(new QRegularExpressionValidator(whole_number, edit));
  }

  connect(useSpamFilterBox, &QCheckBox::toggled, this, &SettingsDialog::OnUseSpamFilterToggled);
  connect(deleteSpamAfterBox, &QCheckBox::toggled, this, &SettingsDialog::OnDeleteSpamAfterToggled);
  connect(deleteTrashAfterBox, &QCheckBox::toggled, this,
          &SettingsDialog::OnDeleteTrashAfterToggled);
  connect(skipLargeMessagesBox, &QCheckBox::toggled, this,
          &SettingsDialog::OnSkipLargeMessagesToggled);
  connect(okButton, &QPushButton::clicked, this, &SettingsDialog::OnOkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(whitelistButton, &QPushButton::clicked, this, &SettingsDialog::OnWhitelistClicked);
  CenterWindow(this, owner);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::LoadFromStore() {
  // Each of these keys turns its box on only when the stored value is exactly 1; 0, 2 or -5 all
  // leave it unchecked.
  const std::pair<QCheckBox*, const IntegerSetting&> boxes[] = {
      {minimizedOnStartBox, setting::MinimizedOnStart},
      {startWithSessionBox, setting::LoadWithWindows},
      {wavesOnlyMinimizedBox, setting::PlayWavesMinimized},
      {closeButtonMinimizesBox, setting::XButtonMinimizes},
      {skipLargeMessagesBox, setting::SkipMessage},
      {deleteSpamAfterBox, setting::AutoDeleteSpam},
      {deleteTrashAfterBox, setting::AutoDeleteTrash},
      {deleteAttachmentsBox, setting::AutoDeleteFileAttach},
      {useSpamFilterBox, setting::UseRBL},
      {deleteSpamFromServerBox, setting::DeleteDetectedSpamfromServer},
  };
  // A hand-edited value that is no number reads as its default: the dialog still opens,
  // says once what it met, and "Ok" writes a sound value.
  TSettingsNumbers numbers(*store_);
  for (const auto& [box, key] : boxes) box->setChecked(numbers.Read(key, INT_MIN, INT_MAX) == 1);
  // The box is the inverse of the key: a stored 0 means HTML is shown as text, and "Ok" writes it
  // back the same way.
  htmlAsTextBox->setChecked(numbers.Read(setting::HtmlIsText, INT_MIN, INT_MAX) == 0);

  if (numbers.Read(setting::UseRBL, INT_MIN, INT_MAX) != 1) blacklistGroup->setEnabled(false);
  SetRBLType(numbers.Read(setting::RBLType, INT_MIN, INT_MAX));  // other values check neither

  // Unlike the flags, the day counts are read within 0 to kDayCountLimit, so the edit is filled
  // from a value inside that range.
  deleteSpamDaysEdit->setText(
      QString::number(numbers.Read(setting::AutoDeleteSpamInterVal, 0, kDayCountLimit)));
  deleteTrashDaysEdit->setText(
      QString::number(numbers.Read(setting::AutoDeleteTrashInterVal, 0, kDayCountLimit)));
  skipSizeEdit->setText(QString::number(numbers.Read(setting::SkipMessageSize, 0, INT_MAX)));

  // setChecked emits toggled only when the state changes, so a box that keeps its unchecked state
  // would not update its edit; calling the handlers here gives every edit its enabled and required
  // state.
  OnDeleteSpamAfterToggled();
  OnDeleteTrashAfterToggled();
  OnSkipLargeMessagesToggled();
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

int SettingsDialog::RBLType() const {
  // No checked button gives -1, which also returns 1, so the stored value is always 0 or 1.
  return rbl_type_->checkedId() == 0 ? 0 : 1;
}

void SettingsDialog::SetRBLType(int value) {
  // An id with no button, such as 2 or -1, finds no button and leaves both buttons as they are.
  if (QAbstractButton* item = rbl_type_->button(value)) item->setChecked(true);
}

bool SettingsDialog::Required(const QLineEdit* edit) {
  return edit->property(kRequiredProperty).toBool();
}

void SettingsDialog::FollowBox(const QCheckBox* box, QLineEdit* edit) {
  edit->setEnabled(box->isChecked());
  // An unchecked box's edit is disabled and not required, so an empty value there does not stop
  // "Ok".
  edit->setProperty(kRequiredProperty, box->isChecked());
}

void SettingsDialog::OnUseSpamFilterToggled() {
  blacklistGroup->setEnabled(useSpamFilterBox->isChecked());
}

void SettingsDialog::OnDeleteSpamAfterToggled() {
  FollowBox(deleteSpamAfterBox, deleteSpamDaysEdit);
}

void SettingsDialog::OnDeleteTrashAfterToggled() {
  FollowBox(deleteTrashAfterBox, deleteTrashDaysEdit);
}

void SettingsDialog::OnSkipLargeMessagesToggled() {
  FollowBox(skipLargeMessagesBox, skipSizeEdit);
}

QLineEdit* SettingsDialog::MissingRequiredValue(QString* label) const {
  // The list's order decides which empty edit is reported when several are empty; a box or a label
  // supplies the name shown in the message.
  const std::pair<QLineEdit*, QString> edits[] = {
      {skipSizeEdit, skipLargeMessagesBox->text()},
      {deleteSpamDaysEdit, deleteSpamDaysLabel->text()},
      {deleteTrashDaysEdit, deleteTrashDaysLabel->text()},
  };
  for (const auto& [edit, name] : edits) {
    if (Required(edit) && edit->text().trimmed().isEmpty()) {
      *label = name;
      return edit;
    }
  }
  return nullptr;
}

void SettingsDialog::OnOkClicked() {
  QString label;
  if (QLineEdit* missing = MissingRequiredValue(&label)) {
    dialogs().MessageBox(this, QMessageBox::Warning, windowTitle(),
                         "Please enter a value for \"" + label + "\".", QMessageBox::Ok,
                         QMessageBox::Ok);
    // Switches to the page that holds the empty edit, so that the focus lands on a widget the user
    // can see.
    for (int page = 0; page < pages->count(); ++page) {
      if (pages->widget(page)->isAncestorOf(missing)) pages->setCurrentIndex(page);
    }
    missing->setFocus();
    return;
  }

  QString autostart_error;
  WriteSettingText(*store_, setting::MinimizedOnStart, OneOrZero(minimizedOnStartBox->isChecked()));
  WriteSettingText(*store_, setting::LoadWithWindows, OneOrZero(startWithSessionBox->isChecked()));
  // A failing registration is kept for later instead of ending the handler, so the writes below
  // still happen.
  try {
    Autostart autostart;
    autostart.SetApplicationName("Torvane");
    // Started with the desktop, the program opens the folder it runs on now.
    autostart.SetArguments(ProgramFolderArguments());
    autostart.SetRegistered(startWithSessionBox->isChecked());
  } catch (const EMxException& e) {
    // The other settings are still written; the failure is shown once they are.
    autostart_error = QString::fromStdString(e.Message());
  }
  WriteSettingText(*store_, setting::PlayWavesMinimized,
                   OneOrZero(wavesOnlyMinimizedBox->isChecked()));
  WriteSettingText(*store_, setting::SkipMessage, OneOrZero(skipLargeMessagesBox->isChecked()));
  // An unchecked box leaves the stored size as it was, so it is still there when the box is
  // checked again.
  if (skipLargeMessagesBox->isChecked())
    WriteSettingText(*store_, setting::SkipMessageSize, skipSizeEdit->text().trimmed());
  WriteSettingText(*store_, setting::XButtonMinimizes,
                   OneOrZero(closeButtonMinimizesBox->isChecked()));
  WriteSettingText(*store_, setting::UseRBL, OneOrZero(useSpamFilterBox->isChecked()));

  WriteSetting(*store_, setting::RBLType, RBLType());

  int days = 0;
  // An edit that does not parse, such as an empty disabled one, keeps its stored day count; `days`
  // is reused for both edits.
  if (TryStrToInt(deleteSpamDaysEdit->text(), &days))
    WriteSetting(*store_, setting::AutoDeleteSpamInterVal, days);
  if (TryStrToInt(deleteTrashDaysEdit->text(), &days))
    WriteSetting(*store_, setting::AutoDeleteTrashInterVal, days);

  WriteSetting(*store_, setting::AutoDeleteSpam, deleteSpamAfterBox->isChecked() ? 1 : 0);
  WriteSetting(*store_, setting::AutoDeleteTrash, deleteTrashAfterBox->isChecked() ? 1 : 0);
  WriteSetting(*store_, setting::AutoDeleteFileAttach, deleteAttachmentsBox->isChecked() ? 1 : 0);
  WriteSetting(*store_, setting::DeleteDetectedSpamfromServer,
               deleteSpamFromServerBox->isChecked() ? 1 : 0);

  WriteSettingText(*store_, setting::HtmlIsText, htmlAsTextBox->isChecked() ? "0" : "1");

  // The error is shown only after every key has been written, and the dialog still closes with the
  // OK result.
  if (!autostart_error.isEmpty()) dialogs().ShowError(autostart_error, this);
  accept();
}

void SettingsDialog::OnWhitelistClicked() {
  ShowWhitelistDialog(this, ProgramFolder());
}

int OpenSettingsDialog(QWidget* owner, SettingsStore& store) {
  int result = QDialog::Rejected;
  {
    // The block destroys the dialog before the store is saved, so the save comes after it has
    // closed, whatever its result.
    SettingsDialog dialog(owner, &store);
    dialog.LoadFromStore();
    result = dialog.exec();
  }
  SaveSettingsOrShowError(store, owner);
  return result;
}
