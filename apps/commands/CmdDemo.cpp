// tonebits demo: the library's main job end to end, on a programme it
// synthesises. A six-channel 24-bit "capture" is deinterleaved block by
// block, metered at the inputs, converted to float, equalised, put through
// level automation that is edited while it plays, mixed to stereo through a
// mixer state, metered at the outputs and exported as demo.wav, with a
// picture of the result in demo.svg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "commands/Commands.h"
#include "engine/MixEngine.h"
#include "files/AudioIO.h"
#include "host/IniFile.h"
#include "reports/Svg.h"
#include "tonebits/dsp/Aud__MixRender.h"
#include "tonebits/dsp/Aud__MultiBandBiquad.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/levels/Aud__DynamicLevelApplyingIterator.h"
#include "tonebits/metering/Aud__Monitor.h"
#include "tonebits/metering/Aud__MonitoringPoint.h"
#include "tonebits/metering/Aud__MonitoringPointManager.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: tonebits demo [--dir DIR] [--seconds S] [--quiet]\n"
    "\n"
    "Synthesises a six-channel programme (dialogue, music pair, effects, low\n"
    "end, sweep), runs it through the whole chain and writes DIR/demo.wav\n"
    "(stereo, 24 bit), DIR/demo.svg (what happened) and DIR/demo-mix.ini (the\n"
    "mixer state). Prints the meter readings and the speed.\n";

// Six inputs at 48 kHz in blocks of 1024 frames; synth_ and planar_ are sized by kBlock, so no
// block may exceed it.
constexpr unsigned kInputs = 6;
constexpr uint32_t kRate = 48000;
constexpr unsigned kBlock = 1024;
const char* kNames[kInputs] = {"dialogue", "music L", "music R", "effects", "low end", "sweep"};

// The programme: what a six-input device would capture.
void synthesise(files::PlanarBlock& block, uint64_t first, std::size_t n, std::mt19937& noise) {
  const double twoPi = 6.283185307179586;
  std::normal_distribution<float> gauss(0.0f, 0.15f);
  for (std::size_t k = 0; k < n; ++k) {
    const double t = double(first + k) / kRate;
    // A positive half-sine squared, at 3.7 cycles a second, gates the voice into bursts; the
    // negative half clamps to zero.
    const double syllables = std::pow(std::max(0.0, std::sin(twoPi * 3.7 * t)), 2.0);
    double voice = 0;
    // Eight harmonics of 180 Hz, each divided by its number, with the third and fourth at twice
    // the weight of the rest.
    for (int h = 1; h <= 8; ++h)
      voice += std::sin(twoPi * 180.0 * h * t) * (h == 3 || h == 4 ? 0.5 : 0.25) / h;
    block.channel(0)[k] = float(0.8 * syllables * voice);
    const double tremolo = 0.8 + 0.2 * std::sin(twoPi * 0.5 * t);
    block.channel(1)[k] =
        float(0.2 * tremolo *
              (std::sin(twoPi * 220.0 * t) + std::sin(twoPi * 277.18 * t) + std::sin(twoPi * 329.63 * t)));
    block.channel(2)[k] =
        float(0.2 * tremolo *
              (std::sin(twoPi * 220.7 * t) + std::sin(twoPi * 277.9 * t) + std::sin(twoPi * 330.4 * t)));
    // Noise for 0.3 s out of every 2 s, from 1.2 to 1.5 s into each period.
    const bool burst = std::fmod(t, 2.0) > 1.2 && std::fmod(t, 2.0) < 1.5;
    block.channel(3)[k] = burst ? gauss(noise) : 0.0f;
    block.channel(4)[k] = float(0.25 * std::sin(twoPi * 55.0 * t));
    // The phase is the integral of 50 x 240^(t/8) Hz, so the sweep rises exponentially from 50 Hz
    // at 0 s to 12 kHz at 8 s, and keeps rising after that.
    const double sweepPhase = 50.0 * 8.0 / std::log(240.0) * (std::pow(240.0, t / 8.0) - 1.0);
    block.channel(5)[k] = float(0.12 * std::sin(twoPi * sweepPhase));
  }
}

