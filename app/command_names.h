#pragma once
// Recognising the application's own command names.
#include <optional>
#include <string_view>

namespace telvo::app {

enum class Command {
  opened_link,
  carrier_open,
  carrier_send,
  carrier_path,
  carrier_offer,
  carrier_close,
  carrier_answer,
  carrier_candidate,
};

// The command a name stands for, matched case-sensitively byte for byte;
// names of any other length are turned away before any comparison.
std::optional<Command> match_command(std::string_view name);

}  // namespace telvo::app
