// Collects what the library reports to the host while it lives: every
// vel_splat message and, when asked, every line written to the log, in one
// list in order of arrival. Restores the default handlers when it goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/HostHooks.h"

namespace tbtest {

class HostReports {
 public:
  enum eWhat { kFatalOnly, kFatalAndLog };
  explicit HostReports(eWhat what = kFatalOnly) : log_(what == kFatalAndLog) {
    host::setFatalReportHandler([this](const char* m) { lines.emplace_back(m); });
    if (log_) host::setLogSink([this](const char* t) { lines.emplace_back(t); });
  }
  HostReports(const HostReports&) = delete;
  HostReports& operator=(const HostReports&) = delete;
  ~HostReports() {
    host::setFatalReportHandler({});
    if (log_) host::setLogSink({});
  }
  // The lines so far, leaving the list empty.
  std::vector<std::string> take() { return std::exchange(lines, {}); }

  std::vector<std::string> lines;

 private:
  bool log_;
};

}  // namespace tbtest