// The capture device's side of the input meters.
class DemoDevice : public Aud::Monitor {
 public:
  // Registers one monitoring point per input; the destructor unregisters each id in
  // inputWriterIds.
  DemoDevice() { registerMonitoringPoints(kInputs); }
  virtual ~DemoDevice() {
    for (const IdStamp& writer : inputWriterIds) Aud::MonitoringPointManager::unregisterMP(writer);
  }
  // Feeds a deinterleaved block to the monitoring points that Chain's input meters read.
  void captured(Aud::StreamBufferList& block) { updateMonitoringPoints(block); }
};

// A fade in, a dip and a fade out, over a programme of the given length.
Aud::DynamicLevelControl::Store makeAutomation(double seconds) {
  using Node = Aud::DynamicLevelControl::Store::Node;
  Aud::DynamicLevelControl::Store store;
  const std::pair<double, float> nodes[] = {{0.0, 0.0f}, {0.4, 1.0f}, {2.8, 1.0f}, {3.2, 0.5f},
                                            {5.2, 0.5f}, {5.6, 1.0f}, {7.2, 1.0f}, {8.0, 0.0f}};
  // Nodes are laid out on an 8-second timeline and scaled. For 16 s, the level falls from 1 at 5.6
  // s to 0.5 at 6.4 s, holds to 10.4 s and is back at 1 by 11.2 s.
  for (const auto& [t, level] : nodes) store.insert(Node(t * seconds / 8.0, level));
  return store;
}

// The capture device: packs the synthesised programme as a six-input
// device delivers it, 24-bit interleaved.
class Capture {
 public:
  // The noise generator has a fixed seed, so every run synthesises the same programme.
  Capture()
      : synth_(kInputs, kBlock), device_(Aud::kSampleTypeInt24, kInputs, Aud::eDataTypePCM), noise_(2026) {}

  // Synthesises n frames as float and converts each channel to 24-bit at three bytes a sample. It
  // then interleaves them in the device and copies n x 6 x 3 bytes out, 18432 for a 1024-frame
  // block.
  Kv::Ptr<iMemHolder> next(uint64_t first, std::size_t n) {
    synthesise(synth_, first, n, noise_);
    std::vector<const unsigned char*> typed;
    std::vector<std::vector<unsigned char>> typedPlanes(kInputs, std::vector<unsigned char>(n * 3));
    for (unsigned c = 0; c < kInputs; ++c) {
      Aud::convertFromFloat(Aud::kSampleTypeInt24, synth_.channel(c), typedPlanes[c].data(), n);
      typed.push_back(typedPlanes[c].data());
    }
    device_.writeSamplesPlanar(typed, static_cast<unsigned>(n));
    Kv::Ptr<iMemHolder> bytes(new ByteBufferImpl(n * kInputs * 3));
    std::copy(device_.getOutputBuffer(), device_.getOutputBuffer() + n * kInputs * 3, bytes->getBuffer());
    return bytes;
  }

 private:
  files::PlanarBlock synth_;
  AudioInterleaver device_;
  std::mt19937 noise_;
};

// Everything between the capture and the export: deinterleave, input
// meters, conversion, equaliser, automation, mix, output peaks.
class Chain {
 public:
  // The body follows the dependencies. The meters need inputs_, the plane pointers need the blocks
  // allocated, and each level iterator is given automation_'s address. The mix engine is made
  // last, after configureMix has set up state_.
  explicit Chain(double seconds)
      : automation_(makeAutomation(seconds)),
        levels_(kInputs),
        state_(kInputs, 0, 2),
        planar_(kInputs, kBlock),
        stereo_(2, kBlock),
        eq_(kInputs),
        inputPeak_(kInputs, 0.0f) {
    for (unsigned c = 0; c < kInputs; ++c) inputMeters_.emplace_back(inputs_.getInputMonitoringPointId(c));
    inbound_.setAudioFormat(
        AudioInterleaver(Aud::kSampleTypeInt24, kInputs, Aud::eDataTypePCM).getAudioFormat());
    planes_ = planar_.pointers();
    stereoPlanes_ = stereo_.pointers();
    configureEq();
    for (auto& it : levels_) it.configureForwards(&automation_, kRate, 0.0);
    configureMix();
    mixer_ = std::make_unique<engine::MixEngine>(state_, kInputs, 1, 2);
  }

