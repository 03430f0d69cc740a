#include "accounts/account_dialog.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>

#include "accounts/account_file_picker.h"
#include "platform/account_passwords.h"
#include "platform/dialogs.h"
#include "platform/help.h"
#include "platform/program_folder.h"
#include "platform/secret_store.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

namespace {

// A number field takes digits only, few enough to stay a 32-bit integer.
void AcceptDigitsOnly(QLineEdit* field) {
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), field));
}

void SetCheckState(QCheckBox* box, bool checked) {
  box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The choices every account can make; an account from before the choice existed also
// shows what it does now, until the user picks one of these.
void AddSecurityChoices(QComboBox* box) {
  box->addItem("TLS", asTLS);
  box->addItem("STARTTLS", asSTARTTLS);
  box->addItem("None (plain)", asNone);
}

void ShowSecurity(QComboBox* box, TAccountSecurity security) {
  int index = box->findData(security);
  if (index < 0) {
    box->addItem("STARTTLS when offered, else plain", security);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

TAccountSecurity ShownSecurity(const QComboBox* box) {
  return static_cast<TAccountSecurity>(box->currentData().toInt());
}

// Choosing how to connect moves a port that still holds one of the usual ports (or none)
// to the usual port of the choice; a port of the user's own stays.
void FollowUsualPort(QLineEdit* port, TAccountSecurity chosen, int (*usual)(TAccountSecurity)) {
  const QString text = port->text();
  bool usual_port = text.isEmpty();
  for (const TAccountSecurity security : {asTLS, asSTARTTLS, asNone, asSTARTTLSIfOffered}) {
    if (text == QString::number(usual(security))) usual_port = true;
  }
  if (usual_port) port->setText(QString::number(usual(chosen)));
}

}  // namespace

TForm2::TForm2(QWidget* owner, SettingsStore& settings) : TFormC(owner), settings_(settings) {
  setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  JfBitBtn2->setDefault(true);

  action_group_ = new QButtonGroup(this);
  action_group_->setObjectName("JfRadioGroup1Buttons");
  action_group_->addButton(JfRadioGroup1Item0, naNone);
  action_group_->addButton(JfRadioGroup1Item1, naPlayWave);
  action_group_->addButton(JfRadioGroup1Item2, naRunProgram);
  action_group_->addButton(JfRadioGroup1Item3, naDefaultMailer);
  JfRadioGroup1Item0->setChecked(true);

  AddSecurityChoices(JfComboBoxIncomingSecurity);
  AddSecurityChoices(JfComboBoxOutgoingSecurity);
  LabelPasswordStorage->setVisible(false);

  for (QLineEdit* field : {JfEdit5, JfEdit13, JfEdit6, JfEdit7, JfEdit15, JfEdit10}) {
    AcceptDigitsOnly(field);
  }
  for (QWidget* field : {JfEdit1, JfEdit2, JfEdit14, JfEdit3, JfEdit4, JfEdit11, JfEdit12,
                         static_cast<QLineEdit*>(JfEdit13)}) {
    SetRequired(field, true);
  }
  help_contexts_ = {
      {JfEdit1, 14},  {JfEdit2, 17},  {JfEdit14, 62},
      {JfEdit3, 22},  {JfEdit4, 19},  {JfEdit11, 35},
      {JfEdit12, 37}, {JfEdit5, 21},  {JfEdit13, 36},
      {JfEdit6, 23},  {JfEdit7, 25},  {JfCheckBoxLeaveMailOnserver, 9},
      {JfEdit15, 10}, {JfEdit10, 27}, {JfCheckBoxDeleteFromServerAfter, 10},
      {JfEdit8, 11},  {JfEdit9, 13},  {JfRadioGroup1, 52},
  };
  for (QAbstractButton* button : action_group_->buttons()) help_contexts_[button] = 24;

  connect(action_group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) JfRadioGroup1Validate();
  });
  connect(JfCheckBoxDeleteFromServerAfter, &QCheckBox::stateChanged, this,
          &TForm2::JfCheckBoxDeleteFromServerAfterValidate);
  connect(JfCheckBoxLeaveMailOnserver, &QCheckBox::stateChanged, this,
          &TForm2::JfCheckBoxLeaveMailOnserverValidate);
  connect(JfComboBoxIncomingSecurity, &QComboBox::activated, this,
          &TForm2::JfComboBoxIncomingSecurityChange);
  connect(JfComboBoxOutgoingSecurity, &QComboBox::activated, this,
          &TForm2::JfComboBoxOutgoingSecurityChange);
  connect(JfBitBtn2, &QPushButton::clicked, this, &TForm2::JfBitBtn2Click);
  connect(JfBitBtn1, &QPushButton::clicked, this, &QDialog::reject);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm2::JfBitBtn3Click);
  connect(JfBitBtn4, &QPushButton::clicked, this, &TForm2::JfBitBtn4Click);

  adjustSize();
  CenterWindow(this, owner);
}

