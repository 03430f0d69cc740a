#include "platform/sound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <atomic>

namespace {
std::atomic<bool> muted{false};
}  // namespace

WavePlayer::WavePlayer(QObject* parent) : QObject(parent) {}

WavePlayer::~WavePlayer() = default;

void WavePlayer::SetMuted(bool mute) {
  muted.store(mute);
}

bool WavePlayer::Play(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo file(path);
  if (!file.exists() || !file.isFile()) return false;
  ++play_count_;
  last_played_ = file.absoluteFilePath();
  if (muted.load()) return true;
  // The effect is made on first use: a machine without sound never loads the backend
  // until a wave is actually asked for, and a missing device only makes playing silent.
  if (effect_ == nullptr) effect_ = new QSoundEffect(this);
  const QUrl source = QUrl::fromLocalFile(last_played_);
  if (effect_->source() != source) {
    effect_->stop();
    effect_->setSource(source);
  }
  effect_->play();
  return true;
}

void WavePlayer::Stop() {
  if (effect_ != nullptr) effect_->stop();
}