  // One block of the capture through the chain; the result is stereo().
  void run(const Kv::Ptr<iMemHolder>& bytes, std::size_t n) {
    // The mixer and the peak scan work in groups of four frames. n = 1001 gives 251 groups, and
    // frames 1001 to 1003 are zeroed first. kBlock is a multiple of four, so the groups never pass
    // the planes' length.
    const unsigned quads = static_cast<unsigned>((n + 3) / 4);
    inbound_.deinterleaveAudio(bytes, captured_);
    inputs_.captured(captured_);
    for (unsigned c = 0; c < kInputs; ++c) {
      Aud::convertToFloat(captured_.sampleType, captured_.buffers[c].getBuffer(), planes_[c], n);
      std::fill(planes_[c] + n, planes_[c] + quads * 4, 0.0f);
    }
    // The equaliser runs in place on all six planes over the n real frames.
    Aud::Filter::MultiBandBiquad<3>::processBlockMultiChannel(
        eqPointers_.data(), planes_.data(), planes_.data(), kInputs, static_cast<unsigned>(n));
    // The automation gain is applied per channel after the equaliser and before the mix.
    for (unsigned c = 0; c < kInputs; ++c) levels_[c].apply(planes_[c], n);
    mixer_->process(planes_.data(), stereoPlanes_.data(), quads);
    for (unsigned c = 0; c < 2; ++c) Aud::MixRender::PeakScan(stereoPlanes_[c], quads, &outputPeak_[c]);
  }

  // Readings taken outside the timed chain.
  void readMeters() {
    // Keeps the largest peak seen on each input across all blocks.
    for (unsigned c = 0; c < kInputs; ++c)
      inputPeak_[c] = std::max(inputPeak_[c], inputMeters_[c].peakValue(true));
  }

  // The edit a user makes while it plays: the dip goes deeper.
  void deepenDip(double seconds) {
    // Starting at the node that find returns for the dip's start, sets at most two nodes to 0.2.
    // With the standard layout, both dip nodes go from 0.5 to 0.2.
    auto node = automation_.find(3.2 * seconds / 8.0);
    for (int k = 0; k < 2 && node != automation_.end(); ++k, ++node) node.setLevel(0.2f);
  }

  const files::PlanarBlock& stereo() const { return stereo_; }
  const Aud::DynamicLevelControl::Store& automation() const { return automation_; }
  const std::vector<float>& inputPeaks() const { return inputPeak_; }
  const float* outputPeaks() const { return outputPeak_; }
  const KvIniFile& mixFile() const { return mixFile_; }

 private:
  // Every input gets the same three bands: a low shelf at 120 Hz, a peak at 2.5 kHz and a high
  // shelf at 9 kHz, with gains of 3, -4 and 2. eq_ is sized to kInputs by the constructor and
  // never resized, so the pointers in eqPointers_ stay valid.
  void configureEq() {
    for (auto& chain : eq_) {
      Aud::Filter::Biquad::ShapeDescriptor slope(Aud::Filter::Biquad::ShapeDescriptor::S, 1.0f);
      Aud::Filter::Biquad::ShapeDescriptor q(Aud::Filter::Biquad::ShapeDescriptor::Q, 1.2f);
      chain.getBand(0).configure(Aud::Filter::Biquad::LowShelf, 120.0f, float(kRate), slope, 3.0);
      chain.getBand(1).configure(Aud::Filter::Biquad::PeakingEQ, 2500.0f, float(kRate), q, -4.0);
      chain.getBand(2).configure(Aud::Filter::Biquad::HighShelf, 9000.0f, float(kRate), slope, 2.0);
      for (unsigned b = 0; b < 3; ++b) chain.getBand(b).setActive(true);
      eqPointers_.push_back(&chain);
    }
  }

