/*
 * Turns the end of a check into what the user sees and hears: the account's tree image, the
 * new-mail animation, a repeating wave sound and an optional program. The account's NewMail
 * setting drives all of this. EndOfCheckSignals shows new mail and starts the wave timer only
 * while it is at least 1. WaveTick stops that timer once it reads 0, so the timer, the tick
 * callback and WaveTick share state only through the settings store.
 */
#include "accounts/new_mail_signals.h"

#include "accounts/check_job.h"

#include <QFileInfo>
#include <QTimer>
#include <QUrl>

#include "mainwindow/main_window_control.h"
#include "platform/dialogs.h"
#include "platform/sound.h"
#include "store/account_settings.h"
#include "store/settings_store.h"

void SetAccountImage(MainWindowControl& window, int account_index, int image) {
  window.ShowAccountState(account_index, image);
}

void ShowNewMailArrived(MainWindowControl& window, int account_index) {
  SetAccountImage(window, account_index, kImageIdle);
  window.StartNewMailAnimation();
}

void SignalNewMail(MainWindowControl& window, int account_index) {
  if (ReadSetting(window.Settings(), account_index, account_setting::NewMail) >= 1) {
    SetAccountImage(window, account_index, kImageNewMail);
  }
}

bool EndOfCheckSignals(MainWindowControl& window, int account_index, bool play_wave,
                       QTimer& wave_timer, const std::function<void()>& tick) {
  // With no new mail nothing is shown and the wave timer is left as it is.
  if (ReadSetting(window.Settings(), account_index, account_setting::NewMail) <= 0) return false;
  ShowNewMailArrived(window, account_index);
  if (play_wave) {
    const int seconds =
        ReadSetting(window.Settings(), account_index, account_setting::WaveInterval);
    // The interval follows the current setting on every call. The timer is started, and one sound
    // played at once through `tick`, only if it was not already running, so a check during an
    // active alert does not restart it.
    wave_timer.setInterval(TimerIntervalMs(seconds));
    if (!wave_timer.isActive()) {
      wave_timer.start();
      if (tick) tick();
    }
  }
  return true;
}

void WaveTick(MainWindowControl& window, int account_index, QTimer& wave_timer,
              WavePlayer& player) {
  SettingsStore& settings = window.Settings();
  if (ReadSetting(settings, account_index, account_setting::NewMail) == 0) {
    wave_timer.stop();
    return;
  }
  const bool only_hidden = ReadSetting(settings, setting::PlayWavesMinimized) == 1;
  // When sounds are limited to the minimized state, a visible window skips this tick but keeps the
  // timer running.
  if (only_hidden && !window.IsHiddenToTray()) return;
  player.Play(ReadSetting(settings, account_index, account_setting::WaveFile));
  if (ReadSetting(settings, account_index, account_setting::RunWaveOnce) == 1) wave_timer.stop();
}

bool RunNewMailProgram(const SettingsStore& settings, int account_index) {
  // Only the account's choice 2 runs a program.
  if (ReadSetting(settings, account_index, account_setting::RadioNumber) != 2) return false;
  const QString path = ReadSetting(settings, account_index, account_setting::RunProgram);
  if (path.isEmpty()) return false;
  const QFileInfo file(path);
  if (!file.exists()) return false;
  // Started without a shell: the path is one argument, whatever characters it holds.
  if (file.isFile() && file.isExecutable()) return dialogs().StartDetached(path, {});
  // A file that cannot be executed, or a folder, is opened as a local-file URL through the dialog
  // service.
  return dialogs().OpenUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}
