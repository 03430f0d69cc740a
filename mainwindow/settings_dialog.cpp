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

TForm6::TForm6(QWidget* owner, SettingsStore* store) : QDialog(owner), store_(store) {
  setupUi(this);
  rbl_type_ = new QButtonGroup(this);
  rbl_type_->setObjectName("JfRadioGroup1Items");
  rbl_type_->addButton(JfRadioGroup1Item0, 0);
  rbl_type_->addButton(JfRadioGroup1Item1, 1);

  // Whole numbers from 0 to the largest integer the store keeps (2147483647), so that every
  // value typed reads back as an integer and every stored value fits the edit.
  const QRegularExpression whole_number(QStringLiteral(
      "[0-9]{0,9}|1[0-9]{9}|20[0-9]{8}|21[0-3][0-9]{7}|214[0-6][0-9]{6}|2147[0-3][0-9]{5}|"
      "21474[0-7][0-9]{4}|214748[0-2][0-9]{3}|2147483[0-5][0-9]{2}|21474836[0-3][0-9]|"
      "214748364[0-7]"));
  for (QLineEdit* edit : {JfEdit1, JfEdit2, JfEdit11}) {
    edit->setMaxLength(10);
    edit->setValidator(new QRegularExpressionValidator(whole_number, edit));
  }

  connect(JfCheckBox6, &QCheckBox::toggled, this, &TForm6::JfCheckBox6Validate);
  connect(JfCheckBox7, &QCheckBox::toggled, this, &TForm6::JfCheckBox7Validate);
  connect(JfCheckBox8, &QCheckBox::toggled, this, &TForm6::JfCheckBox8Validate);
  connect(JfCheckBox4, &QCheckBox::toggled, this, &TForm6::JfCheckBox4Validate);
  connect(JfBitBtn1, &QPushButton::clicked, this, &TForm6::JfBitBtn1Click);
  connect(JfBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm6::JfBitBtn3Click);
  CenterWindow(this, owner);
}

TForm6::~TForm6() = default;

void TForm6::LoadFromStore() {
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {JfCheckBox1, "MinimizedOnStart"},
      {JfCheckBox2, "LoadWithWindows"},
      {JfCheckBox3, "PlayWavesMinimized"},
      {JfCheckBox5, "XButtonMinimizes"},
      {JfCheckBox4, "SkipMessage"},
      {JfCheckBox7, "AutoDeleteSpam"},
      {JfCheckBox8, "AutoDeleteTrash"},
      {JfCheckBoxDeleteFileAttachments, "AutoDeleteFileAttach"},
      {JfCheckBox6, "UseRBL"},
      {JfCheckBox9, "DeleteDetectedSpamfromServer"},
  };
  // A hand-edited value that is no number reads as its default: the dialog still opens,
  // says once what it met, and "Ok" writes a sound value.
  TSettingsNumbers numbers(*store_);
  for (const auto& [box, key] : boxes) box->setChecked(numbers.Read(key, 0, INT_MIN, INT_MAX) == 1);
  JfCheckBoxHTML->setChecked(numbers.Read("HtmlIsText", 1, INT_MIN, INT_MAX) == 0);

  if (numbers.Read("UseRBL", 0, INT_MIN, INT_MAX) != 1) JfRadioGroup1->setEnabled(false);
  SetRBLType(numbers.Read("RBLType", 1, INT_MIN, INT_MAX));  // other values check neither

  JfEdit1->setText(QString::number(numbers.Read("AutoDeleteSpamInterVal", 15, 0, kDayCountLimit)));
  JfEdit2->setText(QString::number(numbers.Read("AutoDeleteTrashInterVal", 15, 0, kDayCountLimit)));
  JfEdit11->setText(QString::number(numbers.Read("SkipMessageSize", 100, 0, INT_MAX)));

  JfCheckBox7Validate();
  JfCheckBox8Validate();
  JfCheckBox4Validate();
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

int TForm6::RBLType() const {
  return rbl_type_->checkedId() == 0 ? 0 : 1;
}

void TForm6::SetRBLType(int value) {
  if (QAbstractButton* item = rbl_type_->button(value)) item->setChecked(true);
}

bool TForm6::Required(const QLineEdit* edit) {
  return edit->property(kRequiredProperty).toBool();
}