  void configureMix() {
    state_.resetToDefaultConfiguration(false);
    const float faders[kInputs] = {1.0f, 0.92f, 0.92f, 0.85f, 0.8f, 0.75f};
    const float pans[kInputs] = {0.5f, 0.15f, 0.85f, 0.35f, 0.5f, 0.7f};
    for (unsigned i = 0; i < kInputs; ++i) {
      state_.setInputLevel(int(i), faders[i]);
      state_.setInputPan(int(i), pans[i]);
    }
    // The configuration goes into mixFile_, which runDemo saves as demo-mix.ini after the export.
    state_.storeCompatibleConfigurationInformation(mixFile_);
  }

  DemoDevice inputs_;
  std::vector<Aud::MonitoringPointReader> inputMeters_;
  AudioInterleaver inbound_;
  Aud::StreamBufferList captured_;
  Aud::DynamicLevelControl::Store automation_;
  std::vector<Aud::DynamicLevelControl::DynamicLevelApplyingIterator> levels_;
  Aud::SimpleMixState state_;
  KvIniFile mixFile_;
  std::unique_ptr<engine::MixEngine> mixer_;
  files::PlanarBlock planar_, stereo_;
  std::vector<float*> planes_, stereoPlanes_;
  std::vector<Aud::Filter::MultiBandBiquad<3>> eq_;
  std::vector<Aud::Filter::MultiBandBiquad<3>*> eqPointers_;
  std::vector<float> inputPeak_;
  float outputPeak_[2] = {0, 0};
};

// For the picture: the output peak and the automation gain every 20 ms.
class Picture {
 public:
  // Tracks each channel's peak over a step of kStep = 48000 / 50 = 960 frames, that is 20 ms. At a
  // step's last frame it adds that peak and the automation level as points, then resets. The test
  // uses the absolute frame number, so frames 959, 1919 and so on close a step across block
  // boundaries.
  void add(const files::PlanarBlock& stereo, uint64_t first, std::size_t n,
           const Aud::DynamicLevelControl::Store& gain) {
    for (std::size_t k = 0; k < n; ++k) {
      for (unsigned c = 0; c < 2; ++c) stepPeak_[c] = std::max(stepPeak_[c], std::fabs(stereo.channel(c)[k]));
      if ((first + k + 1) % kStep != 0) continue;
      const double t = double(first + k) / kRate;
      left_.points.emplace_back(t, db(stepPeak_[0]));
      right_.points.emplace_back(t, db(stepPeak_[1]));
      gain_.points.emplace_back(t, db(gain.getLevelAtTime(t)));
      stepPeak_[0] = stepPeak_[1] = 0;
    }
  }

  void write(const std::string& path, double seconds, double editTime) const {
    Chart chart;
    chart.title = "tonebits demo: output peaks and level automation (edited at " +
                  std::to_string(editTime).substr(0, 4) + " s)";
    chart.xLabel = "time (s)";
    chart.yLabel = "dB";
    chart.xMin = 0;
    chart.xMax = seconds;
    chart.yMin = -60;
    chart.yMax = 6;
    // Ticks come every 5 s past 20 s and every second otherwise; the 1e-9 slack keeps the final
    // tick despite accumulated rounding.
    for (double x = 0; x <= seconds + 1e-9; x += seconds > 20 ? 5 : 1) chart.xTicks.push_back(x);
    for (double y = -60; y <= 0; y += 12) chart.yTicks.push_back(y);
    chart.series = {left_, right_, gain_};
    writeTextFile(path, renderSvg(chart));
  }

 private:
  static constexpr std::size_t kStep = kRate / 50;
  // Silence and anything under -60 dB are drawn at -60, the chart's floor.
  static double db(float v) { return v > 0 ? std::max(-60.0, 20.0 * std::log10(v)) : -60.0; }
  Series left_{"output L peak (dBFS)", "#1f77b4", {}}, right_{"output R peak (dBFS)", "#d62728", {}};
  Series gain_{"automation gain (dB)", "#2ca02c", {}};
  float stepPeak_[2] = {0, 0};
};

