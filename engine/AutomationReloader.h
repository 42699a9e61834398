// Keeps a live level-automation store in step with the file it came from,
// for a player whose disk thread reads the store while the file is edited.
//
// Contract:
// - poll() is called from one control thread, at a steady period. It
//   notices a save (as SaveWatch has it: a last line left unfinished is
//   waited on for one more poll), parses it on a thread of its own, and once the
//   parse is done gives the live store the parsed nodes in one exchange
//   (Store::replaceNodes). The store's lock is held only for that exchange,
//   so neither the reader of the store nor the control loop waits for a
//   large file, and the reader meets the edit with the library's glide.
// - A save that cannot be parsed (half written, malformed) leaves the live
//   store as it was; poll() returns why, and the next save is read. Saves
//   made while a parse runs are read after it, the last one winning.
// - The destructor waits for a running parse.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "engine/FileWatch.h"
#include "tonebits/levels/Aud__DynamicLevelControl.h"

namespace tonebits::engine {

class AutomationReloader {
 public:
  using Store = Aud::DynamicLevelControl::Store;
  using Parse = std::function<std::unique_ptr<Store>(const std::string& path)>;

  // live must outlive the reloader; parse throws std::exception on a file
  // it cannot read. watch was made before live was first read from the
  // file, so that a save landing between that read and this reloader is
  // still taken.
  AutomationReloader(Store& live, SaveWatch watch, Parse parse);
  ~AutomationReloader();
  AutomationReloader(const AutomationReloader&) = delete;
  AutomationReloader& operator=(const AutomationReloader&) = delete;

  // Empty, or why the last save was not taken.
  std::string poll();
  // Saves taken so far.
  unsigned reloads() const noexcept { return reloads_; }

 private:
  Store& live_;
  Parse parse_;
  SaveWatch watch_;
  std::future<std::unique_ptr<Store>> parsing_;
  bool again_ = false;  // saved again while a parse ran
  unsigned reloads_ = 0;
};

}  // namespace tonebits::engine
