// The dialog service: every message box, file, folder and print dialog and every request
// to the desktop ("open" a file, folder or address; start a program) goes through it.
// The program installs RealDialogs; tests install ScriptedDialogs, which answers from a
// script and records everything that was asked.
#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <memory>
#include <vector>

class QPrinter;
class QWidget;

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A message box with the given buttons; returns the button the user pressed (the
  // escape button when the box was closed otherwise).
  virtual QMessageBox::StandardButton MessageBox(
      QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
      QMessageBox::StandardButtons buttons,
      QMessageBox::StandardButton default_button = QMessageBox::NoButton) = 0;
  // File dialogs: an empty result means the user cancelled. Filters are Qt's
  // ("Text Files (*.txt);;All Files (*)"); see QtFilter for the program's "|" lists.
  virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) = 0;
  virtual QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                    const QString& filter) = 0;
  virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& initial_name,
                               const QString& filter) = 0;
  virtual QString ExistingFolder(QWidget* parent, const QString& caption,
                                 const QString& folder) = 0;
  // The print dialog for `printer`; true when the user confirmed.
  virtual bool Print(QWidget* parent, QPrinter* printer) = 0;
  // Asks the desktop to open a file, folder or address; failures report nothing.
  virtual bool OpenUrl(const QUrl& url) = 0;
  // Starts a program without waiting and without a shell.
  virtual bool StartDetached(const QString& program, const QStringList& arguments) = 0;

  // An information box with "OK", captioned with the application's title.
  void ShowMessage(const QString& text, QWidget* parent = nullptr);
  // The application's exception box: the error text with "OK".
  void ShowError(const QString& text, QWidget* parent = nullptr);
};

class SettingsStore;
// Saves the settings store to its file; a failure is shown in the exception box.
void SaveSettingsOrShowError(SettingsStore& store, QWidget* parent);

// The installed service (RealDialogs unless something else was installed). While the
// desktop session ends nobody is there to answer, and it is the service below instead.
Dialogs& dialogs();
// The session ends (log-out, shut-down, a quit signal): from now on every message box takes
// its default button at once without being shown (its cancelling button where it has no
// default), file and print dialogs are cancelled and nothing is opened or started on the
// desktop. A message box that is open meanwhile and closed without a button answers the
// same way. Tests set it back with `false`.
void SetSessionEnding(bool ending);
bool SessionEnding();
// Installs `service` and returns the one it replaces.
std::unique_ptr<Dialogs> SetDialogs(std::unique_ptr<Dialogs> service);

// Turns the program's filter lists ("Text Files (*.txt)|*.TXT|Rich Text Files (*.rtf)|*.RTF")
// into Qt's form ("Text Files (*.txt *.TXT);;Rich Text Files (*.rtf *.RTF)").
QString QtFilter(const QString& pipe_filter);

class RealDialogs : public Dialogs {
 public:
  QMessageBox::StandardButton MessageBox(QWidget* parent, QMessageBox::Icon icon,
                                         const QString& caption, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
  QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& caption, const QString& initial_name,
                       const QString& filter) override;
  QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
  bool Print(QWidget* parent, QPrinter* printer) override;
  bool OpenUrl(const QUrl& url) override;
  bool StartDetached(const QString& program, const QStringList& arguments) override;
};

// Answers from a script, first in first out, and records every request. A request with
// no scripted answer left gets the "cancel" answer: the escape button (or the default
// button when there is no escape), an empty file name, a refused print dialog; desktop
// requests are recorded and succeed.
class ScriptedDialogs : public Dialogs {
 public:
  enum class Kind { MessageBox, OpenFile, OpenFiles, SaveFile, Folder, Print, OpenUrl, Start };

  struct Request {
    Kind kind = Kind::MessageBox;
    QString caption;
    QString text;  // message text, file filter, URL or program
    QStringList arguments;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
  };

  // Script answers, used in the order they were added.
  void AnswerButton(QMessageBox::StandardButton button);
  void AnswerFile(const QString& file);        // OpenFile, SaveFile, Folder
  void AnswerFiles(const QStringList& files);  // OpenFiles
  void AnswerPrint(bool accepted);

  const std::vector<Request>& Asked() const { return asked_; }
  // Requests of one kind, and the texts of the message boxes shown.
  std::vector<Request> Asked(Kind kind) const;
  QStringList Messages() const;
  // Answers that were scripted for one kind of request but met another.
  const QStringList& Mismatches() const { return mismatches_; }
  int AnswersLeft() const { return static_cast<int>(script_.size()); }

  QMessageBox::StandardButton MessageBox(QWidget* parent, QMessageBox::Icon icon,
                                         const QString& caption, const QString& text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override;
  QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                       const QString& filter) override;
  QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                            const QString& filter) override;
  QString SaveFileName(QWidget* parent, const QString& caption, const QString& initial_name,
                       const QString& filter) override;
  QString ExistingFolder(QWidget* parent, const QString& caption, const QString& folder) override;
  bool Print(QWidget* parent, QPrinter* printer) override;
  bool OpenUrl(const QUrl& url) override;
  bool StartDetached(const QString& program, const QStringList& arguments) override;

 private:
  enum class AnswerKind { Button, File, Files, Print };
  struct Answer {
    AnswerKind kind = AnswerKind::Button;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    QStringList files;
    bool accepted = false;
  };
  // The next answer when it is of `kind`; records a mismatch otherwise.
  bool Take(AnswerKind kind, Answer* answer, const QString& what);
  void Record(Kind kind, const QString& caption, const QString& text);

  std::deque<Answer> script_;
  std::vector<Request> asked_;
  QStringList mismatches_;
};

// Installs a ScriptedDialogs for its lifetime and puts the previous service back after.
class ScopedScriptedDialogs {
 public:
  ScopedScriptedDialogs();
  ~ScopedScriptedDialogs();
  ScopedScriptedDialogs(const ScopedScriptedDialogs&) = delete;
  ScopedScriptedDialogs& operator=(const ScopedScriptedDialogs&) = delete;
  ScriptedDialogs* operator->() { return scripted_; }
  ScriptedDialogs& operator*() { return *scripted_; }

 private:
  ScriptedDialogs* scripted_;
  std::unique_ptr<Dialogs> previous_;
};
