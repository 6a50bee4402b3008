/*
 * Issues data-channel ids with their table entries and picks queued changes apart for the offer
 * writer. An entry starts without a configuration. Its settings wait in the change list until
 * `take_channels` pulls them out and `replace` installs them under the same id.
 */
#include "engine/sdp/negotiate/changes.h"

#include <algorithm>

#include "engine/common/fatal.h"
#include "engine/common/text.h"

namespace telvo::sdp {

std::string StreamIdInUse::text() const { return format("sctp_stream_id ({}) exists already", stream_id); }

std::expected<ChannelId, StreamIdInUse> ChannelConfigs::issue(std::optional<uint16_t> negotiated) {
  if (negotiated) {
    // The scan ends before `next_id_` moves or an entry is added, so a refusal leaves the table
    // unchanged.
    for (const auto& entry : entries_) {
      if (std::ranges::find(entry.stream_ids, *negotiated) != entry.stream_ids.end()) {
        return std::unexpected(StreamIdInUse{*negotiated});
      }
    }
  }
  const ChannelId id{next_id_++};
  Entry entry{id, std::nullopt, {}};
  if (negotiated) entry.stream_ids.push_back(*negotiated);
  entries_.push_back(std::move(entry));
  return id;
}

void ChannelConfigs::replace(ChannelId id, ChannelConfig config) {
  auto it = std::ranges::find(entries_, id, &Entry::id);
  fatal_unless(it != entries_.end(), "Entry for issued channel id");
  it->config = std::move(config);
}

const ChannelConfigs::Entry* ChannelConfigs::find(ChannelId id) const {
  auto it = std::ranges::find(entries_, id, &Entry::id);
  // The pointer goes into `entries_`; a later `issue` may grow the vector and invalidate it.
  return it == entries_.end() ? nullptr : &*it;
}

std::optional<Change::IceRestart> Changes::ice_restart_creds() const {
  for (const auto& change : list_) {
    if (const auto* restart = std::get_if<Change::IceRestart>(&change.value)) return *restart;
  }
  return std::nullopt;
}

std::vector<Change::AddChannel> Changes::take_channels() {
  std::vector<Change::AddChannel> taken;
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) {
    if (auto* channel = std::get_if<Change::AddChannel>(&it->value)) taken.push_back(std::move(*channel));
  }
  // Moving a channel out leaves its variant alternative in place, so the emptied changes still
  // match here.
  std::erase_if(list_, [](const Change& c) { return std::holds_alternative<Change::AddChannel>(c.value); });
  return taken;
}

bool Changes::only_channels() const {
  // Also true for an empty list, which `make_offer` rules out first.
  return std::ranges::all_of(list_, [](const Change& c) { return std::holds_alternative<Change::AddChannel>(c.value); });
}

}  // namespace telvo::sdp
