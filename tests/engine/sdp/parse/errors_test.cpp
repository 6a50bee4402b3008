// The error record, the plain failure kinds and the parse report text.
#include <gtest/gtest.h>

#include "engine/sdp/parse/errors.h"
#include "engine/sdp/parse/report.h"
#include "grammar_test_support.h"

namespace telvo::sdp {
namespace {

using testing::items_text;
using K = ErrorItemKind;

// Two items are equal when kind and content match and both are characters or both are texts; fixed
// or owned storage does not count. Six adds therefore leave four items: the second character a and
// the owned copy of the label are dropped. Adding leaves the position alone.
TEST(GrammarErrors, AddDropsEqualItemsAndTreatsFixedAndOwnedTextAlike) {
  GrammarErrors errors(Position{3});
  errors.add(ErrorItem::character(K::Expected, 'a'));
  errors.add(ErrorItem::character(K::Expected, 'a'));
  errors.add(ErrorItem::fixed_text(K::Expected, "a"));  // a text "a" is not the character a
  errors.add(ErrorItem::fixed_text(K::Expected, "sdp line"));
  errors.add(ErrorItem::owned_text(K::Expected, "sdp line"));
  errors.add(ErrorItem::fixed_text(K::Message, "sdp line"));  // another kind
  EXPECT_EQ(items_text(errors), "E`a` Ea Esdp line Msdp line");
  EXPECT_EQ(errors.position(), Position{3});
}

// Offsets are compared first: the record at the larger one comes back whole and the other is
// discarded, whichever argument it was.
TEST(GrammarErrors, MergeKeepsTheFurthestRecordOrJoinsInOrder) {
  auto record = [](size_t at, char32_t c) {
    GrammarErrors errors(Position{at});
    errors.unexpected_char(c);
    errors.expected_char('z');
    return errors;
  };
  EXPECT_EQ(items_text(GrammarErrors::merge(record(5, 'x'), record(2, 'y'))), "U`x` E`z`");
  EXPECT_EQ(items_text(GrammarErrors::merge(record(2, 'y'), record(5, 'x'))), "U`x` E`z`");
  EXPECT_EQ(GrammarErrors::merge(record(2, 'y'), record(5, 'x')).position(), Position{5});
  // At equal offsets the second record's items are added behind the first's, so the shared E`z`
  // appears once and U`y` lands after it.
  EXPECT_EQ(items_text(GrammarErrors::merge(record(4, 'x'), record(4, 'y'))), "U`x` E`z` U`y`");
}

TEST(GrammarErrors, ReplaceExpectedOnlyTouchesExpectedItemsFromTheStart) {
  GrammarErrors errors(Position{0});
  errors.expected_char('\n');  // before the node: stays
  // The item count taken before the node adds anything is the index where replacing may begin;
  // here it is 1, which protects the newline item.
  const size_t start = errors.item_count();
  errors.unexpected_char('x');
  errors.expected_text("lf newline");
  errors.message("sdp line");
  errors.expected_char('\r');
  // From index 1 on, the lf newline text and the carriage return are removed and the new text is
  // appended, so the unexpected item and the message keep their order and end up ahead of it.
  errors.replace_expected(start, "crlf newline");
  EXPECT_EQ(items_text(errors), "E`\n` U`x` Msdp line Ecrlf newline");
}

// PlainError stores no items, just a kind, so each call either overwrites that kind or leaves it
// as it was.
TEST(PlainError, KindFollowsTheItemRules) {
  PlainError end = PlainError::end_of_input_at(Position{});
  end.unexpected_char('x');
  end.expected_char('a');
  end.message("sdp line");
  EXPECT_EQ(end.kind(), PlainErrorKind::EndOfInput);  // character and label items leave it
  end.expected_text("setup");
  EXPECT_EQ(end.kind(), PlainErrorKind::Mismatch);  // a keyword's collection does not

  PlainError split = PlainError::mismatch_at(Position{});
  // This message text does change the kind, unlike the label above, which left EndOfInput in
  // place.
  split.message(kSplitCharacterText);
  EXPECT_EQ(split.kind(), PlainErrorKind::SplitCharacter);
  split.replace_expected(0, "crlf newline");
  EXPECT_EQ(split.kind(), PlainErrorKind::Mismatch);

  // Merging yields the second argument's kind; both orders are checked to show that neither kind
  // outranks the other.
  EXPECT_EQ(PlainError::merge(PlainError::mismatch_at({}), PlainError::end_of_input_at({})).kind(),
            PlainErrorKind::EndOfInput);
  EXPECT_EQ(PlainError::merge(PlainError::end_of_input_at({}), PlainError::mismatch_at({})).kind(),
            PlainErrorKind::Mismatch);
  // One byte has no room for an offset, so merge cannot pick the furthest failure as GrammarErrors
  // does.
  static_assert(sizeof(PlainError) == 1);
}

TEST(ParseReport, PositionIsTheByteOffsetInLowercaseHex) {
  EXPECT_EQ(format_report_position(Position{0}), "offset(0x0)");
  EXPECT_EQ(format_report_position(Position{0x2af}), "offset(0x2af)");
  // 26 is 0x1a. A record without items still gives the header line and its newline.
  EXPECT_EQ(format_parse_report(GrammarErrors(Position{26})), "Parse error at offset(0x1a)\n");
}

// Each unexpected item and each message gets its own line. Expected items share one, with commas
// between them and "or" before the last.
TEST(ParseReport, GroupsUnexpectedExpectedAndMessagesInRecordOrder) {
  struct Case {
    std::vector<ErrorItem> items;
    std::string lines;
  };
  const std::vector<Case> cases = {
      {{ErrorItem::character(K::Expected, 'v')}, "Expected `v`\n"},
      {{ErrorItem::fixed_text(K::Expected, "digit"), ErrorItem::character(K::Expected, 'o')},
       "Expected digit or `o`\n"},
      {{ErrorItem::fixed_text(K::Expected, "digit"), ErrorItem::character(K::Expected, ' '),
        ErrorItem::character(K::Expected, 'o')},
       "Expected digit, ` ` or `o`\n"},
      // Messages last, unexpected first, whatever order the record holds.
      {{ErrorItem::fixed_text(K::Message, "sdp line"), ErrorItem::character(K::Expected, '0'),
        ErrorItem::character(K::Unexpected, '1'), ErrorItem::owned_text(K::Message, "too large"),
        ErrorItem::fixed_text(K::Unexpected, "end of input")},
       "Unexpected `1`\nUnexpected end of input\nExpected `0`\nsdp line\ntoo large\n"},
      // The character itself, a carriage return or a non-ASCII one included.
      {{ErrorItem::character(K::Unexpected, '\r'), ErrorItem::character(K::Unexpected, U'\u00e9')},
       "Unexpected `\r`\nUnexpected `\xc3\xa9`\n"},
  };
  for (const auto& c : cases) {
    GrammarErrors errors(Position{1});
    for (const auto& item : c.items) errors.add(item);
    EXPECT_EQ(format_parse_report(errors), "Parse error at offset(0x1)\n" + c.lines);
  }
}

}  // namespace
}  // namespace telvo::sdp
