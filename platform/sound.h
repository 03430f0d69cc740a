// The wave player: plays a wave file asynchronously. A path that is empty or names no file,
// a file that cannot be decoded and a machine without a sound device play nothing and
// raise nothing.
#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

class WavePlayer : public QObject {
  Q_OBJECT

 public:
  explicit WavePlayer(QObject* parent = nullptr);
  ~WavePlayer() override;

  // Starts playing `path` and returns at once. Returns whether the file exists and was
  // handed to the sound device; a file that is still playing is started again from its
  // beginning.
  bool Play(const QString& path);
  void Stop();

  // How often Play handed a file over, and the last file it handed over.
  int PlayCount() const { return play_count_; }
  QString LastPlayed() const { return last_played_; }

  // Hands files over without making a sound (tests and machines without audio).
  static void SetMuted(bool muted);

 private:
  QSoundEffect* effect_ = nullptr;
  int play_count_ = 0;
  QString last_played_;
};
