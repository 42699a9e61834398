// tonebits mix OUT IN...: every channel of the inputs is one mixer input;
// a mixer state (its configuration-file form) gives the levels, pans, mutes,
// solos and routing, and OUT holds the physical outputs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cli/Cli.h"
#include "cli/OutputGuard.h"
#include "cli/RateOptions.h"
#include "cli/StreamOption.h"
#include "commands/Commands.h"
#include "engine/MixEngine.h"
#include "engine/ProcessChain.h"
#include "files/AudioIO.h"
#include "files/MixStateFile.h"
#include "files/SpeakerLayout.h"
#include "host/IniFile.h"
#include "tonebits/foundation/Aud__SampleConversion.h"
#include "tonebits/mixer/Aud__SimpleMixState.h"

namespace cli {

namespace {

const char* kHelp =
    "usage: tonebits mix OUT IN... [--state STATE.ini] [--outputs N] [--type TYPE]\n"
    "                    [--format FORMAT] [--stream N] [--sync] [--quiet]\n"
    "\n"
    "Each channel of each IN, in order, is one mixer input. STATE.ini is a\n"
    "mixer state in its configuration-file form (sections SimpleMixState.*):\n"
    "input faders (fader positions, 1.0 unity), pans (0 left, 0.5 centre, 1\n"
    "right, constant power), mutes, solos, routing to mixes, mix faders,\n"
    "mutes and solos, and which side of which mix feeds which output. Without\n"
    "--state every input feeds the main mix at unity, centred, and the main\n"
    "mix feeds outputs 1 and 2. OUT has one channel per physical output: N,\n"
    "or as many as the state routes to (at least 2, at most 1024). Two\n"
    "outputs are marked front left and front right; more are discrete\n"
    "channels with no speaker positions. The first input's broadcast (bext)\n"
    "and iXML chunks are carried to OUT. TYPE and FORMAT as for 'tonebits\n"
    "convert' (default \"24 bit\"); --sync as for convert.\n";

// Each pass mixes at most 8192 frames, which is also the chain's block size.
constexpr std::size_t kBlock = 1 << 13;

// The speaker positions of the outputs: a stereo pair, or none stated.
std::vector<int> outputLayout(int outputs) {
  // Only two outputs get speaker positions; any other count is written with no layout.
  if (outputs == 2) return files::frontPairLayout();
  return {};
}

using Readers = std::vector<std::unique_ptr<files::RateSource>>;

Readers openInputs(const Args& args, int& inputs) {
  Readers readers;
  const files::RateOptions rates = parseRateOptions(args);
  inputs = 0;
  // Positional 0 is OUT, so the inputs start at 1.
  for (std::size_t k = 1; k < args.positional().size(); ++k) {
    const int stream = parseStreamOption(args);
    readers.push_back(
        std::make_unique<files::RateSource>(args.positional()[k], args.has("allow-truncated"), stream));
    noteStream(readers.back()->reader().file(), stream);
    files::RateSource& r = *readers.back();
    // Every input, the first included, is converted to the output rate, and that rate is worked
    // out from the first input's file rate. A later input at another rate is therefore resampled
    // to match.
    r.convert({rates.outputRate(readers.front()->reader().sampleRate()), rates.quality, rates.change});
    if (r.converting())
      std::fprintf(stderr, "mix: converting '%s' from %u Hz to %u Hz%s\n", args.positional()[k].c_str(),
                   r.reader().sampleRate(), r.sampleRate(),
                   rates.change.num == rates.change.den ? "" : ", with the speed change");
    // The mixer input count is the total of every input's channels. For example, a stereo file and
    // a mono file make three.
    inputs += static_cast<int>(readers.back()->channels());
  }
  // The 256-input limit is checked only after every input is open.
  if (inputs > 256) throw UsageError("at most 256 mixer inputs");
  return readers;
}

// The mixer state and its shape: from STATE.ini, or the default.
struct Mixer {
  // These copy the shape that the state was built with; the mix engine is constructed from them.
  int inputs, mixRows, outputs;
  std::unique_ptr<Aud::SimpleMixState> state;
};

Mixer loadState(const Args& args, int inputs) {
  // Without --state the ini stays empty, and the layout comes from the input count alone.
  KvIniFile ini;
  if (args.has("state")) files::loadMixStateFile(args.value("state"), ini);
  files::MixLayout layout = files::layoutOf(ini, inputs);
  constexpr int kMaxOutputs = static_cast<int>(files::kMaxFileChannels);  // one channel of OUT each
  if (args.has("outputs")) {
    // The count must lie from 1 to the file channel limit and be whole, so "2.5" is rejected. It
    // replaces whatever output count the state routes to.
    const double n = parseNumber(args.value("outputs"), "output count", 1, kMaxOutputs);
    if (n != static_cast<int>(n)) throw UsageError("--outputs takes a whole number");
    layout.outputs = static_cast<int>(n);
  } else if (layout.outputs > kMaxOutputs) {
    throw UsageError("the mixer state routes to output " + std::to_string(layout.outputs) +
                     "; OUT holds at most " + std::to_string(kMaxOutputs) +
                     " outputs, one channel each (--outputs N keeps the first N)");
  }
  Mixer m{inputs, layout.mixRows, layout.outputs,
          std::make_unique<Aud::SimpleMixState>(inputs, layout.mixRows - 1, layout.outputs)};
  // A loaded state is applied to the new mixer; otherwise the mixer is reset to its defaults,
  // which the help describes.
  if (args.has("state"))
    files::applyMixStateFile(ini, layout, *m.state);
  else
    m.state->resetToDefaultConfiguration(false);
  return m;
}

void mixBlocks(Readers& readers, engine::ProcessChain& chain, files::PlanarWriter& writer, int outputs,
               uint64_t frames, bool quiet) {
  std::vector<std::unique_ptr<files::PlanarBlock>> blocks;
  // There is one block per input, sized to that input's channels.
  for (const auto& r : readers) blocks.push_back(std::make_unique<files::PlanarBlock>(r->channels(), kBlock));
  files::PlanarBlock result(static_cast<unsigned>(outputs), kBlock);
  // The planes are flattened in input order, so plane i is mixer input i. For a stereo input
  // followed by a mono one, planes 0 and 1 come from the first file and plane 2 from the second.
  std::vector<float*> inputPlanes, outputPlanes = result.pointers();
  for (auto& b : blocks)
    for (float* p : b->pointers()) inputPlanes.push_back(p);
  Progress progress("mixing", frames, quiet);
  // The loop runs to the longest input's length.
  for (uint64_t done = 0; done < frames;) {
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(kBlock, frames - done));
    for (std::size_t k = 0; k < readers.size(); ++k) {
      files::PlanarBlock& block = *blocks[k];
      // Every input is read at the same offset `done`, which keeps all inputs aligned frame for
      // frame. `got` falls short at an input's end.
      const std::size_t got = readers[k]->readAt(done, block, n);
      // Past its end an input is silent.
      for (unsigned c = 0; c < block.channels(); ++c)
        std::fill(block.channel(c) + got, block.channel(c) + n, 0.0f);
    }
    // Each pass feeds n frames of every input plane and receives the output planes in `result`.
    chain.run(inputPlanes.data(), nullptr, outputPlanes.data(), static_cast<unsigned>(n));
    writer.write(result, n);
    done += n;
    progress.update(done);
  }
  progress.finish();
}

}  // namespace

