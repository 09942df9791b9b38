// The floor of a request: the host calls the module made, replayed without the module.
#pragma once

#include <string>
#include <vector>

#include "host.h"
#include "nv_com.h"

namespace xnlbench {

// The channel and client of one replayed request.
struct Host {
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

// The steps of a transcript's calls; false with *error set for a call it cannot replay.
bool Steps(const standin::Transcript& transcript, std::vector<Step>* steps, std::string* error);

// The same steps, each calling nothing: what the replay loop itself costs.
std::vector<Step> Nops(const std::vector<Step>& steps);

// Runs the steps one after another, each through its function pointer.
void RunSteps(Host& host, const std::vector<Step>& steps);

// What standin::Serve does for the host, with the steps in place of the handler.
standin::Served Replay(Service_Module* record, NvLong function, standin::Items request,
                       standin::Upstream* upstream, const std::vector<Step>& steps,
                       const standin::ServeOptions& options = {});

}  // namespace xnlbench
