// A cheap telnet caller for the load bench: a BBS client that negotiates as its profile says
// (libtelnet), keeps its screen in a LightScreen and types a whole application ahead, as
// tests/e2e's runs do, waiting at each of their stops for the same screen state before typing
// on. Many of them run in one thread: RunLightCallers drives its callers from one epoll loop,
// woken only by what arrives.
//
// Each caller notes when it connected, when the program's first byte came, when each stop was
// reached and when the program hung up; a stop not reached in time, or a hang-up before the
// closing screen, fails the run with the screen as it was.
#pragma once

#include <netinet/in.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tests/e2e/application_run.h"
#include "tests/harness/telnet_caller.h"

// The stops of a run typed ahead in door mode, in order: the title drawn (the telnet
// negotiation and the queries over), the stops of tests/e2e's runs, the program's hang-up.
inline constexpr std::size_t LightStops = 13;

struct LightRecord {
  bool finished = false;  // every stop reached, then the program hung up
  std::string failure;
  int port = 0;                             // the caller's own port
  double firstByteMs = -1;                  // from connecting to the program's first byte
  double wallMs = 0;                        // from connecting to the program's hang-up
  std::array<double, LightStops> stopMs{};  // from connecting, each stop as it was reached
  std::size_t bytesIn = 0;                  // from the program, telnet included
  std::vector<std::string> faults;
};

struct LightPlan {
  const CallerProfile* profile = nullptr;
  ApplicationKeys keys;
};

// Connects one caller per plan to `address` and runs them all to their end, in the calling
// thread. `records` has one entry per plan.
void RunLightCallers(const sockaddr_in& address, std::span<const LightPlan> plans,
                     std::span<LightRecord> records);

// The name of a stop (the last one is the hang-up), for reports.
const char* LightStopName(std::size_t stop);
