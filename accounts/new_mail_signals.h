// The new-mail signals of an account: its node in the account tree (checking, error, idle
// and new-mail images), the tray icon's new-mail animation, the wave file played once or
// repeatedly on the checker's wave timer, and the run-program action. Everything here runs
// on the main thread.
#pragma once

#include <QString>

#include <functional>

class QTimer;
class SettingsStore;
class MainWindowControl;
class WavePlayer;

// Gives the account tree's node that carries account n's name ("ERROR" when it has none) a
// skin image (12 checking, 13 error, 155 idle, 154 new mail); does nothing when no node
// carries the name.
void SetAccountImage(MainWindowControl& window, int account_index, int image);

// The idle image, then the tray icon's new-mail animation.
void ShowNewMailArrived(MainWindowControl& window, int account_index);
// The new-mail image when the account's "NewMail" is at least 1.
void SignalNewMail(MainWindowControl& window, int account_index);

// The end-of-check signal step: when "NewMail" is set, the idle image and the tray
// animation; then, when a message was stored while the action was "Play Wave File", the
// wave timer gets "WaveInterval" seconds and, when it was off, is turned on and ticks at
// once through `tick`. Returns whether new mail was signalled.
bool EndOfCheckSignals(MainWindowControl& window, int account_index, bool play_wave,
                       QTimer& wave_timer, const std::function<void()>& tick);

// One tick of the wave timer: while "NewMail" is set the wave file is played (only while
// the main window is hidden when "PlayWavesMinimized" is 1) and, with "RunWaveOnce" 1,
// the timer is turned off after playing; once "NewMail" is 0 the timer is turned off.
void WaveTick(MainWindowControl& window, int account_index, QTimer& wave_timer, WavePlayer& player);

// The "Run Program" action, once for a check that stored mail: with "RadioNumber" 2 the
// account's "RunProgram" is started through the dialog service (a program file directly,
// without a shell; anything else opened as a document). Returns whether something was
// started.
bool RunNewMailProgram(const SettingsStore& settings, int account_index);