void printReport(const Chain& chain, const std::string& dir, double seconds, double editTime,
                 double chainSeconds) {
  std::printf("tonebits demo: %.1f s of six-channel 24-bit audio at 48 kHz\n", seconds);
  std::printf(
      "  chain: deinterleave, input meters, convert, 3-band equaliser, level automation\n"
      "         (edited at %.2f s while playing), mix to stereo, output meters, export\n",
      editTime);
  std::printf("  input meters (through monitoring points):\n");
  for (unsigned c = 0; c < kInputs; ++c)
    std::printf("    %-9s %8s dBFS\n", kNames[c], formatDb(chain.inputPeaks()[c]).c_str());
  std::printf("  output peaks: L %s dBFS, R %s dBFS\n", formatDb(chain.outputPeaks()[0]).c_str(),
              formatDb(chain.outputPeaks()[1]).c_str());
  std::printf("  wrote %s/demo.wav, %s/demo.svg, %s/demo-mix.ini\n", dir.c_str(), dir.c_str(), dir.c_str());
  // The speed figure is programme seconds over timed seconds; the 1e-9 floor keeps a zero timing
  // from dividing by zero.
  std::printf("  ran %.0f times faster than real time (%.1f ms for the chain)\n",
              seconds / std::max(chainSeconds, 1e-9), chainSeconds * 1000);
}

}  // namespace

int runDemo(int argc, char** argv, int first) {
  Args args(argc, argv, first, {"dir", "seconds"}, {"help", "quiet"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    return kOk;
  }
  if (!args.positional().empty()) throw UsageError("demo takes no file arguments");
  const std::string dir = args.value("dir", ".");
  // From 1 to 600 seconds; frames truncates, so 8 s gives 384000 frames.
  const double seconds = parseNumber(args.value("seconds", "8"), "seconds", 1, 600);
  const uint64_t frames = static_cast<uint64_t>(seconds * kRate);
  // The edit lands at 52.5% of the programme, inside the dip: 4.2 s of 8 s, between the scaled 3.2
  // s and 5.2 s nodes.
  const double editTime = seconds * 0.525;
  // No files are read, so the three outputs are checked only against each other and as writable
  // places.
  guardOutputs({}, {dir + "/demo.wav", dir + "/demo.svg", dir + "/demo-mix.ini"});

  // Held across the whole loop and the commit.
  Aud::ScopedNoDenormals noDenormals;
  Capture capture;
  Chain chain(seconds);
  Picture picture;
  files::PlanarWriter writer(dir + "/demo.wav", 2, kRate, Aud::kSampleTypeInt24,
                             files::outputOptions("", frames, {}));
  Progress progress("demo", frames, args.has("quiet"));
  double chainSeconds = 0;
  bool edited = false;
  for (uint64_t done = 0; done < frames;) {
    // Blocks are kBlock frames long except possibly the last. 8 s is exactly 375 full blocks,
    // while 8.5 s ends with a block of 448 frames.
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kBlock, frames - done));
    const Kv::Ptr<iMemHolder> bytes = capture.next(done, n);
    // The edit is made before the first block that starts at or after editTime. For 8 s, editTime
    // is 201600 frames, so the edit takes effect with the block at 201728 frames, about 4.203 s.
    if (!edited && double(done) / kRate >= editTime) {
      chain.deepenDip(seconds);
      edited = true;
    }
    // Only the chain and the write are timed; synthesis, meter reads and the picture stay out of
    // the speed figure.
    const double start = nowSeconds();
    chain.run(bytes, n);
    writer.write(chain.stereo(), n);
    chainSeconds += nowSeconds() - start;
    chain.readMeters();
    picture.add(chain.stereo(), done, n, chain.automation());
    done += n;
    progress.update(done);
  }
  const double start = nowSeconds();
  writer.commit();
  chainSeconds += nowSeconds() - start;
  progress.finish();
  // The mixer state is saved only once the audio is committed; a failed save is an I/O error.
  if (!chain.mixFile().save((dir + "/demo-mix.ini").c_str()))
    throw files::Error(files::Error::Kind::Io, "'" + dir + "/demo-mix.ini': cannot write");
  picture.write(dir + "/demo.svg", seconds, editTime);
  printReport(chain, dir, seconds, editTime, chainSeconds);
  return kOk;
}

}  // namespace cli
