#include "accounts/new_mail_signals.h"

#include "accounts/check_job.h"

#include <QFileInfo>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include "mainwindow/main_window.h"
#include "platform/dialogs.h"
#include "platform/sound.h"
#include "store/account_settings.h"

QTreeWidgetItem* FindAccountNode(TForm1& form, int account_index) {
  const QString name =
      form.Settings().ReadString(AccountKey(account_index, "AccountName"), "ERROR");
  for (int i = 0; i < form.JfTree1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = form.JfTree1->topLevelItem(i);
    if (node->text(0) == name) return node;
  }
  return nullptr;
}

void SetAccountImage(TForm1& form, int account_index, int image) {
  if (QTreeWidgetItem* node = FindAccountNode(form, account_index)) form.SetNodeImage(node, image);
}

void ShowNewMailArrived(TForm1& form, int account_index) {
  SetAccountImage(form, account_index, kImageIdle);
  form.StartTrayAnimation();
}

void SignalNewMail(TForm1& form, int account_index) {
  if (form.Settings().ReadInteger(AccountKey(account_index, "NewMail"), 0) >= 1) {
    SetAccountImage(form, account_index, kImageNewMail);
  }
}

bool EndOfCheckSignals(TForm1& form, int account_index, bool play_wave, QTimer& wave_timer,
                       const std::function<void()>& tick) {
  if (form.Settings().ReadInteger(AccountKey(account_index, "NewMail"), 0) <= 0) return false;
  ShowNewMailArrived(form, account_index);
  if (play_wave) {
    const int seconds = form.Settings().ReadInteger(AccountKey(account_index, "WaveInterval"), 60);
    wave_timer.setInterval(TimerIntervalMs(seconds));
    if (!wave_timer.isActive()) {
      wave_timer.start();
      if (tick) tick();
    }
  }
  return true;
}

void WaveTick(TForm1& form, int account_index, QTimer& wave_timer, WavePlayer& player) {
  SettingsStore& settings = form.Settings();
  if (settings.ReadInteger(AccountKey(account_index, "NewMail"), 1) == 0) {
    wave_timer.stop();
    return;
  }
  const bool only_hidden = settings.ReadInteger("PlayWavesMinimized", 0) == 1;
  if (only_hidden && !form.MainWindowHidden) return;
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
