#include "engine/Backend.h"

#include "engine/Error.h"

#ifdef TONEBITS_HAVE_JACK
#include "engine/JackBackend.h"
#endif

namespace tonebits::engine {

void Backend::activateCapture(CaptureSink&, PlayEngine*) {
  throw Error(Error::Kind::Unavailable, "the " + name() + " backend has no inputs");
}

unsigned Backend::connectInputs(const std::vector<std::string>&) {
  throw Error(Error::Kind::Unavailable, "the " + name() + " backend has no inputs");
}

#ifdef TONEBITS_HAVE_JACK
bool hasServerBackend() noexcept { return true; }
std::unique_ptr<Backend> openServerBackend(const std::string& clientName) {
  return std::make_unique<JackClient>(clientName);
}
#else
bool hasServerBackend() noexcept { return false; }
std::unique_ptr<Backend> openServerBackend(const std::string&) {
  throw Error(
      Error::Kind::Unavailable,
      "this build of tonebits has no audio server: it was built without JACK (Debian: libjack-jackd2-dev)");
}
#endif

}  // namespace tonebits::engine
