// real_path_carrier: runs one carrier scenario of the real-path benchmarks
// and writes its figures as one JSON line (or {"error": text} and status 1).
//
//   real_path_carrier goodput     [bytes=N] [size=N] [ping=N] [limit_s=N]
//   real_path_carrier to_browser  [bytes=N] [size=N] [limit_s=N]
//   real_path_carrier opens       [count=N] [limit_s=N]
//   real_path_carrier round_trips [count=N] [size=N] [bulk=0|1] [limit_s=N]
//   real_path_carrier chromium_goodput [bytes=N] [size=N] [ping=N] [limit_s=N]
//   real_path_carrier shared_carriers|shared_chromium [join_s=N] [window_s=N]
//
// It runs in the network it is started in: the benchmarks start it inside
// their own loopback-only namespace, with the loss they set there.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/carrier/real_path/carrier_scenarios.h"
#include "tests/carrier/real_path/wan_scenarios.h"

namespace {

using namespace telvo::carrier::testing;

int fail(const std::string& text) {
  std::printf("%s\n", Json({{"error", text}}).dump().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return fail("usage: real_path_carrier SCENARIO [key=value...]");
  const std::string scenario = argv[1];
  std::map<std::string, size_t> args = {
      {"bytes", 10u << 20}, {"size", 64 * 1024}, {"count", 100}, {"bulk", 0}, {"limit_s", 60},
      {"ping", 0},          {"join_s", 3},       {"window_s", 10}};
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t eq = arg.find('=');
    if (eq == std::string::npos || !args.contains(arg.substr(0, eq))) return fail("unknown argument " + arg);
    args[arg.substr(0, eq)] = std::strtoull(arg.c_str() + eq + 1, nullptr, 10);
  }
  if (args["size"] == 0) return fail("size must be above 0");
  const std::chrono::seconds limit(args["limit_s"]);
  std::expected<Json, std::string> figures = std::unexpected("unknown scenario " + scenario);
  if (scenario == "goodput") figures = carrier_pair_goodput(args["bytes"], args["size"], args["ping"], limit);
  if (scenario == "to_browser") figures = carrier_to_browser_goodput(args["bytes"], args["size"], limit);
  if (scenario == "opens") figures = carrier_pair_opens(args["count"], limit);
  if (scenario == "round_trips") {
    figures = carrier_pair_round_trips(args["count"], args["size"], args["bulk"] != 0, limit);
  }
  if (scenario == "chromium_goodput") {
    figures = chromium_pair_goodput(args["bytes"], args["size"], args["ping"], limit);
  }
  if (scenario == "shared_carriers" || scenario == "shared_chromium") {
    figures = shared_bottleneck(scenario == "shared_chromium", std::chrono::seconds(args["join_s"]),
                                std::chrono::seconds(args["window_s"]));
  }
  if (!figures) return fail(figures.error());
  std::printf("%s\n", figures->dump().c_str());
  std::fflush(stdout);
  return 0;
}
