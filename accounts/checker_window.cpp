#include "accounts/checker_window.h"

#include <QCoreApplication>

#include <algorithm>

#include "accounts/new_mail_signals.h"
#include "accounts/redownload.h"
#include "accounts/spam_filter.h"
#include "accounts/store_new_message.h"
#include "mail/mx_exception.h"
#include "mail/transport/mx_resolver.h"
#include "mainwindow/main_window.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/error_log.h"
#include "store/line_file.h"
#include "store/message_store.h"
#include "store/settings_store.h"

namespace {

// The text of a refused reply, for the error log.
std::string ReplyFailure(const TMxRFCReply& reply) {
  std::string text = "-ERR";
  for (const auto& line : reply.Text) text += (line.empty() || line[0] == ' ' ? "" : " ") + line;
  return text;
}

}  // namespace

TForm10::TForm10(int account_index, TForm1* main_window, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      main_window_(main_window),
      account_index_(account_index) {
  setObjectName("Form10");
  setWindowTitle("Loading Mail");
  resize(354, 37);

  MxPOP31.MaxLineAction = maSplit;
  MxPOP31.ReplyTimeoutFromConnect = true;
  MxMessage1.SetAttachmentEncoding("MIME");
  MxMessage1.CharSet = "US-ASCII";

  abfThreadComponent1 = new ThreadComponent(this);
  abfThreadComponent1->setObjectName("abfThreadComponent1");
  abfThreadComponent2 = new ThreadComponent(this);
  abfThreadComponent2->setObjectName("abfThreadComponent2");
  connect(abfThreadComponent1, &ThreadComponent::Finished, this,
          &TForm10::abfThreadComponent1Terminate, Qt::QueuedConnection);
  connect(abfThreadComponent2, &ThreadComponent::Finished, this,
          &TForm10::abfThreadComponent1Terminate, Qt::QueuedConnection);

  JfThreadTimer1 = new QTimer(this);
  JfThreadTimer1->setObjectName("JfThreadTimer1");
  connect(JfThreadTimer1, &QTimer::timeout, this, &TForm10::JfThreadTimer1Timer);
  JfThreadTimer2 = new QTimer(this);
  JfThreadTimer2->setObjectName("JfThreadTimer2");
  connect(JfThreadTimer2, &QTimer::timeout, this, &TForm10::JfThreadTimer2Timer);
  abfWav1 = new WavePlayer(this);
}

TForm10::~TForm10() {
  Cancelled.store(true);
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  MxPOP31.Abort();
  // The jobs use this window's members: they must end before any member goes.
  abfThreadComponent1->WaitFor();
  abfThreadComponent2->WaitFor();
}

// ---------------------------------------------------------------------------------------
// Main-thread handlers

void TForm10::FormActivate() {
  if (retired_) return;
  Cancelled.store(false);
  const int n = account_index_.load();
  int seconds = 300;
  std::string account_name = "ERROR";
  if (main_window_ != nullptr) {
    try {
      seconds = main_window_->Settings().ReadInteger(AccountKey(n, "CheckInterval"), 300);
    } catch (const std::exception&) {
      // The check itself reports the setting; the timer keeps its default meanwhile.
    }
    account_name = AccountNameOf(main_window_->Settings(), n);
  }
  JfThreadTimer1->setInterval(std::max(1, seconds) * 1000);
  try {
    const std::string index_path =
        AccountIndexFilePath(ProgramFolder().toStdString(), account_name);
    if (!FileExists(index_path) && main_window_ != nullptr) {
      IndexLockGuard hold(main_window_->busy);
      if (!FileExists(index_path)) SaveIndexLinesLocked(index_path, {});
    }
  } catch (const std::exception&) {
    // A check that cannot write the index file reports it when it stores a message.
  }
  JfThreadTimer1->start();
  StartCheckJob();
}

void TForm10::JfThreadTimer1Timer() {
  if (check_running_ || retired_) return;
  StartCheckJob();
}

void TForm10::JfThreadTimer2Timer() {
  if (main_window_ == nullptr) return;
  try {
    WaveTick(*main_window_, account_index_.load(), *JfThreadTimer2, *abfWav1);
  } catch (const std::exception&) {
    // A setting that spells no number plays nothing; the next check sets the timer anew.
    JfThreadTimer2->stop();
  }
}

void TForm10::StartCheckJob() {
  if (check_running_ || retired_) return;
  // A job about to start talks to its server again; only FormCloser stops it.
  if (Cancelled.load()) return;
  MxPOP31.ResetAbort();
  check_running_ = true;
  if (!abfThreadComponent1->Start([this]() { abfThreadComponent1Execute(); })) {
    check_running_ = false;
  }
}

void TForm10::abfThreadComponent1Terminate() {
  if (!retired_ && !JobsRunning()) check_running_ = false;
}

void TForm10::FormCloser() {
  Cancelled.store(true);
  JfThreadTimer1->stop();
  JfThreadTimer2->stop();
  // A connect or read that blocks is cut short, so the job ends within a moment.
  MxPOP31.Abort();
}

bool TForm10::JobsRunning() const {
  return abfThreadComponent1->Running() || abfThreadComponent2->Running();
}

void TForm10::RetireWindow() {
  FormCloser();
  hide();
  retired_ = true;
  check_running_ = true;
}

bool TForm10::BeginReDownload(const std::string& base_name, const std::string& message_id,
                              const std::string& uidl) {
  if (check_running_ || retired_ || JobsRunning()) return false;
  MessageBaseName = base_name;
  ReDownloadMessageID = message_id;
  MessageUIDL = uidl;
  MxPOP31.ResetAbort();
  check_running_ = true;
  if (!abfThreadComponent2->Start([this]() { abfThreadComponent2Execute(); })) {
    check_running_ = false;
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Synchronous steps

void TForm10::Step(const std::function<void(TForm1&)>& step) {
  Synchronize([&]() {
    if (main_window_ != nullptr) step(*main_window_);
  });
}

void TForm10::LogError(const std::string& message) {
  Step([&](TForm1& form) {
    const std::string user = form.Settings()
                                 .ReadString(AccountKey(account_index_.load(), "UserName"), "ERROR")
                                 .toStdString();
    AppendErrorLog(ProgramFolder().toStdString(), user, message);
  });
}

void TForm10::SetStatus(const QString& text) {
  Step([&](TForm1& form) { form.SetStatusText(text); });
}

void TForm10::SetImage(int image) {
  Step([&](TForm1& form) { SetAccountImage(form, account_index_.load(), image); });
}

// ---------------------------------------------------------------------------------------
// The check job

void TForm10::abfThreadComponent1Execute() {
  RunJob([this](TCheckState& state) { RunCheck(state); });
}

void TForm10::RunJob(const std::function<void(TCheckState&)>& body) {
  TCheckState state;
  bool loaded = false;
  try {
    Step([&](TForm1& form) {
      JfThreadTimer1->stop();
      state.Busy = &form.busy;
      state.ProgramFolder = ProgramFolder().toStdString();
      state.Settings = TCheckSettings::Load(form.Settings(), account_index_.load());
      loaded = true;
      // An edited interval holds from this job on.
      JfThreadTimer1->setInterval(std::max(1, state.Settings.CheckInterval) * 1000);
      SetAccountImage(form, account_index_.load(), kImageChecking);
    });
    if (loaded) body(state);
  } catch (const std::exception&) {
    // Any other failure ends the job at once: the counts are not saved (the next check
    // walks again), records already stored appear when their folder is shown again, and
    // a record being replaced stays as it was unless the new one was saved.
    if (state.Connected) {
      try {
        MxPOP31.Disconnect();
      } catch (const std::exception&) {
      }
    }
    try {
      SetImage(kImageIdle);
    } catch (const std::exception&) {
    }
  }
  MxMessage1.Clear();
  MxPOP31.Username.clear();
  MxPOP31.Password.clear();
  try {
    Step([&](TForm1&) {
      if (!Cancelled.load() && !retired_) JfThreadTimer1->start();
    });
  } catch (const std::exception&) {
  }
}

bool TForm10::ConnectClient(TCheckState& state) {
  const TCheckSettings& settings = state.Settings;
  MxPOP31.Host = settings.ServerName;
  MxPOP31.Port = settings.PortNumber;
  MxPOP31.Username = settings.UserName;
  MxPOP31.Password = settings.PasswordName;
  try {
    if (Cancelled.load()) throw EMxConnectionAborted();
    MxPOP31.Connect(ConnectTimeoutMs(settings.TimeoutInterVal));
    state.Connected = true;
  } catch (const std::exception& e) {
    // A stop asked for at shut-down or account deletion is no failure of the account.
    if (!Cancelled.load()) {
      LogError(e.what());
      SetImage(kImageError);
    }
  }
  return state.Connected;
}

void TForm10::RunCheck(TCheckState& state) {
  const TCheckSettings& settings = state.Settings;
  ConnectClient(state);

  if (state.Connected) {
    Step([&](TForm1& form) {
      form.SetStatusText(
          "Collecting Mail Information For Account " +
          form.Settings().ReadString(AccountKey(account_index_.load(), "AccountName"), "NoBody"));
    });
    const std::int64_t size = MxPOP31.RetrieveMailBoxSize();
    try {
      server_count_.store(MxPOP31.CheckMessages());
    } catch (const EMxProtocolReplyError&) {
      // The count of the previous check stays.
    } catch (const EMxConvertError&) {
    }
    const bool changed = MailboxChanged(size, server_count_.load(), settings);
    state.UidlLines.clear();
    state.UidlSupported = MxPOP31.UIDL(state.UidlLines);
    if (MxPOP31.CheckMessages() >= 1 && changed) WalkMailbox(state);
  }

  // The counts of this check.
  std::int64_t size = state.Connected ? MxPOP31.RetrieveMailBoxSize() : -1;
  // A walk that left messages behind (a failed fetch, a stop) must be walked again by the
  // next check, whether or not the mailbox changes meanwhile.
  if (state.WalkIncomplete) size = -1;
  Step([&](TForm1& form) {
    const int n = account_index_.load();
    EndOfCheckSignals(form, n, state.PlayWave, *JfThreadTimer2,
                      [this]() { JfThreadTimer2Timer(); });
    // The program runs once for a check that stored mail, not once per message.
    if (state.StoredAny) RunNewMailProgram(form.Settings(), n);
    form.Settings().WriteInteger(AccountKey(n, "ServerMsgCount"), message_count_.load());
    form.Settings().WriteInteger(AccountKey(n, "MailBoxSize"), static_cast<int>(size));
  });

  if (state.Connected) {
    try {
      MxPOP31.Disconnect();
    } catch (const std::exception&) {
    }
    state.Connected = false;
  }
  SetImage(kImageIdle);
  if (!Cancelled.load()) SetStatus(QString());

  for (const std::string& record : state.RecordsToAdd) {
    Step([&](TForm1& form) {
      RecordToAdd = record;
      form.MessagesToAdd(QString::fromStdString(state.Settings.AccountName), record);
    });
  }
  Step([&](TForm1& form) {
    SignalNewMail(form, account_index_.load());
    RecordToAdd.clear();
  });
}

void TForm10::WalkMailbox(TCheckState& state) {
  const int count = MxPOP31.CheckMessages();
  state.WalkCount = count;
  state.Walked = true;
  message_count_.store(count);
  for (int i = 0; i < count; ++i) {
    if (Cancelled.load()) {
      state.WalkIncomplete = true;
      return;
    }
    if (!TakeUpMessage(state, i)) {
      state.WalkIncomplete = true;
      return;
    }
  }
}

bool TForm10::TakeUpMessage(TCheckState& state, int i) {
  const TCheckSettings& settings = state.Settings;
  const int number = i + 1;
  // Failures of these header fetches are passed over; a broken connection fails the next
  // command anyway.
  auto header_ignoring_refusal = [&]() {
    try {
      MxPOP31.RetrieveHeader(number, MxMessage1);
    } catch (const EMxProtocolReplyError&) {
    }
  };

  MxMessage1.Clear();
  MxMessage1.Headers.Clear();
  MxPOP31.MaxLineLength = 65536;
  bool deleted = false;
  bool filtered = false;
  bool spam = false;

  if (!state.UidlSupported) header_ignoring_refusal();

  const std::string list_path = IdDeleteListPath(state.ProgramFolder, settings.AccountName);
  if (FileExists(list_path)) {
    IndexLockGuard hold(*state.Busy);
    std::vector<std::string> ids = LoadDeleteListLocked(list_path);
    if (!ids.empty()) {
      MxMessage1.Clear();
      MxPOP31.RetrieveHeader(number, MxMessage1);
      for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (!it->empty() && !MxMessage1.MessageId.empty() && *it == MxMessage1.MessageId) {
          MxPOP31.Delete(number);
          ids.erase(it);
          deleted = true;
          break;
        }
      }
      SaveDeleteListLocked(list_path, ids);
    }
  }
  if (deleted) return true;

  std::string known_text;
  if (state.UidlSupported) {
    if (static_cast<std::size_t>(i) >= state.UidlLines.size()) {
      throw EMxException("The server's unique-id listing is shorter than its message count.");
    }
    known_text = UidOfListingLine(state.UidlLines[static_cast<std::size_t>(i)]);
    MessageUIDL = known_text;
  } else {
    known_text = MxMessage1.MessageId;
  }
  std::vector<std::string> index_lines;
  {
    IndexLockGuard hold(*state.Busy);
    index_lines =
        LoadIndexLinesLocked(AccountIndexFilePath(state.ProgramFolder, settings.AccountName));
  }
  if (IsKnownMessage(index_lines, known_text)) {
    if (settings.DeletesKnownMail()) MxPOP31.Delete(number);
    return true;
  }

  if (settings.UseFilters == 1) {
    Step([&](TForm1& form) {
      form.SetStatusText(
          "Running Filters For " +
          form.Settings().ReadString(AccountKey(account_index_.load(), "AccountName"), "NoBody"));
    });
    if (settings.FilterCount >= 0) {
      if (Cancelled.load()) return false;
      MxMessage1.Clear();
      header_ignoring_refusal();
      TFilterSteps steps;
      steps.Cancelled = [this]() { return Cancelled.load(); };
      steps.LoadFilter = [&](int k) {
        TMessageFilter filter;
        Step([&](TForm1& form) {
          form.SetStatusText("Filtering Message Number " + QString::number(number) + " of " +
                             QString::number(state.WalkCount));
          filter = ReadFilter(form.Settings(), k);
        });
        return filter;
      };
      filtered =
          RunFilters(settings.FilterCount, MxMessage1.From.GetText(), MxMessage1.Subject, steps);
    }
  }
  if (settings.UseRBL == 1) {
    MxMessage1.Clear();
    header_ignoring_refusal();
    TBlacklistSteps steps;
    steps.Cancelled = [this]() { return Cancelled.load(); };
    steps.DisplaySpamcheck = [&]() {
      Step([&](TForm1& form) {
        form.SetStatusText(
            "Checking For Spam On Account " +
            form.Settings().ReadString(AccountKey(account_index_.load(), "AccountName"), "NoBody"));
      });
    };
    steps.SpamLogFile = [&](const TBlacklistHit& hit) {
      Step([&](TForm1&) {
        AppendSpamLog(state.ProgramFolder, MxMessage1.From.Name, MxMessage1.From.Address,
                      MxMessage1.Subject, hit);
      });
    };
    std::shared_ptr<Resolver> resolver = GetResolver();
    spam = RunBlacklistTest(MxMessage1.Headers.Lines(), state.ProgramFolder, settings.RBLType,
                            *resolver, steps);
  }
  if (Cancelled.load()) return false;

  MxMessage1.Clear();
  Step([&](TForm1& form) {
    const int n = account_index_.load();
    form.SetStatusText("Getting Message Number " + QString::number(number) + " Of " +
                       QString::number(server_count_.load()) + " For Account " +
                       form.Settings().ReadString(AccountKey(n, "AccountName"), "NoBody") +
                       " From Server " +
                       form.Settings().ReadString(AccountKey(n, "ServerName"), "NoBody"));
  });

  bool header_only = false;
  std::int64_t skip_kilobytes = 0;
  try {
    bool fetched = true;
    if (settings.SkipMessage == 0) {
      fetched = MxPOP31.Retrieve(number, MxMessage1);
    } else {
      try {
        const std::int64_t size = MxPOP31.RetrieveMsgSize(number);
        if (size >= 0) state.MessageSize = size;
      } catch (const EMxProtocolReplyError&) {
        // The size of the previous message stays.
      }
      skip_kilobytes = state.MessageSize / 1024;
      if (skip_kilobytes < settings.SkipMessageSize) {
        fetched = MxPOP31.Retrieve(number, MxMessage1);
      } else {
        MxPOP31.RetrieveHeader(number, MxMessage1);
        header_only = true;
      }
    }
    if (!fetched) throw EMxProtocolReplyError(2, ReplyFailure(MxPOP31.LastCmdResult));
    Step([&](TForm1& form) {
      form.Settings().WriteInteger(AccountKey(account_index_.load(), "NewMail"), 1);
    });
  } catch (const EMxConnectionAborted&) {
    throw;
  } catch (const std::exception& e) {
    if (Cancelled.load() || !MxPOP31.Connected()) throw;
    // Not stored, so that a later walk fetches it again.
    LogError(e.what());
    state.WalkIncomplete = true;
    return true;
  }
  if (Cancelled.load()) return false;
  // A message the reader could not structure is stored with the text it could read; the
  // problem is logged this once, since a stored message is not fetched again.
  const std::string read_problem =
      MxMessage1.ReadProblem.empty()
          ? std::string()
          : MxMessage1.ReadProblem + " Message-ID: " +
                (MxMessage1.MessageId.empty() ? std::string("No Message ID")
                                              : MxMessage1.MessageId);

  // Storing.
  TPreparedMessage prepared =
      PrepareReceivedMessage(MxMessage1, state.ProgramFolder, settings.AccountName);
  const std::int64_t octets = MxPOP31.RetrieveMsgSize(number);
  TReceivedInfo info;
  info.Spam = spam;
  info.Filtered = filtered;
  info.HeaderOnly = header_only;
  info.UidlSupported = state.UidlSupported;
  info.MessageUIDL = MessageUIDL;
  info.SizeOctets = octets;
  info.SkipSizeKilobytes = skip_kilobytes;
  int delete_spam = 0;
  int delete_filtered = 0;
  Step([&](TForm1& form) {
    delete_spam = form.Settings().ReadInteger("DeleteDetectedSpamfromServer", 0);
    delete_filtered = form.Settings().ReadInteger("DeleteFilteresFromServer", 0);
    info.SkipMessageSize = form.Settings().ReadInteger("SkipMessageSize", 0);
  });
  auto delete_quietly = [&]() {
    try {
      MxPOP31.Delete(number);
    } catch (const EMxProtocolReplyError&) {
    }
  };
  if (spam && delete_spam == 1) {
    info.DeletedOnServer = true;
    delete_quietly();
  }
  if (filtered && delete_filtered == 1) {
    info.DeletedOnServer = true;
    delete_quietly();
  }
  TMessageToStore stored = BuildReceivedMessage(MxMessage1, prepared, info, TDateFormats::System());
  const bool html = stored.Html;
  const std::string line = StoreNewMessage(
      *state.Busy, AccountIndexFilePath(state.ProgramFolder, settings.AccountName),
      MessageStoreFolder(state.ProgramFolder, settings.AccountName), std::move(stored));
  state.RecordsToAdd.push_back(line);
  if (!read_problem.empty()) LogError(read_problem);
  if (html) {
    const std::string file_name =
        SplitText(line, std::string(kRecordSeparator)).at(rfMessageFileName);
    Step([&](TForm1&) {
      StartHtmlToText(state.ProgramFolder, file_name.substr(0, file_name.size() - 4));
    });
  }
  MxMessage1.Clear();
  if (Cancelled.load()) return false;

  if (settings.RadioNumber == 1) state.PlayWave = true;
  state.StoredAny = true;
  return true;
}

// ---------------------------------------------------------------------------------------
// The re-download job

void TForm10::abfThreadComponent2Execute() {
  RunJob([this](TCheckState& state) { RunReDownload(state); });
}

void TForm10::RunReDownload(TCheckState& state) {
  const TCheckSettings& settings = state.Settings;
  if (!ConnectClient(state)) return;
  Step([&](TForm1& form) {
    form.SetStatusText(
        "Collecting Mail Information For Account " +
        form.Settings().ReadString(AccountKey(account_index_.load(), "AccountName"), "NoBody"));
  });
  state.UidlLines.clear();
  state.UidlSupported = MxPOP31.UIDL(state.UidlLines);
  int number = 0;
  if (state.UidlSupported) {
    for (std::size_t k = 0; k < state.UidlLines.size(); ++k) {
      if (state.UidlLines[k].find(MessageUIDL) != std::string::npos) {
        number = static_cast<int>(k) + 1;
        MessageUIDL = UidOfListingLine(state.UidlLines[k]);
        break;
      }
    }
  } else {
    for (int n = 1; n <= MxPOP31.CheckMessages(); ++n) {
      MxMessage1.Clear();
      MxPOP31.RetrieveHeader(n, MxMessage1);
      if (MxMessage1.MessageId.find(ReDownloadMessageID) != std::string::npos) {
        number = n;
        break;
      }
    }
  }

  if (number > 0) {
    SetStatus("Re-Downloading Message .. Please Wait");
    MxMessage1.Clear();
    if (!MxPOP31.Retrieve(number, MxMessage1)) {
      throw EMxProtocolReplyError(2, ReplyFailure(MxPOP31.LastCmdResult));
    }
    TPreparedMessage prepared =
        PrepareReceivedMessage(MxMessage1, state.ProgramFolder, settings.AccountName);
    TReceivedInfo info;
    info.ReDownload = true;
    info.UidlSupported = state.UidlSupported;
    info.MessageUIDL = MessageUIDL;
    info.SizeOctets = MxPOP31.RetrieveMsgSize(number);
    TMessageToStore stored =
        BuildReceivedMessage(MxMessage1, prepared, info, TDateFormats::System());
    StoreReplacedMessage(*state.Busy,
                         AccountIndexFilePath(state.ProgramFolder, settings.AccountName),
                         MessageStoreFolder(state.ProgramFolder, settings.AccountName),
                         MessageBaseName, std::move(stored));
  } else {
    Step([&](TForm1& form) { ReDownloadNotFound(form); });
  }

  try {
    MxPOP31.Disconnect();
  } catch (const std::exception&) {
  }
  state.Connected = false;
  Step([&](TForm1& form) {
    RefreshReDownloadedRow(form, settings.AccountName, MessageBaseName);
    form.LoadMessage();
    form.SetStatusText(QString());
    SetAccountImage(form, account_index_.load(), kImageIdle);
  });
}

// ---------------------------------------------------------------------------------------

void RegisterCheckerWindows() {
  SetCheckerWindowFactory([](QWidget* main_window, int account_index) -> QWidget* {
    auto* window = new TForm10(account_index, qobject_cast<TForm1*>(main_window));
    // The first showing runs once the event loop turns, when the main window is built.
    QTimer::singleShot(0, window, &TForm10::FormActivate);
    return window;
  });
}

void UnregisterCheckerWindows() {
  SetCheckerWindowFactory(nullptr);
}
