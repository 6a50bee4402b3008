/*
 * Checks that an error cause is encoded as a code, a length that includes its own 4-byte header,
 * and raw bytes, and that its texts follow from the code.
 */
#include <gtest/gtest.h>

#include "engine/sctp/packet/error_cause.h"
#include "tests/engine/sctp/test_bytes.h"

namespace telvo::sctp {
namespace {

using testing::hex;
using testing::shared_hex;

TEST(ErrorCause, WireForm) {
  EXPECT_EQ((ErrorCause{ErrorCauseCode{4}, {}}).marshal(), hex("00 04 00 04"));
  EXPECT_EQ((ErrorCause{ErrorCauseCode{13}, shared_hex("41 42")}).marshal(), hex("00 0D 00 06 41 42"));
  // The declared length 4 ends the cause, so the two bytes behind it are left out of raw.
  const auto user_abort = ErrorCause::unmarshal(shared_hex("00 0C 00 04 FF FF"));
  ASSERT_TRUE(user_abort.has_value());
  EXPECT_EQ(user_abort->code.value, 12);
  EXPECT_TRUE(user_abort->raw.empty());
  // In turn: a length below the header size, a length of 8 with only 6 bytes present, and an
  // incomplete header.
  for (const char* bad : {"00 0C 00 03", "00 0C 00 08 00 00", "00 0C 00"}) {
    SCOPED_TRACE(bad);
    const auto r = ErrorCause::unmarshal(shared_hex(bad));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), SctpError(SctpError::ErrErrorCauseTooSmall));
  }
}

TEST(ErrorCause, Texts) {
  EXPECT_EQ(ErrorCauseCode{5}.to_string(), "Unresolvable IP");
  EXPECT_EQ(ErrorCauseCode{11}.to_string(), "Restart Of An Association With New Addresses");
  EXPECT_EQ(ErrorCauseCode{99}.to_string(), "Unknown CauseCode: 99");
  // 0 and 14 lie just outside the named codes.
  EXPECT_EQ(ErrorCauseCode{0}.to_string(), "Unknown CauseCode: 0");
  EXPECT_EQ(ErrorCauseCode{14}.to_string(), "Unknown CauseCode: 14");
  const ErrorCause cause{ErrorCauseCode{13}, shared_hex("41")};
  EXPECT_EQ(cause.to_string(), "Protocol Violation");
  EXPECT_EQ(cause.debug_string(), "ErrorCause { code: ErrorCauseCode(13), raw: b\"A\" }");
}

}  // namespace
}  // namespace telvo::sctp
