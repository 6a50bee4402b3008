// The asset scheme: GET serves the embedded assets, POST under the IPC prefix
// carries the bridge's requests. Registered as secure and CORS-enabled so that
// modules, workers, WebAssembly and the microphone work on it.
#include <charconv>

#include <webkit2/webkit2.h>

#include "platform/desktop/app_impl.h"
#include "platform/desktop/content_type.h"
#include "platform/desktop/ipc/bridge_script.h"
#include "platform/desktop/ipc/ipc_request.h"

namespace telvo::desktop {

namespace {

// Nesting limit of JSON arguments; the web client's arguments are flat.
constexpr int kMaxJsonDepth = 64;

std::optional<std::string> unescape(std::string_view text) {
  std::string copy(text);
  // GLib returns null for a malformed escape or an escaped null byte: "a%20b" becomes "a b", while
  // "%zz" gives nothing.
  char* plain = g_uri_unescape_string(copy.c_str(), nullptr);
  if (!plain) return std::nullopt;
  std::string result(plain);
  g_free(plain);
  return result;
}

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri) return false;
  std::string_view page(uri);
  // The slash after the origin is required, as a longer host name may begin with the same text.
  // The size test comes first so that the index stays in range.
  return page.starts_with(kOwnOrigin) && page.size() > kOwnOrigin.size() && page[kOwnOrigin.size()] == '/';
}

void serve_asset(App::Impl& impl, WebKitURISchemeRequest* request) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  auto path = unescape(raw_path ? raw_path : "");
  std::optional<std::vector<uint8_t>> bytes;
  // A path that cannot be unescaped, one without a leading slash, an unset asset source and an
  // unknown asset all leave `bytes` empty and end in 404.
  if (path && path->starts_with('/') && impl.config.assets) bytes = impl.config.assets(*path);
  if (!bytes) {
    answer_status(request, 404);
    return;
  }
  answer_file(request, std::move(*bytes), content_type_for(*path));
}

void fetch_channel(WindowRecord& record, WebKitURISchemeRequest* request) {
  auto fetch = std::make_unique<PendingFetch>(request);
  auto header = request_header(request, kChannelHeader);
  uint32_t id = 0;
  auto parsed = header ? std::from_chars(header->data(), header->data() + header->size(), id)
                       : std::from_chars_result{nullptr, std::errc::invalid_argument};
  // The number must fill the whole header: "12" is channel 12, "12a" stops early and is refused,
  // and "4294967296" does not fit 32 bits.
  if (!header || parsed.ec != std::errc{} || parsed.ptr != header->data() + header->size()) {
    fetch->answer_error("malformed channel fetch");
    return;
  }
  record.page->channel(id)->attach_fetch(std::move(fetch));
}

// The checks run in a fixed order: known page and readable command, then the gate, then the key.
// The body is read after all of them have passed, so a refused request costs no body read.
void serve_ipc(App::Impl& impl, WebKitURISchemeRequest* request, std::string_view encoded_command) {
  // The temporary PendingFetch answers within this one expression; its destructor then finds the
  // request taken and adds nothing.
  auto refuse = [request](std::string text, int status) { PendingFetch(request).answer_error(std::move(text), status); };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  WindowRecord* record = view ? impl.window_of(view) : nullptr;
  auto command = unescape(encoded_command);
  if (!record || !command) {
    refuse("request from an unknown page", 403);
    return;
  }
  const char* uri = webkit_web_view_get_uri(view);
  auto origin = request_header(request, "Origin");
  // A request without an Origin header is judged by the page's address alone; one that has the
  // header must also match kOwnOrigin exactly.
  Caller caller{record->label, uri ? uri : "", is_own_page(view) && (!origin || *origin == kOwnOrigin)};
  // The gate sees the unescaped command, the same text that is dispatched below, so an escaped
  // spelling cannot be judged differently from what runs.
  if (auto allowed = impl.gate.check(*command, caller); !allowed) {
    refuse(allowed.error(), 403);
    return;
  }
  auto key = request_header(request, kKeyHeader);
  if (!key || !impl.key.matches(*key)) {
    refuse("invalid invoke key", 403);
    return;
  }
  // A channel fetch carries its id in a header, so it branches off before the body is read.
  if (*command == kChannelFetchCommand) {
    fetch_channel(*record, request);
    return;
  }

  auto body = read_request_body(request);
  auto type = request_header(request, "Content-Type");
  Invocation call;
  call.command = *command;
  call.context = InvokeContext{record->label, std::string(caller.page_url), record->page};
  call.app = impl.app;
  // A prefix test lets parameters follow the type. Any other type, or none, is read as JSON, so an
  // empty body is refused there with 400.
  if (type && type->starts_with("application/octet-stream")) {
    call.body = std::move(body);
  } else {
    // Deeply nested values would make every later writer recurse deeply:
    // refuse them like text that is not JSON.
    bool too_deep = false;
    // Rejecting an inner value just drops it and can leave a valid outer document, so the flag is
    // needed to refuse the whole. A number inside 64 arrays has depth 64 and passes; inside 65 it
    // is refused. The final `false` yields a discarded value on bad syntax instead of an
    // exception.
    auto json = nlohmann::json::parse(
        body.begin(), body.end(),
        [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
          if (depth > kMaxJsonDepth) too_deep = true;
          return !too_deep;
        },
        false);
    if (json.is_discarded() || too_deep) {
      refuse(format("invalid args for command `{}`: the body is not JSON", *command), 400);
      return;
    }
    call.body = std::move(json);
  }
  // Shared ownership keeps the callback copyable. If the last copy goes without an answer,
  // PendingFetch's destructor sends the error reply.
  auto fetch = std::make_shared<PendingFetch>(request);
  Responder responder([fetch](CommandResult result) {
    if (result) {
      fetch->answer_result(true, *result);
    } else {
      fetch->answer_result(false, nlohmann::json(std::move(result.error())));
    }
  });
  impl.dispatch(std::move(call), std::move(responder));
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<App::Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string_view verb = method ? method : "GET";
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  // The IPC prefix is tested before the assets, so an asset stored under it cannot be reached by
  // GET.
  if (path.starts_with(kIpcPathPrefix)) {
    if (verb != "POST") {
      answer_status(request, 405);
      return;
    }
    // The rest of the path is still percent-encoded; serve_ipc unescapes it.
    serve_ipc(impl, request, path.substr(kIpcPathPrefix.size()));
    return;
  }
  if (verb != "GET" && verb != "HEAD") {
    answer_status(request, 405);
    return;
  }
  serve_asset(impl, request);
}

}  // namespace

void register_asset_scheme(App::Impl& impl) {
  impl.web_context = webkit_web_context_new();
  std::string scheme(kAssetScheme);
  // The handler gets a bare pointer to `impl` with no destroy function, so `impl` must outlive the
  // requests of this context.
  webkit_web_context_register_uri_scheme(impl.web_context, scheme.c_str(), on_scheme_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  std::string allow = std::string(kOwnOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  // impl.bridge_script must be filled in before this call. The script goes into top frames of the
  // own origin alone, before the page's own scripts run, so they find the bridge in place.
  impl.user_script = webkit_user_script_new(impl.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
}

}  // namespace telvo::desktop
