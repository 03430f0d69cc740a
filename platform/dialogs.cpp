/*
 * Keeps the process-wide dialog service and its three implementations. dialogs() returns the
 * installed service, which starts as RealDialogs and is swapped with SetDialogs. While the
 * session-ending flag is set it returns a fixed object that shows nothing. RealDialogs wraps Qt's
 * dialogs and launches programs with posix_spawn. ScriptedDialogs pops answers from a queue and
 * logs each request. QtFilter converts "|" filter lists into Qt's form.
 */
#include "platform/dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QPrintDialog>
#include <QRegularExpression>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "store/settings_store.h"

namespace {

// The slot is a function-local static that holds RealDialogs from its first use; SetDialogs moves
// services in and out of it.
std::unique_ptr<Dialogs>& Installed() {
  static std::unique_ptr<Dialogs> service = std::make_unique<RealDialogs>();
  return service;
}

QString Title() {
  const QString name = QApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Torvane") : name;
}

// The first of Cancel, No, Abort and Close present in buttons wins, in that order; otherwise the
// default button, then Ok, then NoButton. Yes|No gives No.
QMessageBox::StandardButton CancelAnswer(QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) {
  for (auto b : {QMessageBox::Cancel, QMessageBox::No, QMessageBox::Abort, QMessageBox::Close}) {
    if (buttons.testFlag(b)) return b;
  }
  if (default_button != QMessageBox::NoButton) return default_button;
  if (buttons.testFlag(QMessageBox::Ok)) return QMessageBox::Ok;
  return QMessageBox::NoButton;
}

// An atomic flag, so it can be set and read from different threads.
std::atomic<bool> session_ending{false};

// Unlike CancelAnswer, this prefers the default button: Yes|No with default Yes gives Yes here but
// No from CancelAnswer.
QMessageBox::StandardButton UnaskedAnswer(QMessageBox::StandardButtons buttons,
                                          QMessageBox::StandardButton default_button) {
  if (default_button != QMessageBox::NoButton) return default_button;
  return CancelAnswer(buttons, default_button);
}

// What the program is told while nobody can answer.
class SessionEndDialogs final : public Dialogs {
 public:
  // The class holds no state; every member returns its cancelling result without showing anything.
  QMessageBox::StandardButton MessageBox(QWidget*, QMessageBox::Icon, const QString&,
                                         const QString&, QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) override {
    return UnaskedAnswer(buttons, default_button);
  }
  QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QStringList OpenFileNames(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
    return {};
  }
  QString ExistingFolder(QWidget*, const QString&, const QString&) override { return {}; }
  bool Print(QWidget*, QPrinter*) override { return false; }
  bool OpenUrl(const QUrl&) override { return false; }
  bool StartDetached(const QString&, const QStringList&) override { return false; }
};

}  // namespace

Dialogs& dialogs() {
  // The flag is checked on every call, so setting it redirects callers at once. The installed
  // service is left untouched, so clearing the flag brings it back.
  if (session_ending.load()) {
    static SessionEndDialogs unanswered;
    return unanswered;
  }
  return *Installed();
}

void SetSessionEnding(bool ending) {
  session_ending.store(ending);
}

bool SessionEnding() {
  return session_ending.load();
}

std::unique_ptr<Dialogs> SetDialogs(std::unique_ptr<Dialogs> service) {
  // The replaced service is returned so the caller can put it back, which is what
  // ScopedScriptedDialogs relies on.
  std::unique_ptr<Dialogs> previous = std::move(Installed());
  Installed() = std::move(service);
  return previous;
}

void Dialogs::ShowMessage(const QString& text, QWidget* parent) {
  // Both helpers go through the virtual MessageBox, so scripted and session-end answers apply to
  // them as well.
  MessageBox(parent, QMessageBox::Information, Title(), text, QMessageBox::Ok, QMessageBox::Ok);
}

void Dialogs::ShowError(const QString& text, QWidget* parent) {
  MessageBox(parent, QMessageBox::Critical, Title(), text, QMessageBox::Ok, QMessageBox::Ok);
}

