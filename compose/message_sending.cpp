/*
 * Connects a message window to the send job. StartSend reads the window's environment on the main
 * thread and runs the job on the window's own worker, whose stop request the job polls;
 * SaveMessage runs the job's saving directly. MessageSendEnvironment gives every callback a
 * QPointer to the window, so a callback arriving after the window is gone does nothing.
 */
#include "compose/message_sending.h"

#include <QPointer>
#include <QString>

#include "compose/message_window.h"
#include "platform/program_folder.h"

TSendJobSending& TSendJobSending::Program() {
  // A function-local static, built on first use and shared by every window.
  static TSendJobSending sending;
  return sending;
}

void TSendJobSending::StartSend(MessageWindow& window) {
  const TSendEnvironment env = MessageSendEnvironment(window);
  // The window is captured by reference; its destructor requests a stop and waits for this worker,
  // so the job never outlives it.
  window.SendThread().Start([&window, env]() {
    window.SendJob().RunSendJob(env, [&window]() { return window.SendThread().StopRequested(); });
  });
}

void TSendJobSending::SaveMessage(MessageWindow& window) {
  window.SendJob().SaveMessage(MessageSendEnvironment(window));
}

TSendEnvironment MessageSendEnvironment(MessageWindow& window) {
  TSendEnvironment env;
  env.Settings = window.SettingsForSending();
  env.Busy = window.IndexLockForSending();
  env.ProgramFolder = ProgramFolder().toStdString();
  QPointer<MessageWindow> self(&window);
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
