// What the benchmark measures per service: one request the service answers with success
// (or gets deepest into), and its floor.
#pragma once

#include <string>
#include <vector>

#include "deep_case.h"
#include "replay.h"

namespace xnlbench {

struct Subject {
  NvLong func;
  const standin::Module* module;  // that registered func
  standin::Scenario request;
  std::vector<Step> steps;  // the host calls the request made
  std::vector<Step> nops;   // as many steps, calling nothing
  bool success;
};

// One subject per registered service; checks that each floor makes the very calls its
// request made, and that a request served without recording does what it does with.
// False with *error set when a check fails.
bool MakeSubjects(const standin::Module& module, std::vector<Subject>* subjects,
                  std::string* error);

// The three measured bodies, with the stand-in's call recording off; each returns
// something to keep, so that none is optimised away.
NvLong ServeRequest(const Subject& s, Service_Module* record);
std::size_t ServeFloor(const Subject& s, Service_Module* record);
std::size_t RunLoop(const Subject& s);

// The same, as counts and times list them.
enum BodyIndex { kRequest, kFloor, kLoop, kBodyCount };
struct Body {
  const char* name;
  void (*run)(const Subject& s, Service_Module* record);
};
extern const Body kBodies[kBodyCount];

}  // namespace xnlbench