QString QtFilter(const QString& pipe_filter) {
  const QStringList parts = pipe_filter.split('|');
  QStringList filters;
  // Items are read as caption/pattern pairs, and a trailing unpaired item is ignored. "Text Files
  // (*.txt)|*.TXT" gives all = [*.TXT]; *.txt from the parentheses is then prepended, the caption
  // is cut to "Text Files", and the result is "Text Files (*.txt *.TXT)".
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString caption = parts[i];
    const QString patterns = parts[i + 1];
    // Qt reads the patterns from the parentheses; keep the caption's own and add the
    // list's so that both letter cases match.
    QStringList all = patterns.split(';', Qt::SkipEmptyParts);
    // Only parentheses at the end of the caption are matched; a pattern already in the list is not
    // added twice.
    const QRegularExpression in_parens("\\(([^)]*)\\)\\s*$");
    const auto match = in_parens.match(caption);
    if (match.hasMatch()) {
      for (const QString& p :
           match.captured(1).split(QRegularExpression("[ ;]"), Qt::SkipEmptyParts)) {
        if (!all.contains(p)) all.prepend(p);
      }
      caption = caption.left(match.capturedStart()).trimmed();
    }
    filters << caption + " (" + all.join(' ') + ")";
  }
  return filters.join(";;");
}

QMessageBox::StandardButton RealDialogs::MessageBox(QWidget* parent, QMessageBox::Icon icon,
                                                    const QString& caption, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, caption, text, buttons, parent);
  // Texts carry subjects, names and server replies from outside: never read them as markup.
  box.setTextFormat(Qt::PlainText);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
  // clickedButton() stays null when the box is closed without any button being pressed, and that
  // is how a box closed by the session's end is told apart from one the user answered.
  const int answer = box.exec();
  // Closed by the session's end rather than by the user: the box answers as it would have
  // had it been asked then.
  if (SessionEnding() && box.clickedButton() == nullptr) {
    return UnaskedAnswer(buttons, default_button);
  }
  return static_cast<QMessageBox::StandardButton>(answer);
}

QString RealDialogs::OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                  const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, folder, filter);
}

QStringList RealDialogs::OpenFileNames(QWidget* parent, const QString& caption,
                                       const QString& folder, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
}

