// The check job's window for the benchmarks that run the job alone: it hands the job the
// account's settings, shows nothing and counts the records stored.
#pragma once

#include <string>

#include "accounts/check_job.h"

namespace bench {

class QuietCheckWindow : public TCheckJobWindow {
 public:
  TCheckSettings Settings;
  int stored = 0;

  TCheckSettings OpenEasy() override { return Settings; }
  void ShowStatus(const std::string&) override {}
  void ShowImage(int) override {}
  void NewMailFetched() override {}
  void FinishCheck(const TCheckSummary&) override {}
  void RecordStored(const std::string&, const std::string&) override { ++stored; }
  void RecordsHandedOver() override {}
  void StartHtmlToText(const std::string&, const std::string&) override {}
  void ReDownloadNotFound() override {}
  void ReDownloadEnded(const std::string&, const std::string&) override {}
};

}  // namespace bench