int runMix(int argc, char** argv, int first) {
  RateArgv rateArgv(argc, argv);
  Args args(rateArgv.argc(), rateArgv.argv(), first,
            withRateOptions({"state", "outputs", "type", "format", "stream"}),
            {"help", "quiet", "allow-truncated", "sync"});
  if (args.has("help")) {
    std::fputs(kHelp, stdout);
    std::fputs(
        "\nInputs at other rates than OUT's (--rate HZ, else the first input's) are\n"
        "converted to it; a speed change applies to every input.\n",
        stdout);
    std::fputs(kStreamHelp, stdout);
    std::fputs(kRateHelp, stdout);
    return kOk;
  }
  if (args.positional().size() < 2) throw UsageError("mix takes OUT and at least one IN");
  const std::string out = args.positional()[0];
  // Both the inputs and the state file are passed as reads, so none of them can be given as OUT.
  std::vector<std::string> reads(args.positional().begin() + 1, args.positional().end());
  reads.push_back(args.value("state"));
  guardOutputs(reads, {out});
  int inputs = 0;
  // The inputs are opened first, because the mixer's size depends on their total channel count.
  Readers readers = openInputs(args, inputs);
  const Mixer mixer = loadState(args, inputs);
  // The chain of `play` with a mixer and nothing before it.
  engine::ProcessChain chain(
      static_cast<unsigned>(inputs), static_cast<unsigned>(kBlock), {},
      static_cast<float>(readers.front()->sampleRate()), 1.0f, false,
      std::make_unique<engine::MixEngine>(*mixer.state, inputs, mixer.mixRows, mixer.outputs));

  // OUT is as long as the longest input; shorter inputs are padded with silence in mixBlocks.
  uint64_t frames = 0;
  for (const auto& r : readers) frames = std::max(frames, r->frames());
  const int type = args.has("type") ? files::exportTypeFromName(args.value("type")) : Aud::kSampleTypeInt24;
  const files::RateSource& lead = *readers.front();
  // The first input's carried chunks are retimed from its file rate to its converted rate, so
  // their sample positions match OUT.
  files::OutputOptions options =
      files::outputOptions(args.value("format"), frames,
                           files::retimedChunks(lead.reader().file().carriedChunks(),
                                                lead.reader().sampleRate(), lead.sampleRate()));
  options.carried.channelMap = outputLayout(mixer.outputs);
  options.durability = remadeOutputDurability(args);
  // OUT is written at the first input's converted rate, which is the rate every input was
  // converted to.
  files::PlanarWriter writer(out, static_cast<unsigned>(mixer.outputs), readers.front()->sampleRate(), type,
                             options);
  mixBlocks(readers, chain, writer, mixer.outputs, frames, args.has("quiet"));
  // The file is committed only after every block is written, so a failure partway through never
  // commits OUT.
  writer.commit();
  std::printf("wrote %s: %d output%s, %s\n", out.c_str(), mixer.outputs, mixer.outputs == 1 ? "" : "s",
              mixer.outputs == 2 ? "front left and front right" : "discrete, no speaker positions");
  return kOk;
}

}  // namespace cli
