#include "engine/JackBackend.h"

#include <jack/jack.h>

#include "engine/RtCheck.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

namespace tonebits::engine {

// The server's threads call these; process runs on its real-time thread.
struct JackCallbacks {
  static int process(jack_nframes_t frames, void* arg) {
    // The server's thread inherits the modes only where the system copies
    // them from the thread that started it; set them here in any case.
    const Aud::ScopedNoDenormals noDenormals;
    rtcheck::enterCallback();
    run(*static_cast<JackClient*>(arg), frames);
    rtcheck::leaveCallback();
    return 0;
  }
  static void run(JackClient& self, jack_nframes_t frames) {
    if (self.abandoned_.load(std::memory_order_acquire)) return;
    // Ports' buffers move between periods; the pointer arrays do not.
    if (self.sink_) {
      for (std::size_t i = 0; i < self.inputPorts_.size(); ++i)
        self.inputBuffers_[i] = static_cast<const float*>(jack_port_get_buffer(self.inputPorts_[i], frames));
      self.sink_->capture(self.inputBuffers_.data(), frames);
    }
    if (!self.engine_) return;
    for (std::size_t o = 0; o < self.ports_.size(); ++o)
      self.buffers_[o] = static_cast<float*>(jack_port_get_buffer(self.ports_[o], frames));
    if (frames > self.engine_->maxFrames()) {
      self.refused_.store(true);
      for (float* b : self.buffers_) std::memset(b, 0, frames * sizeof(float));
      return;
    }
    self.engine_->process(self.buffers_.data(), frames);
  }
  static int xrun(void* arg) {
    static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  // The engine's buffers are sized once; a longer period is refused rather
  // than reallocated under the callback.
  static int bufferSize(jack_nframes_t frames, void* arg) {
    JackClient& self = *static_cast<JackClient*>(arg);
    if (self.engine_ && frames > self.engine_->maxFrames()) self.refused_.store(true);
    return 0;
  }
  // A take is not what plays: no latency passes from the inputs to the
  // outputs. So the outputs start the capture latency of what hears them,
  // the inputs end the playback latency of what feeds them, and around a
  // cycle of clients the figures stay put rather than growing each time
  // the server recomputes them.
  static void latency(jack_latency_callback_mode_t mode, void* arg) {
    JackClient& self = *static_cast<JackClient*>(arg);
    const std::lock_guard<std::mutex> lock(self.latencyLock_);
    jack_latency_range_t none{0, 0};
    for (jack_port_t* p : mode == JackCaptureLatency ? self.ports_ : self.inputPorts_)
      jack_port_set_latency_range(p, mode, &none);
  }
  static void shutdown(jack_status_t, const char*, void* arg) {
    static_cast<JackClient*>(arg)->gone_.store(true);
  }
};

JackClient::JackClient(const std::string& name) {
  // libjack prints its own lines when no server answers; the message below
  // says it once, with what to do.
  jack_set_error_function([](const char*) {});
  jack_set_info_function([](const char*) {});
  jack_status_t status{};
  client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  jack_set_error_function([](const char* text) { std::fprintf(stderr, "jack: %s\n", text); });
  if (!client_) {
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    throw Error(Error::Kind::NoServer,
                std::string("no JACK server is running") +
                    (server ? " under the name '" + std::string(server) + "'" : std::string()) +
                    ". Start one, for instance without a sound card:\n  jackd -d dummy -r 48000 -p 256 &\n"
                    "or with one: jackd -d alsa -r 48000 -p 256 &");
  }
  jack_on_info_shutdown(client_, JackCallbacks::shutdown, this);
  jack_set_xrun_callback(client_, JackCallbacks::xrun, this);
  jack_set_buffer_size_callback(client_, JackCallbacks::bufferSize, this);
}

JackClient::~JackClient() { close(); }

void JackClient::close() {
  // Once only: a close left blocked on a frozen server (ServerWatch::close)
  // still holds the handle, and a second one must not touch it.
  if (closing_.exchange(true)) return;
  if (abandoned_.load()) return;
  if (!gone_.load()) jack_deactivate(client_);
  jack_client_close(client_);
}

uint32_t JackClient::sampleRate() const { return jack_get_sample_rate(client_); }
uint32_t JackClient::bufferSize() const { return jack_get_buffer_size(client_); }
std::string JackClient::name() const { return jack_get_client_name(client_); }

namespace {

// Whether a new client gets an answer from the server ours was opened on.
bool serverAnswers() {
  jack_set_error_function([](const char*) {});
  jack_client_t* probe = jack_client_open("tonebits-probe", JackNoStartServer, nullptr);
  jack_set_error_function([](const char* text) { std::fprintf(stderr, "jack: %s\n", text); });
  if (!probe) return false;
  jack_client_close(probe);
  return true;
}

}  // namespace

void JackClient::fail(const std::string& refusal) const {
  // A server dying as the client starts fails its calls before, or
  // without, its shutdown notice.
  if (gone_.load() || !serverAnswers())
    throw Error(Error::Kind::ServerGone, "the JACK server went away as the client started");
  throw Error(Error::Kind::Backend, refusal);
}

jack_port_t* JackClient::registerPort(const std::string& name, unsigned long flags) {
  jack_port_t* p = jack_port_register(client_, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
  if (!p) fail("the JACK server refused the port " + name);
  return p;
}

void JackClient::registerOutputs(const PlayEngine& engine) {
  for (unsigned o = 0; o < engine.outputs(); ++o)
    ports_.push_back(registerPort("out_" + std::to_string(o + 1), JackPortIsOutput));
  buffers_.assign(ports_.size(), nullptr);
  if (bufferSize() > engine.maxFrames()) refused_.store(true);
}

void JackClient::start() {
  jack_set_process_callback(client_, JackCallbacks::process, this);
  {
    const std::lock_guard<std::mutex> lock(latencyLock_);
    jack_set_latency_callback(client_, JackCallbacks::latency, this);
  }
  if (jack_activate(client_) != 0) fail("the JACK server would not activate the client");
}

void JackClient::activate(PlayEngine& engine) {
  engine_ = &engine;
  registerOutputs(engine);
  start();
}

void JackClient::activateCapture(CaptureSink& sink, PlayEngine* engine) {
  for (unsigned i = 0; i < sink.inputs(); ++i)
    inputPorts_.push_back(registerPort("in_" + std::to_string(i + 1), JackPortIsInput));
  inputBuffers_.assign(inputPorts_.size(), nullptr);
  sink_ = &sink;
  if (engine) {
    engine_ = engine;
    registerOutputs(*engine);
  }
  start();
}

unsigned JackClient::connectPorts(const std::vector<jack_port_t*>& ours, std::vector<std::string> targets,
                                  unsigned long physicalFlag, bool ourIsSource) {
  if (targets.empty()) {
    const char** physical =
        jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | physicalFlag);
    for (const char** p = physical; p && *p; ++p) targets.emplace_back(*p);
    jack_free(physical);
  }
  unsigned made = 0;
  for (std::size_t o = 0; o < ours.size() && o < targets.size(); ++o) {
    const char* own = jack_port_name(ours[o]);
    const char* source = ourIsSource ? own : targets[o].c_str();
    const char* destination = ourIsSource ? targets[o].c_str() : own;
    if (jack_connect(client_, source, destination) == 0) {
      ++made;
    } else {
      std::fprintf(stderr, "warning: could not connect %s to %s\n", source, destination);
    }
  }
  return made;
}

unsigned JackClient::connect(const std::vector<std::string>& ports) {
  return connectPorts(ports_, ports, JackPortIsInput, true);
}

unsigned JackClient::connectInputs(const std::vector<std::string>& ports) {
  return connectPorts(inputPorts_, ports, JackPortIsOutput, false);
}

// Walks upstream from the inputs, client by client, looking for the outputs.
// A device's ports (physical or terminal) end a path: the way through a
// device is the converters' latency, which the server reports as such.
bool JackClient::inputsHearOutputsThroughGraph() const {
  std::set<std::string> own, visited;
  for (jack_port_t* p : ports_) own.insert(jack_port_name(p));
  std::vector<jack_port_t*> todo(inputPorts_);
  while (!own.empty() && !todo.empty()) {
    jack_port_t* port = todo.back();
    todo.pop_back();
    const char** feeders = jack_port_get_all_connections(client_, port);
    std::vector<std::string> clients;
    for (const char** f = feeders; f && *f; ++f) {
      if (own.count(*f)) {
        jack_free(feeders);
        return true;
      }
      jack_port_t* feeder = jack_port_by_name(client_, *f);
      if (!feeder || (jack_port_flags(feeder) & (JackPortIsPhysical | JackPortIsTerminal))) continue;
      const std::string name = *f;
      clients.push_back(name.substr(0, name.size() - std::strlen(jack_port_short_name(feeder)) - 1));
    }
    jack_free(feeders);
    for (const std::string& client : clients) {
      if (!visited.insert(client).second) continue;
      const char** inputs = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
      for (const char** i = inputs; i && *i; ++i)
        if (std::strncmp(*i, client.c_str(), client.size()) == 0 && (*i)[client.size()] == ':')
          if (jack_port_t* p = jack_port_by_name(client_, *i)) todo.push_back(p);
      jack_free(inputs);
    }
  }
  return false;
}

PortLatency JackClient::latency() const {
  // The server recomputes the ranges as connections change, and tells the
  // clients in its own time: ask for the figures of the graph as it is.
  // The largest of each side is the one a signal may take.
  jack_recompute_total_latencies(client_);
  PortLatency latency;
  latency.cycle = inputsHearOutputsThroughGraph();
  latency.period = bufferSize();
  for (jack_port_t* p : inputPorts_) {
    jack_latency_range_t range{};
    jack_port_get_latency_range(p, JackCaptureLatency, &range);
    latency.capture = std::max<uint32_t>(latency.capture, range.max);
  }
  for (jack_port_t* p : ports_) {
    jack_latency_range_t range{};
    jack_port_get_latency_range(p, JackPlaybackLatency, &range);
    latency.playback = std::max<uint32_t>(latency.playback, range.max);
  }
  return latency;
}

}  // namespace tonebits::engine
