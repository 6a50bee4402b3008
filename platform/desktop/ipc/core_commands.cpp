// The framework's own page commands: events and the application's identity.
// Other families of the permitted list are answered as not available.
#include "platform/desktop/app_impl.h"
#include "platform/desktop/ipc/args.h"

namespace telvo::desktop {

namespace {

// A missing key, a value that is not a string and a name that breaks the rules each give their own
// error text; an empty name counts as breaking the rules.
std::expected<std::string, std::string> event_name(const Invocation& call) {
  auto name = arg<std::string>(call, "event");
  if (!name) return name;
  if (!valid_event_name(*name)) {
    return std::unexpected(format(
        "invalid event name `{}`: use letters, digits and the characters - / : _ only", *name));
  }
  return name;
}

// The target of emit_to: a window label, given as a text or as an object
// with a "label" member.
std::expected<std::string, std::string> target_label(const Invocation& call) {
  // Taken as raw JSON because two shapes are accepted: "main" and {"label": "main"} both give
  // `main`, while 5 or {"label": 5} falls through to the invalid-args error.
  auto target = arg<nlohmann::json>(call, "target");
  if (!target) return std::unexpected(target.error());
  if (target->is_string()) return target->get<std::string>();
  if (target->is_object()) {
    auto label = target->find("label");
    if (label != target->end() && label->is_string()) return label->get<std::string>();
  }
  return std::unexpected(invalid_args("target", call.command, "expected a window label"));
}

// Arguments are decoded before anything is registered or emitted, so a call with a bad argument
// has no effect. Listening works on the calling page's own session, whereas emitting goes through
// the app; both answer null on success.
CommandResult event_command(App::Impl& impl, std::string_view name, const Invocation& call) {
  if (name == "listen" || name == "unlisten") {
    auto event = event_name(call);
    if (!event) return std::unexpected(event.error());
    auto handler = arg<uint64_t>(call, "handler");
    if (!handler) return std::unexpected(handler.error());
    // A call without a page session is still answered with null, but registers nothing.
    if (call.context.page) {
      if (name == "listen") {
        call.context.page->listen(*event, *handler);
      } else {
        call.context.page->unlisten(*event, *handler);
      }
    }
    return nullptr;
  }
  if (name == "emit" || name == "emit_to") {
    std::optional<std::string> target;
    if (name == "emit_to") {
      auto label = target_label(call);
      if (!label) return std::unexpected(label.error());
      target = std::move(*label);
    }
    auto event = event_name(call);
    if (!event) return std::unexpected(event.error());
    auto payload = optional_arg<nlohmann::json>(call, "payload");
    if (!payload) return std::unexpected(payload.error());
    // An absent payload and an explicit null look the same here, and both are emitted as null.
    nlohmann::json value = payload->value_or(nullptr);
    if (target) {
      impl.app->emit_to(*target, *event, std::move(value));
    } else {
      impl.app->emit(*event, std::move(value));
    }
    return nullptr;
  }
  return std::unexpected(not_available(call.command));
}

// Uses the call only to name the command in the refusal, so any arguments sent are ignored.
CommandResult app_command(App::Impl& impl, std::string_view name, const Invocation& call) {
  const auto& identity = impl.config.identity;
  if (name == "name") return identity.name;
  if (name == "version") return identity.version;
  if (name == "identifier") return identity.identifier;
  return std::unexpected(not_available(call.command));
}

}  // namespace

bool is_core_family(std::string_view family) { return family == "event" || family == "app"; }

void call_core_command(App::Impl& impl, std::string_view family, std::string_view name, const Invocation& call,
                       Responder responder) {
  // Any family other than `event` is treated as `app`, so `is_core_family` must hold for it
  // beforehand. The command runs on the calling thread and is answered before this returns.
  responder.answer(family == "event" ? event_command(impl, name, call) : app_command(impl, name, call));
}

}  // namespace telvo::desktop
