#pragma once
// The a=simulcast line (RFC 8853 section 5.1): one or two direction groups,
// "send" and "recv" in either order, each a ';'-list of ','-lists of stream
// ids, a paused one marked by a leading '~'. Of each ','-list only the first
// id becomes a layer. Under rewind for its whole line.
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "engine/sdp/grammar/rid_id.h"
#include "engine/sdp/model.h"
#include "engine/sdp/parse/line_shapes.h"

namespace telvo::sdp {

namespace detail {

// A stream id: an optional '~' (paused), then a rid identifier.
inline constexpr auto kSimulcastStream = sequence(optional_token('~'), rid_id());
using SimulcastStream = typename decltype(kSimulcastStream)::Value;

// One direction group: its keyword, a space and the ';'-list of ','-lists.
constexpr auto simulcast_group(std::string_view keyword) {
  return sequence(literal(keyword), token(' '),
                  separated_list(separated_list(kSimulcastStream, token(',')), token(';')));
}
using SimulcastGroup = typename decltype(simulcast_group(""))::Value;

// The first group's keyword, and optionally one space and the other's.
constexpr auto simulcast_form(std::string_view first, std::string_view second) {
  return sequence(simulcast_group(first), optional(sequence(token(' '), simulcast_group(second))));
}

}  // namespace detail

// Appends one layer per alternative list of a group: its first stream id,
// active unless it was marked paused.
void append_first_ids(std::vector<SimulcastLayer>& layers,
                      const std::vector<std::vector<detail::SimulcastStream>>& alternatives);

namespace detail {

struct SimulcastOf {
  template <class Line>
  MediaAttribute operator()(Line&& line) const {
    MediaAttribute::Simulcast simulcast;
    const auto add = [&](const SimulcastGroup& group) {
      append_first_ids(std::get<0>(group) == "send" ? simulcast.send : simulcast.recv, std::get<2>(group));
    };
    const auto& form = std::get<4>(line);
    add(std::get<0>(form));
    if (const auto& second = std::get<1>(form)) add(std::get<1>(*second));
    return simulcast;
  }
};

}  // namespace detail

// "a=simulcast:" and the send-first or, when that took nothing, the
// receive-first form; the second group must carry the other keyword.
inline constexpr auto kSimulcastLine =
    map(line_form(kSdpLineLabel, token('a'), token('='), literal("simulcast"), token(':'),
                  choice(detail::simulcast_form("send", "recv"), detail::simulcast_form("recv", "send")), line_end()),
        detail::SimulcastOf{});

}  // namespace telvo::sdp
