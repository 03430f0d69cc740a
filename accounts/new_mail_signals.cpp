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
  if (window.Settings().ReadInteger(AccountKey(account_index, "NewMail"), 0) >= 1) {
    SetAccountImage(window, account_index, kImageNewMail);
  }
}

bool EndOfCheckSignals(MainWindowControl& window, int account_index, bool play_wave,
                       QTimer& wave_timer, const std::function<void()>& tick) {
  if (window.Settings().ReadInteger(AccountKey(account_index, "NewMail"), 0) <= 0) return false;
  ShowNewMailArrived(window, account_index);
  if (play_wave) {
    const int seconds =
        window.Settings().ReadInteger(AccountKey(account_index, "WaveInterval"), 60);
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
  if (settings.ReadInteger(AccountKey(account_index, "NewMail"), 1) == 0) {
    wave_timer.stop();
    return;
  }
  const bool only_hidden = settings.ReadInteger("PlayWavesMinimized", 0) == 1;
  if (only_hidden && !window.IsHiddenToTray()) return;
  player.Play(settings.ReadString(AccountKey(account_index, "WaveFile"), QString()));
  if (settings.ReadInteger(AccountKey(account_index, "RunWaveOnce"), 0) == 1) wave_timer.stop();
}

bool RunNewMailProgram(const SettingsStore& settings, int account_index) {
  if (settings.ReadInteger(AccountKey(account_index, "RadioNumber"), 0) != 2) return false;
  const QString path = settings.ReadString(AccountKey(account_index, "RunProgram"), QString());
  if (path.isEmpty()) return false;
  const QFileInfo file(path);
  if (!file.exists()) return false;
  // Started without a shell: the path is one argument, whatever characters it holds.
  if (file.isFile() && file.isExecutable()) return dialogs().StartDetached(path, {});
  return dialogs().OpenUrl(QUrl::fromLocalFile(file.absoluteFilePath()));
}
