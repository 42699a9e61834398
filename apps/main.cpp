// tonebits: the library's command-line tool.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "cli/Cli.h"
#include "commands/Commands.h"
#include "tonebits/dsp/Aud__ScopedNoDenormals.h"
#include "tonebits/foundation/Aud__Status.h"

namespace {

struct Command {
  const char* name;
  int (*run)(int, char**, int);
  const char* summary;
};

const Command kCommands[] = {
    {"demo", cli::runDemo, "synthesise a test programme, run it through the whole chain, write demo.wav"},
    {"info", cli::runInfo, "describe a WAVE file's format, duration and frame cadence"},
    {"meter", cli::runMeter, "per-channel peak and clip count"},
    {"convert", cli::runConvert, "re-export a WAVE file in another sample type"},
    {"process", cli::runProcess, "gain, equaliser and level automation"},
    {"mix", cli::runMix, "mix inputs through a mixer state"},
    {"plot", cli::runPlot, "SVG of an equaliser response, a fader law or an envelope"},
    {"play", cli::runPlay, "play through a JACK server with meters and live edits"},
    {"loudness", cli::runLoudness, "integrated loudness, range, maxima and true peak of WAVE files"},
    {"waveform", cli::runWaveform, "a waveform picture (PNG, SVG) and peaks data (JSON, binary) of a file"},
    {"record", cli::runRecord, "record a take from a JACK server's inputs, with meters, safe from crashes"},
    {"repair", cli::runRepair, "restore the header of a WAVE or RF64 recording cut short by a crash"},
    {"import", cli::runImport,
     "project media from video and audio files: grouped, normalised Broadcast WAVE"},
};

void usage(std::FILE* out) {
  std::fprintf(out, "usage: tonebits COMMAND [OPTIONS] [ARGS]\n\ncommands:\n");
  for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
  std::fprintf(out, "\n'tonebits COMMAND --help' describes one command. Version %s.\n",
               tonebitsDllVersionStr());
}

}  // namespace

int main(int argc, char** argv) {
  // Every command runs its filters on this thread: a decaying tail must not
  // crawl through denormal arithmetic.
  const Aud::ScopedNoDenormals noDenormals;
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
      !std::strcmp(argv[1], "help")) {
    usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? cli::kUsage : cli::kOk;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("tonebits %s\n", tonebitsDllVersionStr());
    return cli::kOk;
  }
  for (const Command& c : kCommands) {
    if (std::strcmp(argv[1], c.name) != 0) continue;
    try {
      return c.run(argc, argv, 2);
    } catch (const cli::UsageError& e) {
      std::fprintf(stderr, "tonebits %s: %s\n(see 'tonebits %s --help')\n", c.name, e.what(), c.name);
      return cli::kUsage;
    } catch (const cli::files::Error& e) {
      std::fprintf(stderr, "tonebits %s: %s\n", c.name, cli::messageOf(e).c_str());
      return cli::exitCodeOf(e);
    } catch (const cli::engine::Error& e) {
      std::fprintf(stderr, "tonebits %s: %s\n", c.name, e.what());
      return cli::exitCodeOf(e);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tonebits %s: %s\n", c.name, cli::messageOf(e).c_str());
      return cli::kIo;
    }
  }
  std::fprintf(stderr, "tonebits: unknown command '%s'\n\n", argv[1]);
  usage(stderr);
  return cli::kUsage;
}
