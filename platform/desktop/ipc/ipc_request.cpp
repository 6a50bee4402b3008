/*
 * Builds and sends the answers to WebKit scheme requests, and reads their headers and bodies. An
 * immediate answer goes from answer_status or answer_file straight to finish_now on the calling
 * thread. A held one goes through PendingFetch, whose answer methods build a list of body parts
 * for finish, which queues finish_now for the GUI thread. PendingFetch's one piece of state is the
 * request pointer: it carries a reference until the first answer takes it, and null then marks the
 * request as answered.
 */
#include "platform/desktop/ipc/ipc_request.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/desktop/gui_thread.h"

namespace telvo::desktop {

namespace {

// A body made of `parts` in order, each handed to the stream as it is.
GInputStream* stream_of(std::vector<std::vector<uint8_t>>&& parts) {
  GInputStream* stream = g_memory_input_stream_new();
  for (auto& part : parts) {
    if (part.empty()) continue;
    // The vector moves to the heap so that GLib can use its bytes without copying them. The free
    // function deletes it when the last reference to the GBytes goes.
    auto* owned = new std::vector<uint8_t>(std::move(part));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); },
                                               owned);
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), bytes);
    g_bytes_unref(bytes);
  }
  return stream;
}

std::vector<std::vector<uint8_t>> one_part(std::vector<uint8_t>&& body) {
  std::vector<std::vector<uint8_t>> parts;
  parts.push_back(std::move(body));
  return parts;
}

void finish_now(WebKitURISchemeRequest* request, int status, const char* result,
                std::vector<std::vector<uint8_t>> body, const char* content_type, const std::string& lengths = {}) {
  gint64 length = 0;
  // The total has to be taken before the body is moved into the stream. Parts of 3, 0 and 5 bytes
  // give 8, which still fits the stream, as stream_of leaves out just the empty part.
  for (const auto& part : body) length += static_cast<gint64>(part.size());
  GInputStream* stream = stream_of(std::move(body));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // WebKit takes the type from the header set when one is given.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  // A null `result` marks a file or bare status answer, which gets none of the bridge's headers.
  if (result) {
    soup_message_headers_append(headers, kResultHeader, result);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    soup_message_headers_append(headers, kLengthsHeader, lengths.c_str());
  }
  // The response takes ownership of the header set, so it is not freed here, unlike the response
  // and stream references.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

PendingFetch::PendingFetch(WebKitURISchemeRequest* request)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}

PendingFetch::~PendingFetch() {
  // finish sets request_ to null, so this runs just for a request without an answer. The queued
  // reply holds its own pointer and does not need this object any more.
  if (request_) answer_error("request dropped");
}

// `content_type` is captured as a bare pointer and read later on the GUI thread, so it must
// outlive the call; the callers here pass string literals.
void PendingFetch::finish(int status, bool ok, std::vector<std::vector<uint8_t>> body, const char* content_type,
                          std::string lengths) {
  // Taking the pointer out first turns a second answer into a no-op. The constructor's reference
  // passes to the queued function, which drops it after finishing.
  WebKitURISchemeRequest* request = std::exchange(request_, nullptr);
  if (!request) return;
  run_on_gui([request, status, ok, body = std::move(body), content_type, lengths = std::move(lengths)]() mutable {
    finish_now(request, status, ok ? "ok" : "error", std::move(body), content_type, lengths);
    g_object_unref(request);
  });
}

void PendingFetch::answer_batch(std::vector<std::vector<uint8_t>> messages, std::string lengths) {
  finish(200, true, std::move(messages), "application/octet-stream", std::move(lengths));
}

void PendingFetch::answer_result(bool ok, const nlohmann::json& value) {
  auto text = json_text(value);
  // A failed command still gets status 200; the page tells it from a success by the result header
  // alone.
  finish(200, ok, one_part(std::vector<uint8_t>(text.begin(), text.end())), "application/json");
}

void PendingFetch::answer_error(std::string text, int status) {
  auto body = json_text(nlohmann::json(std::move(text)));
  finish(status, false, one_part(std::vector<uint8_t>(body.begin(), body.end())), "application/json");
}

void answer_status(WebKitURISchemeRequest* request, int status) {
  finish_now(request, status, nullptr, {}, "text/plain");
}

void answer_file(WebKitURISchemeRequest* request, std::vector<uint8_t> bytes, std::string_view content_type) {
  // The view need not end in a null byte, so a string is made for the C call. A local is enough
  // because finish_now completes before this returns.
  std::string type(content_type);
  finish_now(request, 200, nullptr, one_part(std::move(bytes)), type.c_str());
}

std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<uint8_t> read_request_body(WebKitURISchemeRequest* request) {
  std::vector<uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (!stream) return body;
  // The body may arrive in several pieces: read until the end.
  uint8_t chunk[65536];
  for (;;) {
    gssize got = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (got <= 0) break;
    body.insert(body.end(), chunk, chunk + got);
  }
  // WebKit's getter hands over a reference to the stream, so it is dropped here.
  g_object_unref(stream);
  return body;
}

std::string json_text(const nlohmann::json& value) {
  // The -1 gives compact text and `false` leaves non-ASCII characters as UTF-8. With the default
  // error handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace telvo::desktop
