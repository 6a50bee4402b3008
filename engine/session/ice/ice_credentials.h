#pragma once
// Random strings and ids of the ICE layer. Ufrags and passwords are drawn
// from the caller's source; production passes `OsRandom`, because the
// password keys MESSAGE-INTEGRITY and must not be predictable.
#include <string>

#include "engine/common/random.h"
#include "engine/session/ice/stun_message.h"

namespace telvo::rtc {

// A 16-character ICE username fragment from the engine's 60-character alphabet.
std::string random_ice_ufrag(RandomSource& random);
// A 22-character ICE password from the same alphabet.
std::string random_ice_password(RandomSource& random);
// A 20-character identifier from the same alphabet.
std::string random_id20(RandomSource& random);
// A fresh 12-byte STUN transaction id.
TransactionId random_transaction_id(RandomSource& random);

}  // namespace telvo::rtc
