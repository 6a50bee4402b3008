/*
 * Turns calls from the page into calls on the carrier functions and passes their outcome back as
 * command results. install_commands binds each name to a handler, which looks up the managed state
 * first and then decodes its arguments one at a time. The first step that fails ends the call with
 * its error, so a carrier function runs only once everything it needs has been decoded.
 */
#include "app/command_table.h"

#include <memory>

#include "app/carrier_commands.h"
#include "app/carrier_open.h"
#include "app/opened_link.h"
#include "carrier/open_carrier.h"
#include "carrier/page/forwarder.h"
#include "platform/desktop/ipc/args.h"

namespace telvo::app {

namespace {

using desktop::Invocation;
using CarriersHandle = std::shared_ptr<carrier::Carriers>;

// Decodes the managed `Carriers` and the carrier "id", then runs `body`.
template <class Body>
desktop::CommandResult with_carrier_id(const Invocation& call, Body body) {
  auto carriers = desktop::state_arg<CarriersHandle>(call);
  if (!carriers) return std::unexpected(carriers.error());
  auto id = desktop::arg<uint32_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  // The three dereferences unwrap the decode result, the managed slot and the shared handle, so
  // the body receives the Carriers object itself and not the handle.
  return body(***carriers, *id);
}

// Decodes the managed `Carriers`, the carrier "id" and one text argument.
template <class Body>
desktop::CommandResult with_carrier_id_and_text(const Invocation& call, std::string_view key, Body body) {
  auto carriers = desktop::state_arg<CarriersHandle>(call);
  if (!carriers) return std::unexpected(carriers.error());
  auto id = desktop::arg<uint32_t>(call, "id");
  if (!id) return std::unexpected(id.error());
  auto text = desktop::arg<std::string>(call, key);
  if (!text) return std::unexpected(text.error());
  return body(***carriers, *id, *text);
}

desktop::CommandResult opened_link(const Invocation& call) {
  auto opened = desktop::state_arg<std::shared_ptr<OpenedLink>>(call);
  if (!opened) return std::unexpected(opened.error());
  auto link = (**opened)->take();
  // Taking empties the slot, so a second call with no new link in between returns null. Both arms
  // are spelled as json because the conditional needs one common type.
  return link ? nlohmann::json(std::move(*link)) : nlohmann::json(nullptr);
}

desktop::CommandResult open(const Invocation& call) {
  auto carriers = desktop::state_arg<CarriersHandle>(call);
  if (!carriers) return std::unexpected(carriers.error());
  auto servers_json = desktop::arg<nlohmann::json>(call, "iceServers");
  if (!servers_json) return std::unexpected(servers_json.error());
  // The list arrives as plain JSON and is converted here. A failed conversion is reported as an
  // invalid "iceServers" argument of this command, before "relayOnly" is looked at.
  auto servers = carrier::ice_servers_from_json(*servers_json);
  if (!servers) return std::unexpected(desktop::invalid_args("iceServers", call.command, servers.error()));
  auto relay_only = desktop::arg<bool>(call, "relayOnly");
  if (!relay_only) return std::unexpected(relay_only.error());
  auto channel = desktop::channel_arg(call, "data");
  if (!channel) return std::unexpected(channel.error());
  // The forwarder sees the page's byte channel only as something to send on.
  const ForwarderStarter start_forwarder = [carriers = **carriers, channel = *channel](
                                               std::shared_ptr<carrier::Carrier> opened, uint32_t id) {
    // The captured handle is a shared_ptr copy and each callback holds its own copy of the
    // channel, so nothing here refers to this call's locals after the command has returned.
    return carrier::start_forwarder(
        std::move(opened), id, carriers,
        carrier::PageChannel([channel](std::vector<uint8_t> batch) { return channel.send(std::move(batch)); },
                             [channel] { return channel.unread_bytes(); }));
  };
  return carrier_open(***carriers, *servers, *relay_only, carrier::open_carrier, start_forwarder);
}

desktop::CommandResult send(const Invocation& call) {
  auto carriers = desktop::state_arg<CarriersHandle>(call);
  if (!carriers) return std::unexpected(carriers.error());
  // The payload is the request's raw body and not a set of named arguments, so a call without one
  // is answered with the bare text "malformed".
  auto body = desktop::raw_body(call);
  if (!body) return std::unexpected(std::string("malformed"));
  return carrier_send(***carriers, *body);
}

}  // namespace

void install_commands(desktop::AppBuilder& builder) {
  builder.command("opened_link", opened_link);
  builder.async_command("carrier_open", open);
  builder.command("carrier_offer", [](const Invocation& call) { return with_carrier_id(call, carrier_offer); });
  builder.command("carrier_answer", [](const Invocation& call) {
    return with_carrier_id_and_text(call, "sdp", carrier_answer);
  });
  builder.command("carrier_candidate", [](const Invocation& call) {
    return with_carrier_id_and_text(call, "candidate", carrier_candidate);
  });
  builder.command("carrier_send", send);
  builder.command("carrier_path", [](const Invocation& call) { return with_carrier_id(call, carrier_path); });
  builder.command("carrier_close", [](const Invocation& call) { return with_carrier_id(call, carrier_close); });
}

}  // namespace telvo::app
