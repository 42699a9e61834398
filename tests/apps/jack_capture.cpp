// A JACK client for the play and record tests, in one of two roles:
//
//   jack_capture NAME CHANNELS OUT.raw MAX_SECONDS
//       records its input ports in_1..in_N from the moment it is active until
//       SIGTERM or SIGINT, then writes what it heard as raw interleaved floats;
//   jack_capture --delay NAME CHANNELS DELAY
//       copies each in_k to out_k DELAY frames later, as a device with that
//       much latency would, and says so through the latency callback, so that
//       the server adds DELAY to the latencies it reports downstream
//       (capture) and upstream (playback);
//   jack_capture --probe
//       exits 0 once a server answers, else 1.
//
// It prints "ready NAME" once its ports exist and it is active.
#include <jack/jack.h>

#include <algorithm>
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

struct Client {
  std::vector<jack_port_t*> in, out;
  std::vector<float> frames;  // capture: interleaved, sized up front
  std::atomic<std::size_t> written{0};
  jack_nframes_t delay = 0;
  std::vector<std::vector<float>> lines;  // delay: DELAY + 1 frames a channel, sized up front
  std::size_t at = 0;                     // the lines' oldest frame
};

int onCapture(jack_nframes_t n, void* arg) {
  Client& c = *static_cast<Client*>(arg);
  const std::size_t channels = c.in.size(), at = c.written.load(std::memory_order_relaxed);
  const std::size_t take = std::min<std::size_t>(n, c.frames.size() / channels - at);
  for (std::size_t ch = 0; ch < channels; ++ch) {
    const float* in = static_cast<const float*>(jack_port_get_buffer(c.in[ch], n));
    for (std::size_t i = 0; i < take; ++i) c.frames[(at + i) * channels + ch] = in[i];
  }
  c.written.store(at + take, std::memory_order_release);
  return 0;
}

int onDelay(jack_nframes_t n, void* arg) {
  Client& d = *static_cast<Client*>(arg);
  const std::size_t size = d.delay + 1;
  std::size_t at = d.at;
  for (std::size_t c = 0; c < d.in.size(); ++c) {
    const float* in = static_cast<const float*>(jack_port_get_buffer(d.in[c], n));
    float* out = static_cast<float*>(jack_port_get_buffer(d.out[c], n));
    at = d.at;
    for (jack_nframes_t i = 0; i < n; ++i) {
      d.lines[c][(at + d.delay) % size] = in[i];
      out[i] = d.lines[c][at];
      at = (at + 1) % size;
    }
  }
  d.at = at;
  return 0;
}

// What reaches an output left its input DELAY frames earlier: capture
// latency grows downstream, playback latency upstream.
void onLatency(jack_latency_callback_mode_t mode, void* arg) {
  Client& d = *static_cast<Client*>(arg);
  for (std::size_t c = 0; c < d.in.size(); ++c) {
    jack_port_t* from = mode == JackCaptureLatency ? d.in[c] : d.out[c];
    jack_port_t* to = mode == JackCaptureLatency ? d.out[c] : d.in[c];
    jack_latency_range_t range;
    jack_port_get_latency_range(from, mode, &range);
    range.min += d.delay;
    range.max += d.delay;
    jack_port_set_latency_range(to, mode, &range);
  }
}

jack_port_t* port(jack_client_t* client, const char* kind, int k, unsigned long flags) {
  return jack_port_register(client, (kind + std::to_string(k)).c_str(), JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool probe = argc == 2 && !std::strcmp(argv[1], "--probe");
  const bool delay = argc == 5 && !std::strcmp(argv[1], "--delay");
  char** args = argv + (delay ? 2 : 1);  // NAME CHANNELS ...
  if (!probe && ((!delay && argc != 5) || std::atoi(args[1]) < 1 || (delay && std::atoi(args[2]) < 0))) {
    std::fprintf(stderr,
                 "usage: jack_capture [--delay NAME CHANNELS DELAY | NAME CHANNELS OUT.raw MAX_SECONDS]\n");
    return 2;
  }
  // The server may still be starting: ask for a few seconds.
  jack_client_t* client = nullptr;
  for (int attempt = 0; !client && attempt < 100; ++attempt) {
    if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client = jack_client_open(probe ? "probe" : args[0], JackNoStartServer, nullptr);
  }
  if (!client) {
    std::fprintf(stderr, "jack_capture: no server\n");
    return 1;
  }
  if (probe) return jack_client_close(client);
  Client c;
  const int channels = std::atoi(args[1]);
  for (int k = 1; k <= channels; ++k) {
    c.in.push_back(port(client, "in_", k, JackPortIsInput));
    if (delay) c.out.push_back(port(client, "out_", k, JackPortIsOutput));
  }
  if (delay) {
    c.delay = static_cast<jack_nframes_t>(std::atoi(args[2]));
    c.lines.assign(static_cast<std::size_t>(channels), std::vector<float>(c.delay + 1, 0.0f));
    jack_set_latency_callback(client, onLatency, &c);
  } else {
    c.frames.assign(static_cast<std::size_t>(std::atof(args[3]) * jack_get_sample_rate(client)) * channels,
                    0.0f);
  }
  for (int sig : {SIGTERM, SIGINT}) std::signal(sig, [](int) { stopRequested.store(true); });
  jack_set_process_callback(client, delay ? onDelay : onCapture, &c);
  if (jack_activate(client) != 0) return 1;
  std::printf("ready %s\n", jack_get_client_name(client));
  std::fflush(stdout);
  while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_deactivate(client);
  jack_client_close(client);
  if (delay) return 0;
  const std::size_t n = c.written.load(std::memory_order_acquire);
  std::FILE* out = std::fopen(args[2], "wb");
  if (!out || std::fwrite(c.frames.data(), sizeof(float) * channels, n, out) != n) return 1;
  return std::fclose(out) != 0;
}
