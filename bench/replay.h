// The floor of a request: the host calls the module made, replayed without the module.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host.h"
#include "nv_com.h"

namespace xnlbench {

// What a replayed request calls: the record, its channel and the client it obtained.
struct Host {
  Service_Module* record;
  NorvComm::CSvrComm* channel;
  CNvClient* client;
};

// One recorded host call, decoded once so that the floor pays only for the call itself.
struct Step {
  void (*call)(Host& host, const Step& step);
  NvLong item;
  NvLong number;
  std::string text;
};

// The steps of a transcript's calls, after the NvGetClient every handler starts with;
// false with *error set for a call it cannot replay.
bool Steps(const standin::Transcript& transcript, std::vector<Step>* steps, std::string* error);

// The same steps, each calling nothing: what the replay loop itself costs.
std::vector<Step> Nops(const std::vector<Step>& steps);

// Serves the scenario through Module::Serve: with steps, they are made in place of the
// handler it finds (the floor: the very setup of the request, without the module);
// without, the module's handler serves it (the request). Both go through this one
// function, so that both pay the same. Nullopt where Serve gives it.
std::optional<standin::Served> ServeOrReplay(const standin::Module& module,
                                             const standin::Scenario& scenario,
                                             const std::vector<Step>* steps,
                                             standin::ServeOptions options);

// What the replay costs beyond its host calls: its handler over steps that call
// nothing (Nops), called as Module::Serve calls a handler.
void ReplayLoop(const std::vector<Step>& nops);

}  // namespace xnlbench
