// The shared line shapes alone and inside an attribute choice.
#include <gtest/gtest.h>

#include "attribute_lines_fixture.h"
#include "grammar_test_support.h"

namespace telvo::sdp {
namespace {

using testing::items_text;
using testing::kAttributeLine;
using testing::run;

// A width counts sequence elements, not bytes or listed alternatives: a line end is 1 although
// collection names three ways to end a line. A flag line is the letter, the equals sign, the
// keyword and the line end, hence 4; a name-value line adds the colon and the value, hence 6.
TEST(LineShapes, WidthsAreCompileTimeConstants) {
  static_assert(NameValueLine::width == 6);
  static_assert(FlagLine::width == 4);
  static_assert(TextLine::width == 4);
  static_assert(LineEnd::width == 1 && HexByte::width == 1 && DecimalByteToken::width == 1);
  static_assert(GrammarNode<decltype(kAttributeLine)>);
}

// The value must hold at least one character and is kept verbatim, spaces and tabs included; the
// keyword is case-sensitive, and a carriage return alone does not end the line. The prefix takes
// 12 bytes, so abc with its CRLF ends at 17 and the x behind it stays unread.
TEST(LineShapes, NameValueLine) {
  const auto ufrag = name_value_line("ice-ufrag");
  struct Case {
    std::string_view text;
    bool ok;
    std::string_view value;
    size_t end;
  };
  const std::vector<Case> cases = {
      {"a=ice-ufrag:abc\r\nx", true, "abc", 17},
      {"a=ice-ufrag: ab\n", true, " ab", 16},
      {"a=ice-ufrag:a\tb ", true, "a\tb ", 16},
      {"a=ice-ufrag:", false, {}, 0},
      {"a=ice-ufrag:\r\n", false, {}, 0},
      {"a=ice-ufrag:x\ry", false, {}, 0},
      {"a=ICE-UFRAG:x", false, {}, 0},
      {"a=ice-pwd:x", false, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = run<GrammarErrors>(ufrag, c.text);
    // The assertion stops the test on a mismatch, so value() below is not reached on a failed
    // outcome.
    ASSERT_EQ(r.outcome.is_ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(r.outcome.value(), c.value);
      EXPECT_EQ(r.end, c.end);
    } else {
      // Never committed: the line comes back empty with the cursor at its start.
      EXPECT_TRUE(r.outcome.is_err_empty());
      EXPECT_EQ(r.end, 0u);
    }
  }
}

// A failure on the first character leaves countdown 0, a later one leaves 1. The position is
// normally that of the offending character, but a keyword reports its own start: for ice-pwd the
// differing p sits at offset 6 while the record says 2. A missing value adds no expected item,
// because the value text has no name to list.
TEST(LineShapes, RecordsOfFailedShapes) {
  struct Case {
    std::string_view text;
    size_t position;
    Countdown countdown;
    std::string items;
  };
  const auto ufrag = name_value_line("ice-ufrag");
  const std::vector<Case> name_value = {
      // At the line start: the report at start, and the label on collection.
      {"m=audio 9", 0, 0, "U`m` E`a`"},
      {"", 0, 0, "Uend of input E`a`"},
      // Later: empty with countdown 1, the record of the failing step.
      {"a=ice-pwd:x", 2, 1, "U`p`"},
      {"a=ice-ufrag\r\n", 11, 1, "U`\r` E`:`"},
      {"a=ice-ufrag:\r\n", 12, 1, "U`\r`"},
      {"a=ice-ufrag:x\ry", 14, 1, "U`y` Elf newline"},
  };
  for (const auto& c : name_value) {
    SCOPED_TRACE(c.text);
    auto r = run<GrammarErrors>(ufrag, c.text);
    ASSERT_TRUE(r.outcome.is_err_empty());
    EXPECT_EQ(r.outcome.error().position().offset, c.position);
    EXPECT_EQ(r.outcome.countdown(), c.countdown);
    EXPECT_EQ(items_text(r.outcome.error()), c.items);
  }
  GrammarErrors collected(Position{});
  // 9 exceeds the width of each line collected here, so the walk reaches the line end. The walk
  // spends the variable it is given, which is why it is set again before each further call.
  Countdown all = 9;
  ufrag.collect_expected<GrammarErrors>(collected, all);
  EXPECT_EQ(items_text(collected),
            "E`a` E`=` Eice-ufrag E`:` Ecrlf newline Elf newline Eend of input Msdp line");
  GrammarErrors flag(Position{});
  all = 9;
  flag_line("rtcp-mux").collect_expected<GrammarErrors>(flag, all);
  EXPECT_EQ(items_text(flag), "E`a` E`=` Ertcp-mux Ecrlf newline Elf newline Eend of input Msdp line");
  GrammarErrors other(Position{});
  all = 9;
  other_attribute_line().collect_expected<GrammarErrors>(other, all);
  EXPECT_EQ(items_text(other), "E`a` E`=` Ecrlf newline Elf newline Eend of input Msdp line");
}

// A specific form wins only if it matches through the line end; otherwise it backtracks and the
// catch-all keeps the text after "a=" unchanged. So rtcp-mux gives up at the hyphen of
// rtcp-mux-only, a trailing space sends a flag to the catch-all, and so do half a hex pair and
// 256, which does not fit a byte.
TEST(AttributeChoice, EachLineGoesToTheFormThatTakesItWhole) {
  struct Case {
    std::string_view line;
    std::string_view kind;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {"a=rtcp-mux\r\n", "rtcp-mux", ""},
      {"a=rtcp-mux-only\r\n", "rtcp-mux-only", ""},
      {"a=rtcp:9 IN IP4 0.0.0.0\r\n", "rtcp", "9 IN IP4 0.0.0.0"},
      {"a=rtcp-fb:96 nack\r\n", "rtcp-fb", "96 nack"},
      {"a=rtcp-mux \r\n", "other", "rtcp-mux "},
      {"a=RTCP-MUX\r\n", "other", "RTCP-MUX"},
      {"a=ice-ufrag:\r\n", "other", "ice-ufrag:"},
      {"a=ice-ufrag: ab\r\n", "ice-ufrag", " ab"},
      {"a=mid:0\n", "mid", "0"},
      {"a=msid:x y", "other", "msid:x y"},
      {"a=sendrecv", "sendrecv", ""},
      {"a=fingerprint:sha-256 AB:cd\r\n", "fingerprint", "sha-256"},
      {"a=fingerprint:sha-256 AB:c\r\n", "other", "fingerprint:sha-256 AB:c"},
      {"a=pts:96 97\r\n", "pts", ""},
      {"a=pts:96 256\r\n", "other", "pts:96 256"},
      {"a=pts:96 \r\n", "other", "pts:96 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = run<GrammarErrors>(kAttributeLine, c.line);
    ASSERT_EQ(r.outcome.kind(), StepKind::OkConsumed);
    EXPECT_EQ(r.outcome.value().kind, c.kind);
    EXPECT_EQ(r.outcome.value().text, c.text);
    // The line end belongs to the match, so the cursor must stand behind it, not in front of it.
    EXPECT_EQ(r.end, c.line.size());
  }
  // Hex digits of either case are accepted, and each pair becomes one byte: 7A is 7 * 16 + 10 =
  // 122. End of input serves as the line end here.
  auto fingerprint = run<GrammarErrors>(kAttributeLine, "a=fingerprint:sha-1 00:ff:7A");
  EXPECT_EQ(fingerprint.outcome.value().bytes, (std::vector<uint8_t>{0, 255, 122}));
}

// Even the catch-all needs a leading "a=", some text and a proper line end, so the cases break one
// of these. Records from different forms merge by furthest offset: in a=mid:0\rx the forms that
// stopped at the keyword drop out, and those that reached offset 8 join with their equal items
// kept once.
TEST(AttributeChoice, FailsOnlyWhenNoFormTakesTheLine) {
  struct Case {
    std::string_view text;
    size_t position;
    std::string items;
  };
  const std::vector<Case> cases = {
      {"m=audio 9 RTP/AVP 0\r\n", 0, "U`m` E`a` Msdp line"},
      // Every form stopped after "a=": each names its keyword, and each
      // backtrack its report at start.
      {"a=\r\n", 2,
       "U`\r` Eice-ufrag U`a` E`a` Msdp line Eice-pwd Efingerprint Emid Esendrecv Ertcp Ertcp-mux Ertcp-mux-only "
       "Ertcp-fb Epts:"},
      // The forms that reached the malformed line end explain the failure.
      {"a=mid:0\rx", 8, "U`x` Elf newline U`a` E`a` Msdp line"},
      {"a=sendrecv\r", 11, "Uend of input Elf newline U`a` E`a` Msdp line"},
      {"", 0, "Uend of input E`a` Msdp line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = run<GrammarErrors>(kAttributeLine, c.text);
    ASSERT_TRUE(r.outcome.is_err_empty());
    EXPECT_EQ(r.end, 0u);
    EXPECT_EQ(r.outcome.error().position().offset, c.position);
    EXPECT_EQ(items_text(r.outcome.error()), c.items);
    // The error type may change what is recorded but not how the choice ends, so the item-free run
    // must fail empty too.
    EXPECT_TRUE(run<PlainError>(kAttributeLine, c.text).outcome.is_err_empty());
  }
}

// The direct read of a text line takes what its line form takes, yields the
// same text and ends in the same place; everything else the form decides.
TEST(LineShapes, QuickTextLinesReadAsTheLineForms) {
  const auto ufrag = name_value_line("ice-ufrag");
  const auto session_name = text_line('s');
  const auto other = other_attribute_line();
  // This letter takes two bytes in UTF-8, so a direct read that assumed a one-byte line letter
  // would disagree with the form on the text that starts with it.
  const auto wide = text_line(U'\u00e9');
  const std::string_view texts[] = {
      "a=ice-ufrag:abc\r\nx", "a=ice-ufrag:abc", "a=ice-ufrag:a\xc3\xa9\n", "a=ice-ufrag:", "a=ice-ufrag:\r\n",
      "a=ice-ufrag:x\ry",     "a=ice-ufrag:x\r", "a=ice-ufragx:y",         "a=ice-ufra",   "s=-\r\n",
      "s=",                    "s= \n",          "s=x\r\r\n",              "a=x",          "a=\r\n",
      "\xc3\xa9=x\r\n",       "",               "a",                       "b=x"};
  // Here inner is the line form that the direct read stands in for. Outcome kind, end offset and
  // value are compared; the error records are not.
  const auto agree = [](const auto& node, std::string_view text) {
    SCOPED_TRACE(::testing::Message() << "text: " << text);
    const auto quick = run<GrammarErrors>(node, text);
    const auto form = run<GrammarErrors>(node.inner, text);
    EXPECT_EQ(quick.outcome.kind(), form.outcome.kind());
    EXPECT_EQ(quick.end, form.end);
    // The kind check above does not stop the test, so both outcomes are tested before value() is
    // used.
    if (quick.outcome.is_ok() && form.outcome.is_ok()) {
      EXPECT_EQ(quick.outcome.value(), form.outcome.value());
    }
  };
  // Each text goes to all four nodes, so refusals are compared as well as matches:
  // "a=ice-ufrag:\r\n" is refused by the ice-ufrag line but taken by the catch-all.
  for (const auto text : texts) {
    agree(ufrag, text);
    agree(session_name, text);
    agree(other, text);
    agree(wide, text);
  }
}

}  // namespace
}  // namespace telvo::sdp
