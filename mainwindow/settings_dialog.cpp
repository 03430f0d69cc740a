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
#include "store/settings_numbers.h"
#include "store/settings_store.h"

namespace {

constexpr const char* kRequiredProperty = "required";

QString OneOrZero(bool checked) {
  return checked ? QStringLiteral("1") : QStringLiteral("0");
}

}  // namespace

SettingsDialog::SettingsDialog(QWidget* owner, SettingsStore* store)
    : QDialog(owner), store_(store) {
  setupUi(this);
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
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {minimizedOnStartBox, "MinimizedOnStart"},
      {startWithSessionBox, "LoadWithWindows"},
      {wavesOnlyMinimizedBox, "PlayWavesMinimized"},
      {closeButtonMinimizesBox, "XButtonMinimizes"},
      {skipLargeMessagesBox, "SkipMessage"},
      {deleteSpamAfterBox, "AutoDeleteSpam"},
      {deleteTrashAfterBox, "AutoDeleteTrash"},
      {deleteAttachmentsBox, "AutoDeleteFileAttach"},
      {useSpamFilterBox, "UseRBL"},
      {deleteSpamFromServerBox, "DeleteDetectedSpamfromServer"},
  };
  // A hand-edited value that is no number reads as its default: the dialog still opens,
  // says once what it met, and "Ok" writes a sound value.
  TSettingsNumbers numbers(*store_);
  for (const auto& [box, key] : boxes) box->setChecked(numbers.Read(key, 0, INT_MIN, INT_MAX) == 1);
  htmlAsTextBox->setChecked(numbers.Read("HtmlIsText", 1, INT_MIN, INT_MAX) == 0);

  if (numbers.Read("UseRBL", 0, INT_MIN, INT_MAX) != 1) blacklistGroup->setEnabled(false);
  SetRBLType(numbers.Read("RBLType", 1, INT_MIN, INT_MAX));  // other values check neither

  deleteSpamDaysEdit->setText(
      QString::number(numbers.Read("AutoDeleteSpamInterVal", 15, 0, kDayCountLimit)));
  deleteTrashDaysEdit->setText(
      QString::number(numbers.Read("AutoDeleteTrashInterVal", 15, 0, kDayCountLimit)));
  skipSizeEdit->setText(QString::number(numbers.Read("SkipMessageSize", 100, 0, INT_MAX)));

  OnDeleteSpamAfterToggled();
  OnDeleteTrashAfterToggled();
  OnSkipLargeMessagesToggled();
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

int SettingsDialog::RBLType() const {
  return rbl_type_->checkedId() == 0 ? 0 : 1;
}

void SettingsDialog::SetRBLType(int value) {
  if (QAbstractButton* item = rbl_type_->button(value)) item->setChecked(true);
}

bool SettingsDialog::Required(const QLineEdit* edit) {
  return edit->property(kRequiredProperty).toBool();
}

void SettingsDialog::FollowBox(const QCheckBox* box, QLineEdit* edit) {
  edit->setEnabled(box->isChecked());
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
    for (int page = 0; page < pages->count(); ++page) {
      if (pages->widget(page)->isAncestorOf(missing)) pages->setCurrentIndex(page);
    }
    missing->setFocus();
    return;
  }

  QString autostart_error;
  store_->WriteString("MinimizedOnStart", OneOrZero(minimizedOnStartBox->isChecked()));
  store_->WriteString("LoadWithWindows", OneOrZero(startWithSessionBox->isChecked()));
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
  store_->WriteString("PlayWavesMinimized", OneOrZero(wavesOnlyMinimizedBox->isChecked()));
  store_->WriteString("SkipMessage", OneOrZero(skipLargeMessagesBox->isChecked()));
  if (skipLargeMessagesBox->isChecked())
    store_->WriteString("SkipMessageSize", skipSizeEdit->text().trimmed());
  store_->WriteString("XButtonMinimizes", OneOrZero(closeButtonMinimizesBox->isChecked()));
  store_->WriteString("UseRBL", OneOrZero(useSpamFilterBox->isChecked()));

  store_->WriteInteger("RBLType", RBLType());

  int days = 0;
  if (TryStrToInt(deleteSpamDaysEdit->text(), &days))
    store_->WriteInteger("AutoDeleteSpamInterVal", days);
  if (TryStrToInt(deleteTrashDaysEdit->text(), &days))
    store_->WriteInteger("AutoDeleteTrashInterVal", days);

  store_->WriteInteger("AutoDeleteSpam", deleteSpamAfterBox->isChecked() ? 1 : 0);
  store_->WriteInteger("AutoDeleteTrash", deleteTrashAfterBox->isChecked() ? 1 : 0);
  store_->WriteInteger("AutoDeleteFileAttach", deleteAttachmentsBox->isChecked() ? 1 : 0);
  store_->WriteInteger("DeleteDetectedSpamfromServer",
                       deleteSpamFromServerBox->isChecked() ? 1 : 0);

  store_->WriteString("HtmlIsText", htmlAsTextBox->isChecked() ? "0" : "1");

  if (!autostart_error.isEmpty()) dialogs().ShowError(autostart_error, this);
  accept();
}

void SettingsDialog::OnWhitelistClicked() {
  ShowWhitelistDialog(this, ProgramFolder());
}

int OpenSettingsDialog(QWidget* owner, SettingsStore& store) {
  int result = QDialog::Rejected;
  {
    SettingsDialog dialog(owner, &store);
    dialog.LoadFromStore();
    result = dialog.exec();
  }
  SaveSettingsOrShowError(store, owner);
  return result;
}
