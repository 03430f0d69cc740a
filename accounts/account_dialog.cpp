/*
 * Edits one account's keys in a dialog whose rules decide which fields are enabled and required.
 * The constructor sets up the action buttons, the security boxes, digit-only number fields, the
 * fixed required fields, the F1 help table and the signal handlers. FillFromSettings reads AddMode
 * and AccountIndex, so both must be set before it runs; it loads the values and the kept password,
 * then Fill puts them in the widgets and reapplies the rules. Ok checks the required fields and
 * the name, then WriteKeys writes the fields into the in-memory settings store and the dialog is
 * accepted. The required_ list is the state the rules, FillFromSettings and FirstMissingField all
 * share.
 */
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
  // The pattern allows 0 to 9 digits, so the largest value is 999999999, well under 2147483647.
  // Empty text is also accepted, which lets optional numbers stay blank. The validator is parented
  // to the field and dies with it.
  field->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,9}"), field));
}

void SetCheckState(QCheckBox* box, bool checked) {
  box->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// The choices every account can make; an account from before the choice existed also
// shows what it does now, until the user picks one of these.
void AddSecurityChoices(QComboBox* box) {
  // Each item's data is its TAccountSecurity value, which ShownSecurity reads back.
  // asSTARTTLSIfOffered is not offered here, so the user can never pick it.
  box->addItem("TLS", asTLS);
  box->addItem("STARTTLS", asSTARTTLS);
  box->addItem("None (plain)", asNone);
}

void ShowSecurity(QComboBox* box, TAccountSecurity security) {
  // A value with no item, such as asSTARTTLSIfOffered, gets one appended. A later call then finds
  // that item, so each box gains it at most once.
  int index = box->findData(security);
  if (index < 0) {
    box->addItem("STARTTLS when offered, else plain", security);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

TAccountSecurity ShownSecurity(const QComboBox* box) {
  // This is valid only when the box has a current item, which Fill ensures through ShowSecurity.
  return static_cast<TAccountSecurity>(box->currentData().toInt());
}

// Choosing how to connect moves a port that still holds one of the usual ports (or none)
// to the usual port of the choice; a port of the user's own stays.
void FollowUsualPort(QLineEdit* port, TAccountSecurity chosen, int (*usual)(TAccountSecurity)) {
  // An empty port counts as usual. For example, a field holding usual(asTLS) becomes usual(chosen)
  // when another choice is made, while a port the user typed that matches none of the four usual
  // ports is left alone.
  const QString text = port->text();
  bool usual_port = text.isEmpty();
  for (const TAccountSecurity security : {asTLS, asSTARTTLS, asNone, asSTARTTLSIfOffered}) {
    if (text == QString::number(usual(security))) usual_port = true;
  }
  if (usual_port) port->setText(QString::number(usual(chosen)));
}

}  // namespace

AccountDialog::AccountDialog(QWidget* owner, SettingsStore& settings)
    : WorkAreaDialog(owner), settings_(settings) {
  setupUi(this);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  okButton->setDefault(true);

  // Button ids are the na* action values, so checkedId is the "RadioNumber" value with no mapping.
  action_group_ = new QButtonGroup(this);
  action_group_->setObjectName("actionButtons");
  action_group_->addButton(noActionButton, naNone);
  action_group_->addButton(playWaveButton, naPlayWave);
  action_group_->addButton(runProgramButton, naRunProgram);
  action_group_->addButton(defaultMailerButton, naDefaultMailer);
  // Starting with "none" checked means ActionValue has a checked button even before Fill runs.
  noActionButton->setChecked(true);

  AddSecurityChoices(incomingSecurityBox);
  AddSecurityChoices(outgoingSecurityBox);
  // Hidden until FillFromSettings decides whether a password message or the no-secret-store note
  // applies.
  LabelPasswordStorage->setVisible(false);

  for (QLineEdit* field : {incomingPortEdit, outgoingPortEdit, checkIntervalEdit, timeoutEdit,
                           deleteAfterDaysEdit, waveRepeatEdit}) {
    AcceptDigitsOnly(field);
  }
  // These eight fields are always required, except that FillFromSettings may release the password.
  // The days, wave and program fields become required only through the check-box and action rules.
  for (QWidget* field :
       {accountNameEdit, incomingServerEdit, realNameEdit, userNameEdit, passwordEdit,
        outgoingServerEdit, returnAddressEdit, static_cast<QLineEdit*>(outgoingPortEdit)}) {
    SetRequired(field, true);
  }
  // F1 looks the focused widget up in this table through HelpContext. A widget that is not listed
  // gives 0, and no help is shown.
  help_contexts_ = {
      {accountNameEdit, 14},     {incomingServerEdit, 17}, {realNameEdit, 62},
      {userNameEdit, 22},        {passwordEdit, 19},       {outgoingServerEdit, 35},
      {returnAddressEdit, 37},   {incomingPortEdit, 21},   {outgoingPortEdit, 36},
      {checkIntervalEdit, 23},   {timeoutEdit, 25},        {leaveMailOnServerBox, 9},
      {deleteAfterDaysEdit, 10}, {waveRepeatEdit, 27},     {deleteFromServerAfterBox, 10},
      {waveFileEdit, 11},        {programEdit, 13},        {actionGroup, 52},
  };
  for (QAbstractButton* button : action_group_->buttons()) help_contexts_[button] = 24;

  // idToggled fires for the button being unchecked as well as the one being checked. Reacting only
  // to checked=true applies the rules once per choice.
  connect(action_group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
    if (checked) OnActionChosen();
  });
  connect(deleteFromServerAfterBox, &QCheckBox::stateChanged, this,
          &AccountDialog::OnDeleteFromServerAfterToggled);
  connect(leaveMailOnServerBox, &QCheckBox::stateChanged, this,
          &AccountDialog::OnLeaveMailOnServerToggled);
  // activated fires only on a user's choice, not on setCurrentIndex. So Fill's ShowSecurity never
  // moves the port the settings hold.
  connect(incomingSecurityBox, &QComboBox::activated, this,
          &AccountDialog::OnIncomingSecurityChanged);
  connect(outgoingSecurityBox, &QComboBox::activated, this,
          &AccountDialog::OnOutgoingSecurityChanged);
  connect(okButton, &QPushButton::clicked, this, &AccountDialog::OnOkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(browseWaveButton, &QPushButton::clicked, this, &AccountDialog::OnBrowseWaveClicked);
  connect(browseProgramButton, &QPushButton::clicked, this, &AccountDialog::OnBrowseProgramClicked);

  // The size is fixed before centering, so CenterWindow works with the final size.
  adjustSize();
  CenterWindow(this, owner);
}

AccountDialog::~AccountDialog() = default;

void AccountDialog::FillFromSettings() {
  TAccountDialogValues values = AddMode ? AccountValuesForAdd(settings_, AccountIndex)
                                        : AccountValuesForEdit(settings_, AccountIndex);
  // Cleared so that a second fill does not keep an earlier read failure, which WriteKeys would
  // otherwise act on.
  password_unread_.clear();
  QString password_missing;
  if (!AddMode) {
    try {
      // Only an existing account has a kept password. In Add mode the field keeps whatever
      // AccountValuesForAdd gave.
      values.PasswordName = ReadAccountPassword(settings_, AccountIndex, QString());
    } catch (const EAccountPasswordMissing& e) {
      // Nothing is kept to fall back on: the field stays required, so Ok asks for it.
      password_missing = QString::fromStdString(e.Message());
      values.PasswordName.clear();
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
    // With the field no longer required, Ok accepts it empty, and WriteKeys then skips
    // KeepAccountPassword.
    SetRequired(passwordEdit, false);
  } else if (!password_missing.isEmpty()) {
    SetRequired(passwordEdit, true);
    LabelPasswordStorage->setText(password_missing + "\nEnter the password.");
    LabelPasswordStorage->setVisible(true);
  } else {
    // When the password loaded normally, the line shows only if the secret store is unavailable.
    LabelPasswordStorage->setVisible(!secretStore().Available());
  }
}

void AccountDialog::Fill(const TAccountDialogValues& values) {
  accountNameEdit->setText(values.AccountName);
  incomingServerEdit->setText(values.ServerName);
  realNameEdit->setText(values.RealName);
  userNameEdit->setText(values.UserName);
  passwordEdit->setText(values.PasswordName);
  outgoingServerEdit->setText(values.OutGoingSmptServer);
  returnAddressEdit->setText(values.ReturnAddress);
  incomingPortEdit->setText(values.PortNumber);
  outgoingPortEdit->setText(values.SmptPortNumber);
  checkIntervalEdit->setText(values.CheckInterval);
  timeoutEdit->setText(values.TimeoutInterVal);
  deleteAfterDaysEdit->setText(values.DeleteAfterDays);
  waveRepeatEdit->setText(values.WaveInterval);
  waveFileEdit->setText(values.WaveFile);
  programEdit->setText(values.RunProgram);
  SetCheckState(playWaveOnceBox, values.RunWaveOnce);
  SetCheckState(leaveMailOnServerBox, values.LeaveMailOnServer);
  SetCheckState(deleteFromServerAfterBox, values.DeleteMailFromServerAfter);
  ShowSecurity(incomingSecurityBox, values.IncomingSecurity);
  ShowSecurity(outgoingSecurityBox, values.OutgoingSecurity);
  SetActionValue(values.Action);
  // setCheckState and setChecked emit nothing when the state is unchanged, so the three rules are
  // run directly to match the enabled and required state to the filled values.
  OnDeleteFromServerAfterToggled();
  OnLeaveMailOnServerToggled();
  OnActionChosen();
}

int AccountDialog::ActionValue() const {
  const int id = action_group_->checkedId();
  // checkedId is -1 when no button is checked, which is read as "none".
  return id < 0 ? naNone : id;
}

void AccountDialog::SetActionValue(int action) {
  QAbstractButton* button = action_group_->button(action);
  // A stored action with no button, such as a value outside 0 to 3, falls back to "none".
  if (button == nullptr) button = action_group_->button(naNone);
  button->setChecked(true);
}

bool AccountDialog::IsRequired(const QWidget* field) const {
  return std::find(required_.begin(), required_.end(), field) != required_.end();
}

FilePickerDialog* AccountDialog::LastPicker() const {
  return last_picker_.data();
}

int AccountDialog::HelpContext(const QWidget* field) const {
  const auto it = help_contexts_.find(field);
  return it == help_contexts_.end() ? 0 : it->second;
}

void AccountDialog::SetRequired(QWidget* field, bool required) {
  const auto it = std::find(required_.begin(), required_.end(), field);
  // A field is listed at most once. Requiring it twice or releasing an unlisted field changes
  // nothing.
  if (required && it == required_.end()) required_.push_back(field);
  if (!required && it != required_.end()) required_.erase(it);
}

// ---------------------------------------------------------------------------------------
// The rules of the fields

void AccountDialog::FormActivate() {
  OnActionChosen();
}

void AccountDialog::changeEvent(QEvent* event) {
  WorkAreaDialog::changeEvent(event);
  // The action rules are reapplied each time the dialog becomes the active window, for example
  // when focus returns from the file picker.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void AccountDialog::OnActionChosen() {
  // Releasing all three first means a field stops being required once its action is no longer
  // chosen.
  SetRequired(waveFileEdit, false);
  SetRequired(programEdit, false);
  SetRequired(waveRepeatEdit, false);
  const int action = ActionValue();
  const bool wave = action == naPlayWave;
  const bool program = action == naRunProgram;
  playWaveOnceBox->setEnabled(wave);
  for (QWidget* control :
       {static_cast<QWidget*>(waveFileEdit), static_cast<QWidget*>(browseWaveButton),
        static_cast<QWidget*>(waveRepeatEdit)}) {
    control->setEnabled(wave);
  }
  SetRequired(waveFileEdit, wave);
  SetRequired(waveRepeatEdit, wave);
  programEdit->setEnabled(program);
  browseProgramButton->setEnabled(program);
  SetRequired(programEdit, program);
}

void AccountDialog::OnDeleteFromServerAfterToggled() {
  switch (deleteFromServerAfterBox->checkState()) {
    case Qt::Checked:
      deleteAfterDaysEdit->setEnabled(true);
      SetRequired(deleteAfterDaysEdit, true);
      break;
    case Qt::Unchecked:
      deleteAfterDaysEdit->setEnabled(false);
      SetRequired(deleteAfterDaysEdit, false);
      break;
    // A partial state from a tristate box leaves the days field as it was.
    case Qt::PartiallyChecked:
      break;
  }
}

void AccountDialog::OnLeaveMailOnServerToggled() {
  // Leaving mail on the server enables or requires nothing else.
}

void AccountDialog::OnIncomingSecurityChanged() {
  // UsualPop3Port gives each choice's usual port; the outgoing handler passes UsualSmtpPort
  // instead.
  FollowUsualPort(incomingPortEdit, ShownSecurity(incomingSecurityBox), &UsualPop3Port);
}

void AccountDialog::OnOutgoingSecurityChanged() {
  FollowUsualPort(outgoingPortEdit, ShownSecurity(outgoingSecurityBox), &UsualSmtpPort);
}

TAccountSecurity AccountDialog::IncomingSecurityValue() const {
  return ShownSecurity(incomingSecurityBox);
}

TAccountSecurity AccountDialog::OutgoingSecurityValue() const {
  return ShownSecurity(outgoingSecurityBox);
}

// ---------------------------------------------------------------------------------------
// Confirming

QLineEdit* AccountDialog::FirstMissingField() const {
  // Fields are listed in tab order, so the first empty required one is the one reported and
  // focused. A field that is not required passes even when empty.
  for (QLineEdit* field : {accountNameEdit, incomingServerEdit, realNameEdit, userNameEdit,
                           passwordEdit, outgoingServerEdit, returnAddressEdit, incomingPortEdit,
                           outgoingPortEdit, checkIntervalEdit, timeoutEdit, deleteAfterDaysEdit,
                           waveRepeatEdit, waveFileEdit, programEdit}) {
    if (IsRequired(field) && field->text().isEmpty()) return field;
  }
  return nullptr;
}

QString AccountDialog::CaptionOf(const QWidget* field) const {
  // This field's label does not follow the naming pattern below, so its caption is fixed.
  if (field == deleteAfterDaysEdit) return "Day(s)";
  // The label of "somethingEdit" is "somethingLabel".
  QString name = field->objectName();
  // For example, "incomingServerEdit" becomes "incomingServer" and its label is looked up as
  // "incomingServerLabel". With no such label, the object name itself is used as the caption.
  if (name.endsWith(u"Edit")) name.chop(4);
  if (auto* label = findChild<QLabel*>(name + "Label")) return label->text();
  return field->objectName();
}

void AccountDialog::Refuse(QLineEdit* field, const QString& text) {
  dialogs().MessageBox(this, QMessageBox::Warning, "Account Setup", text, QMessageBox::Ok,
                       QMessageBox::Ok);
  // Focus returns to the refused field so the user can correct it straight away.
  field->setFocus();
}

void AccountDialog::OnOkClicked() {
  if (QLineEdit* missing = FirstMissingField()) {
    Refuse(missing, "\"" + CaptionOf(missing) + "\" requires a value.");
    return;
  }
  const QString name = accountNameEdit->text();
  if (AddMode) {
    // Only a new account's name is checked by AccountNameProblem, and a non-empty result refuses
    // it. An edited account's name is instead compared with the stored one.
    const QString problem = AccountNameProblem(settings_, AccountIndex, name);
    if (!problem.isEmpty()) {
      Refuse(accountNameEdit, problem);
      return;
    }
  } else if (name != settings_.ReadString(
                         SettingKey(AccountIndex, account_setting::AccountName.Name), QString())) {
    // The account's index file, deletion list and stored mail carry its name.
    Refuse(accountNameEdit,
           "An account keeps the name it was created with, since its mail is stored under "
           "that name. To use another name, add a new account.");
    return;
  }
  // Keys are written before accept(), so a caller that sees Accepted finds them in the store. The
  // store itself is not saved here.
  WriteKeys();
  accept();
}

void AccountDialog::WriteKeys() {
  namespace key = account_setting;
  const int n = AccountIndex;
  auto text = [&](const TextSetting& setting, const QLineEdit* field) {
    WriteSetting(settings_, n, setting, field->text());
  };
  // A number left blank is not stored, so the key's declared default applies; a number
  // typed is stored as typed.
  auto optional_number = [&](const IntegerSetting& setting, const QLineEdit* field) {
    // For example, a blank check interval deletes the key, while "0" is stored as 0.
    if (field->text().isEmpty()) {
      settings_.DeleteKey(SettingKey(n, setting.Name));
    } else {
      WriteSettingText(settings_, n, setting, field->text());
    }
  };
  auto check_box = [&](const IntegerSetting& setting, const QCheckBox* box) {
    // A partially checked box writes neither value, so the stored key stays as it was.
    if (box->checkState() == Qt::Checked) WriteSetting(settings_, n, setting, 1);
    if (box->checkState() == Qt::Unchecked) WriteSetting(settings_, n, setting, 0);
  };

  // The password's entry in the secret store is named after the account, user and server,
  // as stored (a key missing is an empty part of the name).
  auto stored = [&](const TextSetting& setting) {
    return AddMode ? QString() : settings_.ReadString(SettingKey(n, setting.Name), QString());
  };
  // These are read before the text writes below overwrite the same keys, so KeepAccountPassword
  // gets the old name, user and server. In Add mode all three are empty.
  const QString previous_name = stored(key::AccountName);
  const QString previous_user = stored(key::UserName);
  const QString previous_server = stored(key::ServerName);
  auto security = [&](const TextSetting& setting, TAccountSecurity chosen) {
    // An older account's reading is kept as it is until the user makes a choice.
    if (chosen != asSTARTTLSIfOffered) {
      WriteSetting(settings_, n, setting, AccountSecurityText(chosen));
    }
  };

  text(key::AccountName, accountNameEdit);
  text(key::ServerName, incomingServerEdit);
  text(key::UserName, userNameEdit);
  // A password that could not be read and was not typed anew stays where it is kept.
  if (password_unread_.isEmpty() || !passwordEdit->text().isEmpty()) {
    KeepAccountPassword(settings_, n, previous_name, previous_user, previous_server,
                        passwordEdit->text());
  }
  optional_number(key::PortNumber, incomingPortEdit);
  optional_number(key::CheckInterval, checkIntervalEdit);
  optional_number(key::TimeoutInterVal, timeoutEdit);
  WriteSetting(settings_, n, key::RadioNumber, ActionValue());
  // The outgoing port is always required, so it is always written. The incoming port goes through
  // optional_number and may be deleted.
  WriteSetting(settings_, n, key::SmptPortNumber, StrToInt(outgoingPortEdit->text()));
  text(key::OutGoingSmptServer, outgoingServerEdit);
  text(key::ReturnAddress, returnAddressEdit);
  text(key::RealName, realNameEdit);
  security(key::IncomingSecurity, IncomingSecurityValue());
  security(key::OutgoingSecurity, OutgoingSecurityValue());
  // Only the chosen action's keys are written. The other action's stored wave or program keys are
  // left in the store.
  if (ActionValue() == naPlayWave) {
    check_box(key::RunWaveOnce, playWaveOnceBox);
    text(key::WaveFile, waveFileEdit);
    WriteSetting(settings_, n, key::WaveInterval, StrToInt(waveRepeatEdit->text()));
  } else if (ActionValue() == naRunProgram) {
    text(key::RunProgram, programEdit);
  }
  check_box(key::LeaveMailOnServer, leaveMailOnServerBox);
  // As with check_box, a partial state writes nothing.
  if (deleteFromServerAfterBox->checkState() == Qt::Checked) {
    WriteSetting(settings_, n, key::DeleteMailFromServerAfter, 1);
    WriteSetting(settings_, n, key::DeleteMailFromServerAfterX,
                 StrToInt(deleteAfterDaysEdit->text()));
  } else if (deleteFromServerAfterBox->checkState() == Qt::Unchecked) {
    WriteSetting(settings_, n, key::DeleteMailFromServerAfter, 0);
  }
  // Adding at index 3, for example, writes "MailUserCount" = 3, so the new account is the last.
  if (AddMode) WriteSetting(settings_, setting::MailUserCount, n);
}

// ---------------------------------------------------------------------------------------
// The file pickers and the help

void AccountDialog::OnBrowseWaveClicked() {
  OpenPicker(true);
}

void AccountDialog::OnBrowseProgramClicked() {
  OpenPicker(false);
}

void AccountDialog::OpenPicker(bool pick_wave) {
  // The picker is parented to the dialog and given the field it fills, so its choice goes straight
  // into the wave or program field.
  auto* picker = new FilePickerDialog(this, &settings_, pick_wave ? waveFileEdit : programEdit);
  // Kept in a QPointer, so LastPicker returns null once the picker is deleted.
  last_picker_ = picker;
  picker->PickWave = pick_wave;
  const TextSetting& key = pick_wave ? account_setting::WaveFile : account_setting::RunProgram;
  // A picker opens where the file chosen before lies, else in the shipped waves.
  picker->Prepare(
      settings_.ReadString(SettingKey(AccountIndex, key.Name), ProgramFolder() + "waves/"));
  picker->ShowModal();
}

void AccountDialog::keyPressEvent(QKeyEvent* event) {
  // F1 is accepted here even when the focused field has no help context, so the base dialog never
  // sees it.
  if (event->key() == Qt::Key_F1) {
    const int context = HelpContext(focusWidget());
    if (context != 0) ShowHelp(context);
    event->accept();
    return;
  }
  WorkAreaDialog::keyPressEvent(event);
}
