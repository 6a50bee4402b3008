#pragma once
// The crypto library reports failures through a per-thread error queue; the
// providers turn its newest entry into the reason text of their own errors.
#include <string>

namespace telvo::dtls {

// Drains this thread's OpenSSL error queue and returns the text of its last
// entry, or "unknown error" when the queue was empty.
std::string take_openssl_error();

// Empties this thread's OpenSSL error queue before a call whose failure is
// read from it, so that an entry left by any other OpenSSL user is not taken
// for ours. Clearing walks every slot of the queue even when it is empty,
// which on a per-record path costs a tenth of the work, so an empty queue is
// only looked at.
void drop_stale_openssl_errors();

}  // namespace telvo::dtls
