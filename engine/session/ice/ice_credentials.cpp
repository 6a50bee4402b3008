/*
 * Draws the ICE layer's texts and transaction ids from the caller's random source, so they are
 * exactly as unpredictable as that source.
 */
#include "engine/session/ice/ice_credentials.h"

namespace telvo::rtc {

std::string random_ice_ufrag(RandomSource& random) { return random_id_text(random, 16); }
std::string random_ice_password(RandomSource& random) { return random_id_text(random, 22); }
std::string random_id20(RandomSource& random) { return random_id_text(random, 20); }

TransactionId random_transaction_id(RandomSource& random) {
  TransactionId id;
  random.fill(id);
  return id;
}

}  // namespace telvo::rtc