QString RealDialogs::SaveFileName(QWidget* parent, const QString& caption,
                                  const QString& initial_name, const QString& filter) {
  // No extension is added to a name typed without one.
  QFileDialog dialog(parent, caption, initial_name, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // An empty default suffix leaves the typed name exactly as it was.
  dialog.setDefaultSuffix(QString());
  // A dialog that is accepted but returns no selection still counts as cancelled.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

QString RealDialogs::ExistingFolder(QWidget* parent, const QString& caption,
                                    const QString& folder) {
  return QFileDialog::getExistingDirectory(parent, caption, folder);
}

bool RealDialogs::Print(QWidget* parent, QPrinter* printer) {
  QPrintDialog dialog(printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

bool RealDialogs::OpenUrl(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

bool RealDialogs::StartDetached(const QString& program, const QStringList& arguments) {
  // posix_spawn starts the program without copying the address space of this (large)
  // process, as a fork would; a thread of its own collects the child's end, so that no
  // ended child is left behind. The child gets a session of its own and the default
  // signal handling, and lives on after the program.
  std::vector<std::string> texts;
  // QFile::encodeName turns each name into the local 8-bit file-name encoding. The strings in
  // texts must not change after this point, because argv points into their buffers.
  texts.push_back(QFile::encodeName(program).toStdString());
  for (const QString& argument : arguments)
    texts.push_back(QFile::encodeName(argument).toStdString());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child starts with no blocked signals and every signal at its default action, instead of
  // inheriting this thread's mask and the program's handlers.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;
#endif
  posix_spawnattr_setflags(&attributes, flags);
  pid_t child = -1;
  // posix_spawnp searches PATH when argv[0] has no slash and passes on the current environment. It
  // returns an error number instead of setting errno.
  const int result = ::posix_spawnp(&child, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) return false;
  std::thread([child]() {
    int status = 0;
    // The wait is retried only when a signal interrupts it; any other error ends the thread. The
    // pid is captured by value, so the detached thread needs nothing from this call.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

void ScriptedDialogs::AnswerButton(QMessageBox::StandardButton button) {
  // Every Answer* method appends one tagged answer. Take matches it against the request's kind, so
  // an answer of the wrong kind is never used.
  Answer a;
  a.kind = AnswerKind::Button;
  a.button = button;
  script_.push_back(a);
}

void ScriptedDialogs::AnswerFile(const QString& file) {
  Answer a;
  a.kind = AnswerKind::File;
  a.files = QStringList{file};
  script_.push_back(a);
}

void ScriptedDialogs::AnswerFiles(const QStringList& files) {
  Answer a;
  a.kind = AnswerKind::Files;
  a.files = files;
  script_.push_back(a);
}

void ScriptedDialogs::AnswerPrint(bool accepted) {
  Answer a;
  a.kind = AnswerKind::Print;
  a.accepted = accepted;
  script_.push_back(a);
}

std::vector<ScriptedDialogs::Request> ScriptedDialogs::Asked(Kind kind) const {
  std::vector<Request> result;
  // The requests are copied out in the order they were made.
  for (const Request& r : asked_) {
    if (r.kind == kind) result.push_back(r);
  }
  return result;
}

QStringList ScriptedDialogs::Messages() const {
  QStringList texts;
  for (const Request& r : asked_) {
    if (r.kind == Kind::MessageBox) texts << r.text;
  }
  return texts;
}

void ScriptedDialogs::Record(Kind kind, const QString& caption, const QString& text) {
  Request request;
  request.kind = kind;
  request.caption = caption;
  request.text = text;
  // Callers add the fields specific to their kind, such as icon, buttons and arguments, through
  // asked_.back() right after this call.
  asked_.push_back(request);
}

bool ScriptedDialogs::Take(AnswerKind kind, Answer* answer, const QString& what) {
  if (script_.empty()) return false;
  // A mismatched answer is logged but stays at the front, so it can still answer a later request
  // of its own kind. An empty script returns false without logging anything.
  if (script_.front().kind != kind) {
    mismatches_ << "scripted answer does not fit: " + what;
    return false;
  }
  *answer = script_.front();
  script_.pop_front();
  return true;
}

QMessageBox::StandardButton ScriptedDialogs::MessageBox(
    QWidget*, QMessageBox::Icon icon, const QString& caption, const QString& text,
    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  // The request is recorded before an answer is looked up, so it appears in Asked() even when no
  // answer is scripted.
  Record(Kind::MessageBox, caption, text);
  asked_.back().icon = icon;
  asked_.back().buttons = buttons;
  Answer answer;
  if (Take(AnswerKind::Button, &answer, "message box \"" + text + "\"")) return answer.button;
  return CancelAnswer(buttons, default_button);
}

QString ScriptedDialogs::OpenFileName(QWidget*, const QString& caption, const QString&,
                                      const QString& filter) {
  Record(Kind::OpenFile, caption, filter);
  Answer answer;
  // value(0) yields an empty name when the scripted list is empty.
  return Take(AnswerKind::File, &answer, "open file " + caption) ? answer.files.value(0)
                                                                 : QString();
}

QStringList ScriptedDialogs::OpenFileNames(QWidget*, const QString& caption, const QString&,
                                           const QString& filter) {
  Record(Kind::OpenFiles, caption, filter);
  Answer answer;
  return Take(AnswerKind::Files, &answer, "open files " + caption) ? answer.files : QStringList();
}

QString ScriptedDialogs::SaveFileName(QWidget*, const QString& caption, const QString&,
                                      const QString& filter) {
  Record(Kind::SaveFile, caption, filter);
  Answer answer;
  return Take(AnswerKind::File, &answer, "save file " + caption) ? answer.files.value(0)
                                                                 : QString();
}

QString ScriptedDialogs::ExistingFolder(QWidget*, const QString& caption, const QString&) {
  Record(Kind::Folder, caption, {});
  Answer answer;
  // Folder requests consume File answers, so tests script them with AnswerFile.
  return Take(AnswerKind::File, &answer, "folder " + caption) ? answer.files.value(0) : QString();
}

bool ScriptedDialogs::Print(QWidget*, QPrinter*) {
  Record(Kind::Print, {}, {});
  Answer answer;
  // True only when a Print answer was scripted and that answer is accepted.
  return Take(AnswerKind::Print, &answer, "print dialog") && answer.accepted;
}

bool ScriptedDialogs::OpenUrl(const QUrl& url) {
  Record(Kind::OpenUrl, {}, url.toString());
  // No scripted answer is consumed; desktop requests always succeed here.
  return true;
}

bool ScriptedDialogs::StartDetached(const QString& program, const QStringList& arguments) {
  Record(Kind::Start, {}, program);
  asked_.back().arguments = arguments;
  return true;
}

ScopedScriptedDialogs::ScopedScriptedDialogs() {
  auto scripted = std::make_unique<ScriptedDialogs>();
  // The raw pointer is valid only while the scripted service stays installed, because the service
  // slot owns it.
  scripted_ = scripted.get();
  previous_ = SetDialogs(std::move(scripted));
}

ScopedScriptedDialogs::~ScopedScriptedDialogs() {
  // Putting the previous service back destroys the scripted one, even if something else has been
  // installed in the meantime.
  SetDialogs(std::move(previous_));
}

void SaveSettingsOrShowError(SettingsStore& store, QWidget* parent) {
  try {
    store.SaveFile();
  } catch (const std::exception& e) {
    dialogs().ShowError(QString::fromUtf8(e.what()), parent);
  }
}
