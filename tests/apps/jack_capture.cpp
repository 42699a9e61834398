// A JACK client for the play tests: records its input ports from the moment
// it is active until it is sent SIGTERM or SIGINT, then writes what it heard
// as raw interleaved 32-bit floats.
//
// usage: jack_capture NAME CHANNELS OUT.raw MAX_SECONDS
//        jack_capture --probe      (exit 0 once a server answers, else 1)
//
// It prints "ready" on standard output once its ports exist and it is
// active, so that a test may connect to in_1..in_N.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

struct Capture {
  std::vector<jack_port_t*> ports;
  std::vector<float> frames;  // interleaved, sized up front
  std::atomic<std::size_t> written{0};
};

int onProcess(jack_nframes_t n, void* arg) {
  Capture& c = *static_cast<Capture*>(arg);
  const std::size_t channels = c.ports.size(), at = c.written.load(std::memory_order_relaxed);
  const std::size_t take = std::min<std::size_t>(n, c.frames.size() / channels - at);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    const float* in = static_cast<const float*>(jack_port_get_buffer(c.ports[ch], n));
    for (std::size_t i = 0; i < take; ++i) c.frames[(at + i) * channels + ch] = in[i];
  }
  c.written.store(at + take, std::memory_order_release);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool probe = argc == 2 && !std::strcmp(argv[1], "--probe");
  if (!probe && (argc != 5 || std::atoi(argv[2]) < 1)) {
    std::fprintf(stderr, "usage: jack_capture NAME CHANNELS OUT.raw MAX_SECONDS\n");
    return 2;
  }
  // The server may still be starting: ask for a few seconds.
  jack_client_t* client = nullptr;
  for (int attempt = 0; !client && attempt < 100; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client = jack_client_open(probe ? "probe" : argv[1], JackNoStartServer, nullptr);
  }
  if (!client) {
    std::fprintf(stderr, "jack_capture: no server\n");
    return 1;
  }
  if (probe) return jack_client_close(client);
  Capture c;
  const int channels = std::atoi(argv[2]);
  c.frames.assign(static_cast<std::size_t>(std::atof(argv[4]) * jack_get_sample_rate(client)) * channels,
                  0.0f);
  for (int ch = 1; ch <= channels; ++ch)
    c.ports.push_back(jack_port_register(client, ("in_" + std::to_string(ch)).c_str(),
                                         JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
  for (int sig : {SIGTERM, SIGINT}) std::signal(sig, [](int) { stopRequested.store(true); });
  jack_set_process_callback(client, onProcess, &c);
  if (jack_activate(client) != 0) return 1;
  std::printf("ready %s\n", jack_get_client_name(client));
  std::fflush(stdout);
  while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_deactivate(client);
  jack_client_close(client);
  const std::size_t n = c.written.load(std::memory_order_acquire);
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out || std::fwrite(c.frames.data(), sizeof(float) * channels, n, out) != n) return 1;
  return std::fclose(out) != 0;
}
