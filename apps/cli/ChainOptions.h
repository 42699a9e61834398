// The options that set up a processing chain played in real time: --state,
// --automation, --eq and --gain, read alike by `play` and by what
// `record --play` plays, so that the two take the same words.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "engine/AutomationReloader.h"
#include "engine/Equaliser.h"
#include "engine/FileWatch.h"
#include "engine/MixEngine.h"
#include "engine/ProcessChain.h"
#include "files/Automation.h"
#include "files/MixStateFile.h"

namespace cli {

// The help lines of the options below.
extern const char* const kChainHelp;

// valueOptions plus the chain options, for Args.
std::vector<std::string> withChainOptions(std::vector<std::string> valueOptions);
bool hasChainOptions(const Args& args);

struct ChainOptions {
  std::vector<engine::BandSpec> bands;
  float gain = 1.0f;
  // Each watch is taken before its file is first read: a save made while
  // play starts is then seen as a change, never as where play began.
  std::unique_ptr<Aud::DynamicLevelControl::Store> automation;
  engine::SaveWatch automationWatch;
  engine::SaveWatch stateWatch;
  files::MixLayout layout;
  std::unique_ptr<Aud::SimpleMixState> state;  // the live mixer state
};

// inputs counts the channels of every file played: the mixer's layout is
// fixed by the state file for them as play starts.
void parseChainOptions(const Args& args, unsigned inputs, ChainOptions& chain);

// A mixer on the live state; null without --state.
std::unique_ptr<engine::MixEngine> mixerFor(ChainOptions& chain);

// The state file read again into the layout play started with, offered to
// the chain to crossfade to; a file that does not read keeps the last
// state, with a warning.
void reloadState(ChainOptions& options, engine::ProcessChain& chain);

// Edits of the chain's side files picked up while it plays: the automation
// through an AutomationReloader, the mixer state as reloadState reads it.
// A save that does not read is warned of on standard error and the last
// good one stays.
class ChainWatcher {
 public:
  explicit ChainWatcher(ChainOptions& options);
  // From the control loop, at a steady period.
  void poll(engine::ProcessChain& chain);

 private:
  ChainOptions& options_;
  std::unique_ptr<engine::AutomationReloader> automation_;
};

}  // namespace cli