TForm2::~TForm2() = default;

void TForm2::FillFromSettings() {
  TAccountDialogValues values = AddMode ? AccountValuesForAdd(settings_, AccountIndex)
                                        : AccountValuesForEdit(settings_, AccountIndex);
  password_unread_.clear();
  if (!AddMode) {
    try {
      values.PasswordName = ReadAccountPassword(settings_, AccountIndex, QString());
    } catch (const EAccountPasswordUnreadable& e) {
      // The field stays empty, and an empty field leaves the kept password as it is.
      password_unread_ = QString::fromStdString(e.Message());
      values.PasswordName.clear();
    }
  }
  Fill(values);
  if (!password_unread_.isEmpty()) {
    LabelPasswordStorage->setText(password_unread_ +
                                  "\nLeave the password empty to keep the one stored.");
    LabelPasswordStorage->setVisible(true);
    SetRequired(JfEdit4, false);
  } else {
    LabelPasswordStorage->setVisible(!secretStore().Available());
  }
}

void TForm2::Fill(const TAccountDialogValues& values) {
  JfEdit1->setText(values.AccountName);
  JfEdit2->setText(values.ServerName);
  JfEdit14->setText(values.RealName);
  JfEdit3->setText(values.UserName);
  JfEdit4->setText(values.PasswordName);
  JfEdit11->setText(values.OutGoingSmptServer);
  JfEdit12->setText(values.ReturnAddress);
  JfEdit5->setText(values.PortNumber);
  JfEdit13->setText(values.SmptPortNumber);
  JfEdit6->setText(values.CheckInterval);
  JfEdit7->setText(values.TimeoutInterVal);
  JfEdit15->setText(values.DeleteAfterDays);
  JfEdit10->setText(values.WaveInterval);
  JfEdit8->setText(values.WaveFile);
  JfEdit9->setText(values.RunProgram);
  SetCheckState(JfCheckBox1, values.RunWaveOnce);
  SetCheckState(JfCheckBoxLeaveMailOnserver, values.LeaveMailOnServer);
  SetCheckState(JfCheckBoxDeleteFromServerAfter, values.DeleteMailFromServerAfter);
  ShowSecurity(JfComboBoxIncomingSecurity, values.IncomingSecurity);
  ShowSecurity(JfComboBoxOutgoingSecurity, values.OutgoingSecurity);
  SetActionValue(values.Action);
  JfCheckBoxDeleteFromServerAfterValidate();
  JfCheckBoxLeaveMailOnserverValidate();
  JfRadioGroup1Validate();
}

int TForm2::ActionValue() const {
  const int id = action_group_->checkedId();
  return id < 0 ? naNone : id;
}

void TForm2::SetActionValue(int action) {
  QAbstractButton* button = action_group_->button(action);
  if (button == nullptr) button = action_group_->button(naNone);
  button->setChecked(true);
}

bool TForm2::IsRequired(const QWidget* field) const {
  return std::find(required_.begin(), required_.end(), field) != required_.end();
}

TForm3* TForm2::LastPicker() const {
  return last_picker_.data();
}

int TForm2::HelpContext(const QWidget* field) const {
  const auto it = help_contexts_.find(field);
  return it == help_contexts_.end() ? 0 : it->second;
}

void TForm2::SetRequired(QWidget* field, bool required) {
  const auto it = std::find(required_.begin(), required_.end(), field);
  if (required && it == required_.end()) required_.push_back(field);
  if (!required && it != required_.end()) required_.erase(it);
}

// ---------------------------------------------------------------------------------------
// The rules of the fields

void TForm2::FormActivate() {
  JfRadioGroup1Validate();
}

