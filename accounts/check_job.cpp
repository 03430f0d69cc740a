#include "accounts/check_job.h"

#include <QString>

#include <algorithm>
#include <limits>

#include "platform/account_passwords.h"
#include "store/account_settings.h"
#include "accounts/spam_filter.h"
#include "store/settings_store.h"
#include "store/shared_helpers.h"

TCheckSettings TCheckSettings::Load(const SettingsStore& settings, int account_index) {
  const QString prefix = AccountKeyPrefix(account_index);
  auto integer = [&](const char* name, int fallback) {
    return settings.ReadInteger(prefix + name, fallback);
  };
  auto text = [&](const char* name, const char* fallback) {
    return settings.ReadString(prefix + name, fallback).toStdString();
  };
  TCheckSettings loaded;
  loaded.CheckInterval = integer("CheckInterval", 300);
  loaded.ServerName = text("ServerName", "ERROR");
  loaded.PasswordName = ReadAccountPassword(settings, account_index, "ERROR").toStdString();
  loaded.UserName = text("UserName", "ERROR");
  loaded.PortNumber = integer("PortNumber", 110);
  loaded.TimeoutInterVal = integer("TimeoutInterVal", 300);
  loaded.MailBoxSize = integer("MailBoxSize", 0);
  loaded.ServerMsgCount = integer("ServerMsgCount", 0);
  loaded.AccountName = text("AccountName", "ERROR");
  loaded.DeleteMailFromServerAfter = integer("DeleteMailFromServerAfter", 1);
  loaded.LeaveMailOnServer = integer("LeaveMailOnServer", 1);
  loaded.RadioNumber = integer("RadioNumber", 0);
  loaded.UseFilters = settings.ReadInteger("UseFilters", 0);
  loaded.FilterCount = LastFilterIndex(settings);
  loaded.UseRBL = settings.ReadInteger("UseRBL", 0);
  loaded.RBLType = settings.ReadInteger("RBLType", 1);
  loaded.SkipMessage = settings.ReadInteger("SkipMessage", 0);
  loaded.SkipMessageSize = settings.ReadInteger("SkipMessageSize", 0);
  return loaded;
}

int ConnectTimeoutMs(int seconds) {
  constexpr int kLongest = std::numeric_limits<int>::max() / 1000;
  return std::clamp(seconds, 1, kLongest) * 1000;
}

bool MailboxChanged(std::int64_t mailbox_size, int server_count, const TCheckSettings& saved) {
  return mailbox_size != saved.MailBoxSize || server_count != saved.ServerMsgCount;
}

std::string UidOfListingLine(const std::string& line) {
  const std::vector<std::string> pieces = SplitText(line, " ");
  return pieces.size() > 1 ? pieces[1] : std::string();
}

bool IsKnownMessage(const std::vector<std::string>& index_lines, const std::string& text) {
  for (const auto& line : index_lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}