void TForm6::FollowBox(const QCheckBox* box, QLineEdit* edit) {
  edit->setEnabled(box->isChecked());
  edit->setProperty(kRequiredProperty, box->isChecked());
}

void TForm6::JfCheckBox6Validate() {
  JfRadioGroup1->setEnabled(JfCheckBox6->isChecked());
}

void TForm6::JfCheckBox7Validate() {
  FollowBox(JfCheckBox7, JfEdit1);
}

void TForm6::JfCheckBox8Validate() {
  FollowBox(JfCheckBox8, JfEdit2);
}

void TForm6::JfCheckBox4Validate() {
  FollowBox(JfCheckBox4, JfEdit11);
}

QLineEdit* TForm6::MissingRequiredValue(QString* label) const {
  const std::pair<QLineEdit*, QString> edits[] = {
      {JfEdit11, JfCheckBox4->text()},
      {JfEdit1, JfLabel1->text()},
      {JfEdit2, JfLabel2->text()},
  };
  for (const auto& [edit, name] : edits) {
    if (Required(edit) && edit->text().trimmed().isEmpty()) {
      *label = name;
      return edit;
    }
  }
  return nullptr;
}

void TForm6::JfBitBtn1Click() {
  QString label;
  if (QLineEdit* missing = MissingRequiredValue(&label)) {
    dialogs().MessageBox(this, QMessageBox::Warning, windowTitle(),
                         "Please enter a value for \"" + label + "\".", QMessageBox::Ok,
                         QMessageBox::Ok);
    for (int page = 0; page < JfPageControl1->count(); ++page) {
      if (JfPageControl1->widget(page)->isAncestorOf(missing))
        JfPageControl1->setCurrentIndex(page);
    }
    missing->setFocus();
    return;
  }

  QString autostart_error;
  store_->WriteString("MinimizedOnStart", OneOrZero(JfCheckBox1->isChecked()));
  store_->WriteString("LoadWithWindows", OneOrZero(JfCheckBox2->isChecked()));
  try {
    Autostart autostart;
    autostart.SetApplicationName("Torvane");
    // Started with the desktop, the program opens the folder it runs on now.
    autostart.SetArguments(ProgramFolderArguments());
    autostart.SetRegistered(JfCheckBox2->isChecked());
  } catch (const EMxException& e) {
    // The other settings are still written; the failure is shown once they are.
    autostart_error = QString::fromStdString(e.Message());
  }
  store_->WriteString("PlayWavesMinimized", OneOrZero(JfCheckBox3->isChecked()));
  store_->WriteString("SkipMessage", OneOrZero(JfCheckBox4->isChecked()));
  if (JfCheckBox4->isChecked()) store_->WriteString("SkipMessageSize", JfEdit11->text().trimmed());
  store_->WriteString("XButtonMinimizes", OneOrZero(JfCheckBox5->isChecked()));
  store_->WriteString("UseRBL", OneOrZero(JfCheckBox6->isChecked()));

  store_->WriteInteger("RBLType", RBLType());

  int days = 0;
  if (TryStrToInt(JfEdit1->text(), &days)) store_->WriteInteger("AutoDeleteSpamInterVal", days);
  if (TryStrToInt(JfEdit2->text(), &days)) store_->WriteInteger("AutoDeleteTrashInterVal", days);

  store_->WriteInteger("AutoDeleteSpam", JfCheckBox7->isChecked() ? 1 : 0);
  store_->WriteInteger("AutoDeleteTrash", JfCheckBox8->isChecked() ? 1 : 0);
  store_->WriteInteger("AutoDeleteFileAttach",
                       JfCheckBoxDeleteFileAttachments->isChecked() ? 1 : 0);
  store_->WriteInteger("DeleteDetectedSpamfromServer", JfCheckBox9->isChecked() ? 1 : 0);

  store_->WriteString("HtmlIsText", JfCheckBoxHTML->isChecked() ? "0" : "1");

  if (!autostart_error.isEmpty()) dialogs().ShowError(autostart_error, this);
  accept();
}

void TForm6::JfBitBtn3Click() {
  ShowWhitelistDialog(this, ProgramFolder());
}

int OpenSettingsDialog(QWidget* owner, SettingsStore& store) {
  int result = QDialog::Rejected;
  {
    TForm6 dialog(owner, &store);
    dialog.LoadFromStore();
    result = dialog.exec();
  }
  SaveSettingsOrShowError(store, owner);
  return result;
}