void TForm2::changeEvent(QEvent* event) {
  TFormC::changeEvent(event);
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TForm2::JfRadioGroup1Validate() {
  SetRequired(JfEdit8, false);
  SetRequired(JfEdit9, false);
  SetRequired(JfEdit10, false);
  const int action = ActionValue();
  const bool wave = action == naPlayWave;
  const bool program = action == naRunProgram;
  JfCheckBox1->setEnabled(wave);
  for (QWidget* control : {static_cast<QWidget*>(JfEdit8), static_cast<QWidget*>(JfBitBtn3),
                           static_cast<QWidget*>(JfEdit10)}) {
    control->setEnabled(wave);
  }
  SetRequired(JfEdit8, wave);
  SetRequired(JfEdit10, wave);
  JfEdit9->setEnabled(program);
  JfBitBtn4->setEnabled(program);
  SetRequired(JfEdit9, program);
}

void TForm2::JfCheckBoxDeleteFromServerAfterValidate() {
  switch (JfCheckBoxDeleteFromServerAfter->checkState()) {
    case Qt::Checked:
      JfEdit15->setEnabled(true);
      SetRequired(JfEdit15, true);
      break;
    case Qt::Unchecked:
      JfEdit15->setEnabled(false);
      SetRequired(JfEdit15, false);
      break;
    case Qt::PartiallyChecked:
      break;
  }
}

void TForm2::JfCheckBoxLeaveMailOnserverValidate() {
  // Leaving mail on the server enables or requires nothing else.
}

void TForm2::JfComboBoxIncomingSecurityChange() {
  FollowUsualPort(JfEdit5, ShownSecurity(JfComboBoxIncomingSecurity), &UsualPop3Port);
}

void TForm2::JfComboBoxOutgoingSecurityChange() {
  FollowUsualPort(JfEdit13, ShownSecurity(JfComboBoxOutgoingSecurity), &UsualSmtpPort);
}

TAccountSecurity TForm2::IncomingSecurityValue() const {
  return ShownSecurity(JfComboBoxIncomingSecurity);
}

TAccountSecurity TForm2::OutgoingSecurityValue() const {
  return ShownSecurity(JfComboBoxOutgoingSecurity);
}

// ---------------------------------------------------------------------------------------
// Confirming

QLineEdit* TForm2::FirstMissingField() const {
  for (QLineEdit* field :
       {JfEdit1, JfEdit2, JfEdit14, JfEdit3, JfEdit4, JfEdit11, JfEdit12, JfEdit5, JfEdit13,
        JfEdit6, JfEdit7, JfEdit15, JfEdit10, JfEdit8, JfEdit9}) {
    if (IsRequired(field) && field->text().isEmpty()) return field;
  }
  return nullptr;
}

QString TForm2::CaptionOf(const QWidget* field) const {
  if (field == JfEdit15) return "Day(s)";
  if (auto* label = findChild<QLabel*>("Label" + field->objectName())) return label->text();
  return field->objectName();
}

void TForm2::Refuse(QLineEdit* field, const QString& text) {
  dialogs().MessageBox(this, QMessageBox::Warning, "Account Setup", text, QMessageBox::Ok,
                       QMessageBox::Ok);
  field->setFocus();
}

void TForm2::JfBitBtn2Click() {
  if (QLineEdit* missing = FirstMissingField()) {
    Refuse(missing, "\"" + CaptionOf(missing) + "\" requires a value.");
    return;
  }
  const QString name = JfEdit1->text();
  if (AddMode) {
    const QString problem = AccountNameProblem(settings_, AccountIndex, name);
    if (!problem.isEmpty()) {
      Refuse(JfEdit1, problem);
      return;
    }
  } else if (name !=
             settings_.ReadString(AccountKey(AccountIndex, account_key::AccountName), QString())) {
    // The account's index file, deletion list and stored mail carry its name.
    Refuse(JfEdit1,
           "An account keeps the name it was created with, since its mail is stored under "
           "that name. To use another name, add a new account.");
    return;
  }
  WriteKeys();
  accept();
}

void TForm2::WriteKeys() {
  using namespace account_key;
  const int n = AccountIndex;
  auto text = [&](const char* key, const QLineEdit* field) {
    settings_.WriteString(AccountKey(n, key), field->text());
  };
  // A number left blank is not stored, so its readers' default applies.
  auto optional_number = [&](const char* key, const QLineEdit* field) {
    if (field->text().isEmpty()) {
      settings_.DeleteKey(AccountKey(n, key));
    } else {
      text(key, field);
    }
  };
  auto check_box = [&](const char* key, const QCheckBox* box) {
    if (box->checkState() == Qt::Checked) settings_.WriteInteger(AccountKey(n, key), 1);
    if (box->checkState() == Qt::Unchecked) settings_.WriteInteger(AccountKey(n, key), 0);
  };

  // The password's entry in the secret store is named after the account, user and server.
  const QString previous_name =
      AddMode ? QString() : settings_.ReadString(AccountKey(n, AccountName), QString());
  const QString previous_user =
      AddMode ? QString() : settings_.ReadString(AccountKey(n, UserName), QString());
  const QString previous_server =
      AddMode ? QString() : settings_.ReadString(AccountKey(n, ServerName), QString());
  auto security = [&](const char* key, TAccountSecurity chosen) {
    // An older account's reading is kept as it is until the user makes a choice.
    if (chosen != asSTARTTLSIfOffered) {
      settings_.WriteString(AccountKey(n, key), AccountSecurityText(chosen));
    }
  };

  text(AccountName, JfEdit1);
  text(ServerName, JfEdit2);
  text(UserName, JfEdit3);
  // A password that could not be read and was not typed anew stays where it is kept.
  if (password_unread_.isEmpty() || !JfEdit4->text().isEmpty()) {
    KeepAccountPassword(settings_, n, previous_name, previous_user, previous_server,
                        JfEdit4->text());
  }
  optional_number(PortNumber, JfEdit5);
  optional_number(CheckInterval, JfEdit6);
  optional_number(TimeoutInterVal, JfEdit7);
  settings_.WriteInteger(AccountKey(n, RadioNumber), ActionValue());
  settings_.WriteInteger(AccountKey(n, SmptPortNumber), StrToInt(JfEdit13->text()));
  text(OutGoingSmptServer, JfEdit11);
  text(ReturnAddress, JfEdit12);
  text(RealName, JfEdit14);
  security(IncomingSecurity, IncomingSecurityValue());
  security(OutgoingSecurity, OutgoingSecurityValue());
  if (ActionValue() == naPlayWave) {
    check_box(RunWaveOnce, JfCheckBox1);
    text(WaveFile, JfEdit8);
    settings_.WriteInteger(AccountKey(n, WaveInterval), StrToInt(JfEdit10->text()));
  } else if (ActionValue() == naRunProgram) {
    text(RunProgram, JfEdit9);
  }
  check_box(LeaveMailOnServer, JfCheckBoxLeaveMailOnserver);
  if (JfCheckBoxDeleteFromServerAfter->checkState() == Qt::Checked) {
    settings_.WriteInteger(AccountKey(n, DeleteMailFromServerAfter), 1);
    settings_.WriteInteger(AccountKey(n, DeleteMailFromServerAfterX), StrToInt(JfEdit15->text()));
  } else if (JfCheckBoxDeleteFromServerAfter->checkState() == Qt::Unchecked) {
    settings_.WriteInteger(AccountKey(n, DeleteMailFromServerAfter), 0);
  }
  if (AddMode) settings_.WriteInteger("MailUserCount", n);
}

// ---------------------------------------------------------------------------------------
// The file pickers and the help

void TForm2::JfBitBtn3Click() {
  OpenPicker(true);
}

void TForm2::JfBitBtn4Click() {
  OpenPicker(false);
}

void TForm2::OpenPicker(bool pick_wave) {
  auto* picker = new TForm3(this, &settings_, pick_wave ? JfEdit8 : JfEdit9);
  last_picker_ = picker;
  picker->PickWave = pick_wave;
  const QString key =
      AccountKey(AccountIndex, pick_wave ? account_key::WaveFile : account_key::RunProgram);
  picker->Prepare(settings_.ReadString(key, ProgramFolder() + "waves/"));
  picker->ShowModal();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1) {
    const int context = HelpContext(focusWidget());
    if (context != 0) ShowHelp(context);
    event->accept();
    return;
  }
  TFormC::keyPressEvent(event);
}
