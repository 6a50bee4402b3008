// The building blocks: what each accepts, yields, where it commits and what
// its failure records hold; the integer conversions and their texts.
#include <gtest/gtest.h>

#include "engine/sdp/parse/blocks.h"
#include "grammar_test_support.h"

namespace telvo::sdp {
namespace {

using testing::items_text;
using testing::run;
using S = StepKind;

// The cast keeps a single byte, which is enough for the ASCII characters that these cases yield
// one at a time.
std::string shown(char32_t c) { return std::string(1, static_cast<char>(c)); }
std::string shown(std::string_view text) { return std::string(text); }
// Prints the number, not the character, so 0xAB shows as 171. It has to be declared ahead of the
// vector template below, because for a built-in type the call there finds only overloads already
// visible at that point.
std::string shown(uint8_t byte) { return std::to_string(byte); }
std::string shown(Unit) { return "()"; }
std::string shown(const std::optional<char32_t>& c) { return c ? shown(*c) : "none"; }
template <class T>
std::string shown(const std::vector<T>& list) {
  std::string out;
  for (const auto& v : list) out += (out.empty() ? "" : ",") + shown(v);
  return out;
}

// A block run over a text: on success the value and the offset after it, on
// failure the record's offset and items. The plain pass must agree on the
// outcome kind and the cursor.
struct BlockCase {
  std::string_view text;
  StepKind kind;
  size_t offset;
  std::string detail;  // the value on success, the items on failure
};

template <class N>
void check(const N& node, const std::vector<BlockCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text: " << c.text);
    // Each text is read twice, once collecting full failure records and once with the plain error
    // type. The plain run is compared only on kind, cursor, value and countdown, since the
    // record's position and items are read from the reporting run alone.
    auto reported = run<GrammarErrors>(node, c.text);
    auto plain = run<PlainError>(node, c.text);
    EXPECT_EQ(reported.outcome.kind(), c.kind);
    EXPECT_EQ(plain.outcome.kind(), c.kind);
    EXPECT_EQ(plain.end, reported.end);
    if (reported.outcome.is_ok()) {
      EXPECT_EQ(reported.end, c.offset);
      EXPECT_EQ(shown(reported.outcome.value()), c.detail);
      EXPECT_EQ(shown(plain.outcome.value()), c.detail);
    } else {
      // On failure the offset is that of the record, which can lie before the cursor: a literal
      // that has already consumed characters still reports at its start.
      EXPECT_EQ(reported.outcome.error().position().offset, c.offset);
      EXPECT_EQ(items_text(reported.outcome.error()), c.detail);
      if (reported.outcome.is_err_empty()) {
        // The countdown is compared only for a failure that consumed nothing.
        EXPECT_EQ(reported.outcome.countdown(), plain.outcome.countdown());
      }
    }
  }
}

TEST(Blocks, CharToken) {
  // A wrong character leaves the record without items, while running out of input is noted in it.
  check(token('a'), {{"ab", S::OkConsumed, 1, "a"}, {"b", S::ErrEmpty, 0, ""}, {"", S::ErrEmpty, 0, "Uend of input"}});
}

TEST(Blocks, OptionalCharTokenLeavesNoTraceWhenAbsent) {
  check(optional_token(':'), {{":x", S::OkConsumed, 1, ":"}, {"x", S::OkEmpty, 0, "none"}, {"", S::OkEmpty, 0, "none"}});
}

TEST(Blocks, LiteralCommitsAfterItsFirstCharacterAndReportsAtItsStart) {
  // "sendrecv" shares "send" with the literal, so the mismatch at "r" comes after input was
  // consumed and the failure is committed, though reported at offset 0. "recvonly" differs at its
  // first character and stays an empty failure. This is why literals with a common prefix need a
  // backtrack around them before a choice can try the next one.
  check(literal("sendonly"), {{"sendonly", S::OkConsumed, 8, "sendonly"},
                              {"sendrecv", S::ErrCommitted, 0, "U`r`"},
                              {"recvonly", S::ErrEmpty, 0, ""},
                              {"send", S::ErrCommitted, 0, "Uend of input"},
                              {"", S::ErrEmpty, 0, "Uend of input"}});
  check(literal("rtcp-mux-only"), {{"rtcp-fb:96 nack", S::ErrCommitted, 0, "U`f`"}});
  check(literal("setup"), {{"setXp", S::ErrCommitted, 0, "U`X`"}});
  // An empty literal succeeds without consuming anything.
  check(literal(""), {{"abc", S::OkEmpty, 0, ""}});
}

TEST(Blocks, DigitAndClassRuns) {
  check(digit(), {{"7x", S::OkConsumed, 1, "7"}, {"x", S::ErrEmpty, 0, ""}, {"", S::ErrEmpty, 0, "Uend of input"}});
  // Only the space and line breaks end the token here; a tab is part of it. Offsets count bytes:
  // two accented letters of two bytes each and one "t" make 5.
  check(non_space_token(), {{"a\tb c", S::OkConsumed, 3, "a\tb"},
                            {"\xc3\xa9t\xc3\xa9\r\n", S::OkConsumed, 5, "\xc3\xa9t\xc3\xa9"},
                            {" a", S::ErrEmpty, 0, ""},
                            {"\n", S::ErrEmpty, 0, ""},
                            {"", S::ErrEmpty, 0, "Uend of input"}});
  // Blanks at both ends are kept, so the value is 7 bytes long. At least one character is
  // required, which is why an empty line is refused.
  check(rest_of_line(), {{" ab\t c \r\nx", S::OkConsumed, 7, " ab\t c "},
                         {"ab", S::OkConsumed, 2, "ab"},
                         {"\r\n", S::ErrEmpty, 0, ""},
                         {"", S::ErrEmpty, 0, "Uend of input"}});
}

TEST(Blocks, LineEnd) {
  // End of input counts as a line end and succeeds without consuming. A CR not followed by LF has
  // already been taken, so that failure is committed and sits at offset 1.
  check(line_end(), {{"\r\nx", S::OkConsumed, 2, "()"},
                     {"\nx", S::OkConsumed, 1, "()"},
                     {"", S::OkEmpty, 0, "()"},
                     {"\rx", S::ErrCommitted, 1, "U`x` Elf newline"},
                     {"\r", S::ErrCommitted, 1, "Uend of input Elf newline"},
                     {"x", S::ErrEmpty, 0, ""}});
}

// Eight bytes are checked at once: the first CR or LF must be found wherever
// it falls in a word, past a later one in the same word, and in the tail.
TEST(Blocks, LineTextEndStopsAtTheFirstCrOrLf) {
  const struct {
    std::string_view text;
    size_t from;
    size_t end;
  } cases[] = {
      {"", 0, 0},           {"abc", 0, 3},         {"\r", 0, 0},
      {"abcdefg\r", 0, 7},  {"abcdefgh\r", 0, 8},   {"abcdefghijklmno\n", 0, 15},
      {"ab\ncd\ref", 0, 2}, {"ab\rcd\nef", 0, 2},   {"abcdefghijklmnop", 0, 16},
      {"\rbcdefghij\rk", 1, 10}, {"\x0d\x0a", 0, 0}, {"a\x0b\x0c\x0e\x8d\xca\x8a\x09\x0d", 0, 8},
  };
  // The result counts from the start of the text, not from the given offset: starting at 1 skips
  // the CR at 0 and finds the next one at 10. The last row surrounds the search with near misses,
  // such as 0x8D and 0x8A, which are CR and LF with the top bit set, and only the real CR at 8 may
  // match.
  for (const auto& c : cases) EXPECT_EQ(line_text_end(c.text, c.from), c.end) << ::testing::PrintToString(c.text);
}

TEST(Blocks, LineEndCollectsItsThreeDescriptions) {
  GrammarErrors errors(Position{});
  Countdown countdown = 3;
  line_end().collect_expected<GrammarErrors>(errors, countdown);
  EXPECT_EQ(items_text(errors), "Ecrlf newline Elf newline Eend of input");
  // Collecting the descriptions must leave the countdown as it was.
  EXPECT_EQ(countdown, 3);
}

TEST(Blocks, HexDigitsAndHexByte) {
  // Exactly two digits are taken, so "ABC" leaves the C unread. The message counts what is still
  // due: 1 after "a", 2 when no digit was read.
  check(HexDigits{}, {{"ABC", S::OkConsumed, 2, "AB"},
                      {"a:", S::ErrCommitted, 1, "Mexpected 1 more elements"},
                      {"a\r\n", S::ErrCommitted, 1, "Mexpected 1 more elements"},
                      {"a", S::ErrCommitted, 1, "Mexpected 1 more elements Uend of input"},
                      {":", S::ErrEmpty, 0, "Mexpected 2 more elements"}});
  // Both cases give 10 * 16 + 11 = 171.
  check(hex_byte(), {{"ab", S::OkConsumed, 2, "171"},
                     {"AB", S::OkConsumed, 2, "171"},
                     {"00", S::OkConsumed, 2, "0"},
                     {"ABC", S::OkConsumed, 2, "171"},
                     {"f:", S::ErrCommitted, 1, "Mexpected 1 more elements"}});
}

TEST(Blocks, DecimalByteTokenConvertsTheWholeTokenAndFailsAtItsStart) {
  // The token is read up to the space first and converted afterwards. A bad number has therefore
  // consumed input and is a committed failure, but it is reported at the token's start: "256"
  // fails at 0, not at its last digit.
  check(decimal_byte_token(), {{"+7 ", S::OkConsumed, 2, "7"},
                               {"007", S::OkConsumed, 3, "7"},
                               {"255", S::OkConsumed, 3, "255"},
                               {"256", S::ErrCommitted, 0, "Mnumber too large to fit in target type"},
                               {"-1", S::ErrCommitted, 0, "Minvalid digit found in string"},
                               {"7a", S::ErrCommitted, 0, "Minvalid digit found in string"},
                               {" 7", S::ErrEmpty, 0, ""}});
}

TEST(IntegerConversion, TextsAndLimits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> value;
    std::string_view error;
  };
  // Digits are judged from left to right. "999x" passes 255 at its third digit, before the x is
  // seen, while "25x6" meets the x with 25 still in range. Leading zeros never overflow, however
  // many there are. A sign alone is an invalid digit and not an empty string, and a minus is
  // refused even before 0.
  const std::vector<Case> u8_cases = {
      {"0", 0, ""},
      {"+255", 255, ""},
      {"0000000000000000000000042", 42, ""},
      {"256", {}, "number too large to fit in target type"},
      {"999x", {}, "number too large to fit in target type"},  // the first fault decides
      {"25x6", {}, "invalid digit found in string"},
      {"", {}, "cannot parse integer from empty string"},
      {"+", {}, "invalid digit found in string"},
      {"-", {}, "invalid digit found in string"},
      {"-0", {}, "invalid digit found in string"},
      {"++1", {}, "invalid digit found in string"},
      {" 1", {}, "invalid digit found in string"},
  };
  for (const auto& c : u8_cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_unsigned<uint8_t>(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(*parsed, *c.value);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(integer_error_text(parsed.error()), c.error);
    }
  }
  EXPECT_EQ(parse_unsigned<uint64_t>("18446744073709551615"), UINT64_MAX);
  // One above the largest 64-bit value, so the last digit alone causes the overflow.
  EXPECT_EQ(parse_unsigned<uint64_t>("18446744073709551616").error(), IntegerError::TooLarge);
  EXPECT_EQ(parse_unsigned<uint8_t>("fF", 16), 255);
  EXPECT_EQ(parse_unsigned<uint8_t>("g0", 16).error(), IntegerError::InvalidDigit);
  // Zero has its own error for a non-zero type, while a plus sign and leading zeros are still
  // accepted: "+01" gives 1.
  EXPECT_EQ(integer_error_text(parse_nonzero<uint32_t>("0").error()), "number would be zero for non-zero type");
  EXPECT_EQ(parse_nonzero<uint32_t>("+01"), 1u);
}

