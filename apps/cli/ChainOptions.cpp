#include "cli/ChainOptions.h"

#include <cmath>
#include <cstdio>

namespace cli {

const char* const kChainHelp =
    "  --state STATE.ini     mix the inputs through this mixer state\n"
    "  --automation FILE     level automation (lines of TIME LEVEL)\n"
    "  --eq TYPE:FREQ[:WIDTH][:GAIN]   an equaliser band, up to five\n"
    "  --gain DB             gain in decibels\n";

namespace {

const char* const kNames[] = {"state", "automation", "eq", "gain"};

void readState(ChainOptions& c, const std::string& path, unsigned inputs) {
  if (inputs > 256) throw UsageError("at most 256 mixer inputs");
  c.stateWatch = engine::SaveWatch(path);
  KvIniFile ini;
  files::loadMixStateFile(path, ini);
  c.layout = files::layoutOf(ini, static_cast<int>(inputs));
  c.state = std::make_unique<Aud::SimpleMixState>(c.layout.inputs, c.layout.mixRows - 1, c.layout.outputs);
  files::applyMixStateFile(ini, c.layout, *c.state);
}

}  // namespace

std::vector<std::string> withChainOptions(std::vector<std::string> valueOptions) {
  valueOptions.insert(valueOptions.end(), std::begin(kNames), std::end(kNames));
  return valueOptions;
}

bool hasChainOptions(const Args& args) {
  for (const char* name : kNames)
    if (args.has(name)) return true;
  return false;
}

void parseChainOptions(const Args& args, unsigned inputs, ChainOptions& c) {
  if (args.has("gain"))
    c.gain = static_cast<float>(std::pow(10.0, parseNumber(args.value("gain"), "gain", -120, 40) / 20.0));
  for (const std::string& band : args.values("eq")) c.bands.push_back(engine::parseBand(band));
  if (args.has("automation")) {
    c.automationWatch = engine::SaveWatch(args.value("automation"));
    c.automation = files::readAutomation(c.automationWatch.path());
  }
  if (args.has("state")) readState(c, args.value("state"), inputs);
}

std::unique_ptr<engine::MixEngine> mixerFor(ChainOptions& c) {
  if (!c.state) return nullptr;
  return std::make_unique<engine::MixEngine>(*c.state, c.layout.inputs, c.layout.mixRows, c.layout.outputs);
}

void reloadState(ChainOptions& c, engine::ProcessChain& chain) {
  try {
    KvIniFile ini;
    files::loadMixStateFile(c.stateWatch.path(), ini);
    files::checkMixStateComplete(ini, c.stateWatch.path());
    Aud::SimpleMixState fresh(c.layout.inputs, c.layout.mixRows - 1, c.layout.outputs);
    files::applyMixStateFile(ini, c.layout, fresh);
    c.state->copyFrom(fresh, false);
    std::unique_ptr<engine::MixEngine> mixer = mixerFor(c);
    engine::ProcessChain::prepare(*mixer, chain.maxFrames());
    if (!chain.offerMixer(std::move(mixer)))
      std::fprintf(stderr, "\nwarning: mixer state changed again during a crossfade; save it once more\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "\nwarning: mixer state not reloaded, the last one read stays: %s\n", e.what());
  }
}

ChainWatcher::ChainWatcher(ChainOptions& options) : options_(options) {
  if (options.automation)
    automation_ = std::make_unique<engine::AutomationReloader>(*options.automation, options.automationWatch,
                                                               files::readAutomation);
}

void ChainWatcher::poll(engine::ProcessChain& chain) {
  if (automation_) {
    const std::string warning = automation_->poll();
    if (!warning.empty()) std::fprintf(stderr, "\nwarning: automation not reloaded: %s\n", warning.c_str());
  }
  if (options_.stateWatch.ready()) reloadState(options_, chain);
}

}  // namespace cli
