#include "compose/message_sending.h"

#include <QPointer>
#include <QString>

#include "compose/message_window.h"
#include "platform/program_folder.h"

TSendJobSending& TSendJobSending::Program() {
  static TSendJobSending sending;
  return sending;
}

void TSendJobSending::StartSend(TForm4& window) {
  const TSendEnvironment env = MessageSendEnvironment(window);
  window.abfThreadComponent1.Start([&window, env]() {
    window.Sender->RunSendJob(env,
                              [&window]() { return window.abfThreadComponent1.StopRequested(); });
  });
}

void TSendJobSending::SaveMessage(TForm4& window) {
  window.Sender->SaveMessage(MessageSendEnvironment(window));
}

TSendEnvironment MessageSendEnvironment(TForm4& window) {
  TSendEnvironment env;
  env.Settings = window.SettingsForSending();
  env.Busy = window.IndexLockForSending();
  env.ProgramFolder = ProgramFolder().toStdString();
  QPointer<TForm4> self(&window);
  env.ReadFields = [self]() { return self ? self->ComposeFields() : TComposeFields(); };
  env.SetStatus = [self](const std::string& text) {
    if (self) self->SetStatusText(QString::fromStdString(text));
  };
  env.SetProgress = [self](bool active, std::int64_t position, std::int64_t maximum) {
    if (self) self->ShowSendProgress(active, position, maximum);
  };
  env.SendFinished = [self]() {
    if (self) self->SendFinished();
  };
  env.SendRefused = [self](const std::string& message) {
    if (self) self->SendRefused(QString::fromStdString(message));
  };
  return env;
}