TEST(Blocks, SeparatedListNeedsAnItemAfterEachSeparator) {
  const auto fingerprint = separated_list(hex_byte(), token(':'));
  // Once a separator is consumed an item must follow, so a trailing colon is a committed failure
  // at offset 3. In "AB:c:" the second item has one digit already, which moves the failure to 4
  // and lowers the missing count to 1.
  check(fingerprint, {{"AB:cd:01 x", S::OkConsumed, 8, "171,205,1"},
                      {"AB", S::OkConsumed, 2, "171"},
                      {"AB:\r\n", S::ErrCommitted, 3, "Mexpected 2 more elements U`\r` Ehexadecimal digit"},
                      {"AB:", S::ErrCommitted, 3, "Mexpected 2 more elements Uend of input Ehexadecimal digit"},
                      {"AB:c:", S::ErrCommitted, 4, "Mexpected 1 more elements"},
                      {":", S::ErrEmpty, 0, "Mexpected 2 more elements"}});
  // This form also accepts no items at all, giving an empty list without consuming. After a
  // separator it is as strict as the other one: "96 300" fails at 3, where the second number
  // starts.
  const auto payload_types = separated_list0(decimal_byte_token(), token(' '));
  check(payload_types, {{"96 +97 098\r\n", S::OkConsumed, 10, "96,97,98"},
                        {"\r\n", S::OkEmpty, 0, ""},
                        {"96 \r\n", S::ErrCommitted, 3, "U`\r`"},
                        {"96  97", S::ErrCommitted, 3, "U` `"},
                        {"96 300", S::ErrCommitted, 3, "Mnumber too large to fit in target type"}});
}

