#include "engine/AutomationReloader.h"

#include <chrono>
#include <exception>
#include <utility>

namespace tonebits::engine {

AutomationReloader::AutomationReloader(Store& live, SaveWatch watch, Parse parse)
    : live_(live), parse_(std::move(parse)), watch_(std::move(watch)) {}

AutomationReloader::~AutomationReloader() {
  if (parsing_.valid()) parsing_.wait();
}

std::string AutomationReloader::poll() {
  std::string warning;
  if (watch_.ready()) again_ = true;
  if (parsing_.valid()) {
    if (parsing_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return warning;
    try {
      std::unique_ptr<Store> fresh = parsing_.get();
      live_.replaceNodes(std::move(*fresh));
      ++reloads_;
    } catch (const std::exception& e) {
      warning = e.what();
    }
  }
  if (again_) {
    again_ = false;
    parsing_ = std::async(std::launch::async, parse_, watch_.path());
  }
  return warning;
}

}  // namespace tonebits::engine
