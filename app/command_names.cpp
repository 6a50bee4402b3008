/*
 * Translates a command name into its enum value by exact, case-sensitive comparison; other names
 * give nullopt.
 */
#include "app/command_names.h"

namespace telvo::app {

std::optional<Command> match_command(std::string_view name) {
  // Length selects the candidates, so a new name belongs under the case for its exact length.
  switch (name.size()) {
    case 11:
      if (name == "opened_link") return Command::opened_link;
      break;
    case 12:
      // The names of this length share a prefix; the last four characters decide.
      if (name.substr(0, 8) != "carrier_") break;
      if (name.substr(8) == "open") return Command::carrier_open;
      if (name.substr(8) == "send") return Command::carrier_send;
      if (name.substr(8) == "path") return Command::carrier_path;
      break;
    case 13:
      if (name == "carrier_offer") return Command::carrier_offer;
      if (name == "carrier_close") return Command::carrier_close;
      break;
    case 14:
      if (name == "carrier_answer") return Command::carrier_answer;
      break;
    case 17:
      if (name == "carrier_candidate") return Command::carrier_candidate;
      break;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace telvo::app