// The one-pass read of hex bytes joined by ':' takes, yields and refuses
// exactly what the separated list does, in both passes.
TEST(Blocks, HexByteListReadsAsTheSeparatedList) {
  // The general list serves as the reference, so the texts need no expected values of their own.
  // They cover a cut after each part of an item, doubled and trailing colons, a third digit, and a
  // non-ASCII character after a separator.
  const auto list = separated_list(hex_byte(), token(':'));
  const std::string_view texts[] = {
      "AB:cd:01 x", "AB", "ABC", "AB:CDE", "AB:\r\n", "AB:", "AB:c:", "AB::CD", "AB:CD:", ":", "", "A", "Ag", "gA",
      "AB:\xc3\xa9", "6B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"};
  for (const auto text : texts) {
    SCOPED_TRACE(::testing::Message() << "text: " << text);
    const auto quick = run<GrammarErrors>(hex_byte_list(), text);
    const auto general = run<GrammarErrors>(list, text);
    EXPECT_EQ(quick.outcome.kind(), general.outcome.kind());
    EXPECT_EQ(quick.end, general.end);
    // A failed kind check above does not stop the test, so both outcomes are tested before either
    // value is read.
    if (quick.outcome.is_ok() && general.outcome.is_ok()) {
      EXPECT_EQ(shown(quick.outcome.value()), shown(general.outcome.value()));
    } else if (quick.outcome.is_err() && general.outcome.is_err()) {
      // Position and items must match as well, so a failure report reads the same whichever of the
      // two readers produced it.
      EXPECT_EQ(quick.outcome.error().position(), general.outcome.error().position());
      EXPECT_EQ(items_text(quick.outcome.error()), items_text(general.outcome.error()));
    }
    const auto plain = run<PlainError>(hex_byte_list(), text);
    EXPECT_EQ(plain.outcome.kind(), general.outcome.kind());
    EXPECT_EQ(plain.end, general.end);
  }
}

}  // namespace
}  // namespace telvo::sdp
