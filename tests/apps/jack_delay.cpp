// A JACK client for the overdub tests: copies each input port to its output
// port DELAY frames later, as a device with that much latency would, and
// says so through the latency callback, so that the server adds DELAY to
// what it reports for the ports downstream (capture) and upstream
// (playback).
//
// usage: jack_delay NAME CHANNELS DELAY
//
// It prints "ready NAME" on standard output once its ports in_1..in_N and
// out_1..out_N exist and it is active; it leaves on SIGTERM or SIGINT.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> stopRequested{false};

struct Delay {
  jack_nframes_t frames = 0;
  std::vector<jack_port_t*> in, out;
  std::vector<std::vector<float>> lines;  // DELAY + 1 frames a channel, sized up front
  std::size_t at = 0;                     // the line's oldest frame
};

int onProcess(jack_nframes_t n, void* arg) {
  Delay& d = *static_cast<Delay*>(arg);
  const std::size_t size = d.frames + 1;
  std::size_t at = d.at;
  for (std::size_t c = 0; c < d.in.size(); ++c) {
    const float* in = static_cast<const float*>(jack_port_get_buffer(d.in[c], n));
    float* out = static_cast<float*>(jack_port_get_buffer(d.out[c], n));
    std::vector<float>& line = d.lines[c];
    at = d.at;
    for (jack_nframes_t i = 0; i < n; ++i) {
      line[(at + d.frames) % size] = in[i];
      out[i] = line[at];
      at = (at + 1) % size;
    }
  }
  d.at = at;
  return 0;
}

// What reaches an output left its input DELAY frames earlier: capture
// latency grows downstream, playback latency upstream.
void onLatency(jack_latency_callback_mode_t mode, void* arg) {
  Delay& d = *static_cast<Delay*>(arg);
  for (std::size_t c = 0; c < d.in.size(); ++c) {
    jack_port_t* from = mode == JackCaptureLatency ? d.in[c] : d.out[c];
    jack_port_t* to = mode == JackCaptureLatency ? d.out[c] : d.in[c];
    jack_latency_range_t range;
    jack_port_get_latency_range(from, mode, &range);
    range.min += d.frames;
    range.max += d.frames;
    jack_port_set_latency_range(to, mode, &range);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::atoi(argv[2]) < 1 || std::atoi(argv[3]) < 0) {
    std::fprintf(stderr, "usage: jack_delay NAME CHANNELS DELAY\n");
    return 2;
  }
  jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, nullptr);
  if (!client) {
    std::fprintf(stderr, "jack_delay: no server\n");
    return 1;
  }
  Delay d;
  d.frames = static_cast<jack_nframes_t>(std::atoi(argv[3]));
  for (int c = 1; c <= std::atoi(argv[2]); ++c) {
    d.in.push_back(jack_port_register(client, ("in_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                      JackPortIsInput, 0));
    d.out.push_back(jack_port_register(client, ("out_" + std::to_string(c)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                       JackPortIsOutput, 0));
    d.lines.emplace_back(d.frames + 1, 0.0f);
  }
  for (int sig : {SIGTERM, SIGINT}) std::signal(sig, [](int) { stopRequested.store(true); });
  jack_set_process_callback(client, onProcess, &d);
  jack_set_latency_callback(client, onLatency, &d);
  if (jack_activate(client) != 0) return 1;
  std::printf("ready %s\n", jack_get_client_name(client));
  std::fflush(stdout);
  while (!stopRequested.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  jack_deactivate(client);
  return jack_client_close(client);
}
