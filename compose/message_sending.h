// The hand-off from a message window to the send job: what the window's Send and saving
// do with its message, and the environment through which the job reaches the window.
// Main thread only.
#pragma once

#include "compose/send_job.h"

class MessageWindow;

// What a message window's Send and saving do with its message.
class TMessageSending {
 public:
  virtual ~TMessageSending() = default;
  // Send (or Ctrl+S), once the window has checked that no send runs and has noted the To
  // address in its history.
  virtual void StartSend(MessageWindow& window) = 0;
  // Keeps the message unsent; raises when it cannot (the window shows the failure).
  virtual void SaveMessage(MessageWindow& window) = 0;
};

// The program's own sending, every window's default: the send job on the window's worker,
// and saving into the account's "OUT" folder. Stateless.
class TSendJobSending : public TMessageSending {
 public:
  void StartSend(MessageWindow& window) override;
  void SaveMessage(MessageWindow& window) override;

  // The one object every window starts with.
  static TSendJobSending& Program();
};

// The send job's view of `window`: its settings store and index lock, its values, and
// its status line, progress panel and ending. Every function holds the window weakly: a
// window that has gone reads as empty values and takes nothing.
TSendEnvironment MessageSendEnvironment(MessageWindow& window);
