/*
 * Both functions leave this thread's OpenSSL error queue empty; the first keeps the newest code
 * and renders it as text.
 */
#include "platform/dtls/openssl_error.h"

#include <openssl/err.h>

namespace telvo::dtls {

std::string take_openssl_error() {
  unsigned long last = 0;
  while (unsigned long code = ERR_get_error()) last = code;
  if (last == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(last, text, sizeof text);
  return text;
}

void drop_stale_openssl_errors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

}  // namespace telvo::dtls
