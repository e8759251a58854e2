// The stand-in host for benchmarks that run commands in process, through the
// dispatcher, without the loaded library: only the reply text counts.
#pragma once
#include <initializer_list>
#include <string>

#include "in_process_host.h"

class BenchHost : public qbt::InProcessHost {
 public:
  std::string q(std::initializer_list<std::string> args) { return InProcessHost::q(args).text; }
};
