/*
 * Each switch has a table cell with its own once flag, so a first query settles that switch alone
 * and later ones return the stored result.
 */
#include "engine/sctp/pacing/knob.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "engine/common/fatal.h"

namespace telvo::sctp {
namespace {

struct Cell {
  std::string_view variable;
  std::once_flag once;
  bool enabled = true;
};

std::array<Cell, 4>& cells() {
  static std::array<Cell, 4> table{{{kKnobRate, {}, true},
                                    {kKnobFpsRate, {}, true},
                                    {kKnobSilent, {}, true},
                                    {kKnobTimedRepair, {}, true}}};
  return table;
}

const char* read_environment(const char* name) { return std::getenv(name); }

}  // namespace

// The match is exact and case-sensitive: "OFF", "0" and an empty value all leave the switch on.
bool knob_value_enabled(const char* value) { return value == nullptr || std::strcmp(value, "off") != 0; }

bool sctp_knob_enabled(std::string_view variable, EnvironmentReader read) {
  for (auto& cell : cells()) {
    if (cell.variable != variable) continue;
    // Concurrent first callers wait here until `enabled` is written, so the return below needs no
    // lock.
    std::call_once(cell.once, [&] {
      // A string_view need not end in a null, which the reader's C string requires.
      const std::string name(variable);
      cell.enabled = knob_value_enabled((read ? read : &read_environment)(name.c_str()));
    });
    return cell.enabled;
  }
  fatal("unknown SCTP switch " + std::string(variable));
}

}  // namespace telvo::sctp
