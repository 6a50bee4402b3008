#pragma once
// Requests of the asset scheme as the framework reads and answers them: an
// answer may be given later and from any thread (it is finished on the GUI
// thread), which is how async commands and channel fetches reply.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace telvo::desktop {

// The response header that tells the bridge script whether the body is a
// result ("ok") or an error text ("error").
inline constexpr const char* kResultHeader = "Telvo-Result";
// The response header with the lengths of the messages in a channel batch.
inline constexpr const char* kLengthsHeader = "Telvo-Lengths";

// A scheme request held until it is answered. Answering more than once does
// nothing; one dropped unanswered is answered with an error.
class PendingFetch {
 public:
  // Takes its own reference on `request`.
  explicit PendingFetch(WebKitURISchemeRequest* request);
  ~PendingFetch();
  PendingFetch(const PendingFetch&) = delete;
  PendingFetch& operator=(const PendingFetch&) = delete;

  // A successful answer with a channel batch: the messages, streamed back
  // to back, and the "Telvo-Lengths" header.
  void answer_batch(std::vector<std::vector<uint8_t>> messages, std::string lengths);
  // A successful answer with a JSON value, or an error text, for a command.
  void answer_result(bool ok, const nlohmann::json& value);
  // An error text with a given HTTP status (refusals use 403).
  void answer_error(std::string text, int status = 200);

 private:
  void finish(int status, bool ok, std::vector<std::vector<uint8_t>> body, const char* content_type,
              std::string lengths = {});
  WebKitURISchemeRequest* request_;
};

// Answers `request` at once with `status`, no body (a missing file, a wrong
// method).
void answer_status(WebKitURISchemeRequest* request, int status);

// Answers `request` at once with a file's bytes and content type.
void answer_file(WebKitURISchemeRequest* request, std::vector<uint8_t> bytes, std::string_view content_type);

// A request header's value, or nothing.
std::optional<std::string> request_header(WebKitURISchemeRequest* request, const char* name);

// The whole request body (empty for a request without one).
std::vector<uint8_t> read_request_body(WebKitURISchemeRequest* request);

// JSON text safe for any input: invalid UTF-8 in strings is replaced rather
// than stopping the writer.
std::string json_text(const nlohmann::json& value);

}  // namespace telvo::desktop
