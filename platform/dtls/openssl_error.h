#pragma once
// The crypto library reports failures through a per-thread error queue; the
// providers turn its newest entry into the reason text of their own errors.
#include <string>

namespace telvo::dtls {

// Drains this thread's OpenSSL error queue and returns the text of its last
// entry, or "unknown error" when the queue was empty.
std::string take_openssl_error();

}  // namespace telvo::dtls
