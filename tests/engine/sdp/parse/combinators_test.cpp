// Sequences, choices, backtracking and the countdown walk, shown on the
// reports of an SDP session head built from the framework's blocks.
#include <gtest/gtest.h>

#include "grammar_test_support.h"
#include "session_head_fixture.h"

namespace telvo::sdp {
namespace {

using testing::items_text;
using testing::kOriginLine;
using testing::kSessionHead;
using testing::kVersionLine;
using testing::run;
using testing::top_level_report;

constexpr std::string_view kHead = "v=0\r\no=- 123 2 IN IP4 0.0.0.0\r\ns=-\r\n";

std::string report(std::string_view position, std::string_view lines) {
  return "Parse error at offset(" + std::string(position) + ")\n" + std::string(lines);
}

TEST(SequenceFailureReport, SessionHeadReports) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string head(kHead);
  const std::vector<Case> cases = {
      {"", report("0x0", "Unexpected end of input\nExpected `v`\nsdp line\n")},
      {"x=0\r\n", report("0x0", "Unexpected `x`\nExpected `v`\nsdp line\n")},
      {"v=1\r\n", report("0x2", "Unexpected `1`\nUnexpected `v`\nExpected `0` or `v`\nsdp line\n")},
      {"v=0\rx", report("0x4", "Unexpected `x`\nUnexpected `v`\nExpected lf newline or `v`\nsdp line\n")},
      {"v=0\r", report("0x4", "Unexpected end of input\nUnexpected `v`\nExpected lf newline or `v`\nsdp line\n")},
      {"v=0x", report("0x3",
                      "Unexpected `x`\nUnexpected `v`\nExpected crlf newline, lf newline, end of input or `v`\n"
                      "sdp line\n")},
      {"v=0", report("0x3", "Unexpected end of input\nExpected `o`\nsdp line\n")},
      {"v=0\r\no= 123 2 IN IP4 0.0.0.0\r\n",
       report("0x7", "Unexpected ` `\nUnexpected `o`\nExpected `o`\nsdp line\n")},
      {"v=0\r\no=- abc 2 IN IP4 0.0.0.0\r\n",
       report("0x9", "Unexpected `a`\nUnexpected `o`\nExpected digit or `o`\nsdp line\n")},
      // The digits were the last consuming element: they could have taken one more.
      {"v=0\r\no=- 123x 2 IN IP4 0.0.0.0\r\n",
       report("0xc", "Unexpected `x`\nUnexpected `o`\nExpected digit, ` ` or `o`\nsdp line\n")},
      {"v=0\r\no=-  1 2 IN IP4 0.0.0.0\r\n",
       report("0x9", "Unexpected ` `\nUnexpected `o`\nExpected digit or `o`\nsdp line\n")},
      // A failed conversion outside the line's backtrack: committed, no label.
      {"v=0\r\no=- 99999999999999999999999 2 IN IP4 0.0.0.0\r\n",
       report("0x5", "number too large to fit in target type\n")},
      {"v=0\r\no=- 123 2 IN IP4 0.0.0.0\r\ns=\r\n",
       report("0x21", "Unexpected `\r`\nUnexpected `s`\nExpected `s`\nsdp line\n")},
      // The walk lists the ignored lines and the b= line and runs out before the timing line.
      {head + "t=1 2\r\n",
       report("0x26",
              "Unexpected `1`\nUnexpected `t`\nExpected 0 0, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, "
              "lf newline, end of input or `b`\nsdp line\n")},
      {head + "t=0 00\r\n",
       report("0x29",
              "Unexpected `0`\nUnexpected `t`\nExpected crlf newline, lf newline, end of input, `i`, `u`, `e`, `p`, "
              "`c`, `z`, `k`, `=` or `b`\nsdp line\n")},
      {head, report("0x24",
                    "Unexpected end of input\nExpected `t`, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, lf "
                    "newline, end of input or `b`\nsdp line\n")},
      {head + "i=\r\nt=0 0\r\n",
       report("0x24",
              "Unexpected `i`\nExpected `t`, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, lf newline, end "
              "of input or `b`\nsdp line\n")},
      {head + "b=AS:\r\nt=0 0\r\n",
       report("0x24",
              "Unexpected `b`\nExpected `t`, `i`, `u`, `e`, `p`, `c`, `z`, `k`, `=`, crlf newline, lf newline, end "
              "of input or `b`\nsdp line\n")},
      {head + "b=AS:1\r\nb=AS:2\r\nt=0 0\r\n",
       report("0x2c", "Unexpected `b`\nExpected `t`\nsdp line\n")},
      {head + "b=AS:1\r\ni=x\r\nt=0 0\r\n", report("0x2c", "Unexpected `i`\nExpected `t`\nsdp line\n")},
      {head + "t=0 0\r\n", ""},
      {head + "t=0 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text: " << c.text);
    EXPECT_EQ(top_level_report(kSessionHead, c.text), c.expected);
  }
}

TEST(SequenceFailureReport, ItemOrderOfAFailedVersionLine) {
  // The line's own report, turned empty by its backtrack, then the report at
  // start of the whole text.
  auto cursor = *Cursor::over("v=1\r\n");
  auto outcome = kSessionHead.parse<GrammarErrors>(cursor);
  ASSERT_TRUE(outcome.is_err_empty());
  Countdown countdown = outcome.countdown();
  report_at_start<GrammarErrors>(kSessionHead, cursor, Position{0}, outcome.error(), countdown);
  EXPECT_EQ(items_text(outcome.error()), "U`1` E`0` U`v` E`v` Msdp line");
}

TEST(Sequence, EmptyFailuresCarryTheirCountdown) {
  const auto seq = sequence(optional_token('+'), token('a'), token('b'), token('c'));
  // The first element passes its failure on unchanged; optional_token never fails.
  const auto first = sequence(backtrack(sequence(token('a'), token('b'))), token('c'));
  auto r1 = run<GrammarErrors>(first, "x");
  ASSERT_TRUE(r1.outcome.is_err_empty());
  EXPECT_EQ(r1.outcome.countdown(), 0);  // what the inner report at start left
  EXPECT_EQ(items_text(r1.outcome.error()), "U`x` E`a`");
  // Nothing consumed before the failing element: one more than the widths before it.
  auto r2 = run<GrammarErrors>(seq, "x");
  ASSERT_TRUE(r2.outcome.is_err_empty());
  EXPECT_EQ(r2.outcome.countdown(), 2);
  // Something consumed: committed, the character found and what was expected.
  auto r3 = run<GrammarErrors>(seq, "+ax");
  ASSERT_TRUE(r3.outcome.is_err_committed());
  EXPECT_EQ(items_text(r3.outcome.error()), "U`x` E`b`");
  EXPECT_EQ(r3.outcome.error().position(), Position{2});
}

TEST(Collection, SequenceAndChoiceSpendTheCountdown) {
  const auto leaves = sequence(token('a'), token('b'), token('c'), token('d'));
  const auto with_choice = sequence(choice(token('x'), token('y')), token('='), line_end(), token('z'));
  struct Case {
    Countdown countdown;
    std::string leaves;
    std::string with_choice;
  };
  const std::vector<Case> cases = {
      {0, "E`a`", ""},  // a sequence lists its first element even at 0; a choice lists nothing at 0
      {1, "E`a`", "E`x` E`y`"},
      {3, "E`a` E`b` E`c`", "E`x` E`y` E`=` Ecrlf newline Elf newline Eend of input"},
      {9, "E`a` E`b` E`c` E`d`", "E`x` E`y` E`=` Ecrlf newline Elf newline Eend of input E`z`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.countdown));
    GrammarErrors a(Position{}), b(Position{});
    Countdown ca = c.countdown, cb = c.countdown;
    leaves.collect_expected<GrammarErrors>(a, ca);
    with_choice.collect_expected<GrammarErrors>(b, cb);
    EXPECT_EQ(items_text(a), c.leaves);
    EXPECT_EQ(items_text(b), c.with_choice);
  }
}

TEST(Choice, MergesTheFurthestRecordsAndListsWhatCarriesACountdown) {
  // Both alternatives commit inside their keyword at the same place: the
  // records join; neither carries a countdown other than 1.
  const auto keywords = choice(backtrack(literal("active")), backtrack(literal("actpass")));
  auto same = run<GrammarErrors>(keywords, "actx");
  ASSERT_TRUE(same.outcome.is_err_empty());
  EXPECT_EQ(items_text(same.outcome.error()), "U`x`");
  EXPECT_EQ(same.outcome.countdown(), 1);
  // One reaches further: its record wins.
  const auto lines = choice(backtrack(map(sequence(token('a'), token('b'), token('c')), ToUnit{})), backtrack(map(token('b'), ToUnit{})));
  auto further = run<GrammarErrors>(lines, "abx");
  ASSERT_TRUE(further.outcome.is_err_empty());
  EXPECT_EQ(further.outcome.error().position(), Position{2});
  EXPECT_EQ(items_text(further.outcome.error()), "U`x` E`c`");
  // Reports at start carry countdown 0: each such alternative lists itself.
  auto start = run<GrammarErrors>(choice(map(kVersionLine, ToUnit{}), backtrack(map(kOriginLine, ToUnit{}))), "x");
  ASSERT_TRUE(start.outcome.is_err_empty());
  EXPECT_EQ(items_text(start.outcome.error()), "U`x` E`v` E`o` Msdp line");
  EXPECT_EQ(start.outcome.countdown(), 0);
  EXPECT_EQ(start.end, 0u);
}

TEST(Backtrack, PutsTheCursorBackAndTurnsCommittedFailuresEmpty) {
  const auto line = backtrack(sequence(token('a'), token('='), literal("setup")));
  auto committed = run<GrammarErrors>(line, "a=sexup");
  ASSERT_TRUE(committed.outcome.is_err_empty());
  EXPECT_EQ(committed.outcome.countdown(), 1);
  EXPECT_EQ(committed.end, 0u);
  EXPECT_EQ(items_text(committed.outcome.error()), "U`x`");
  EXPECT_EQ(committed.outcome.error().position(), Position{2});
  auto empty = run<GrammarErrors>(line, "m=x");
  ASSERT_TRUE(empty.outcome.is_err_empty());
  EXPECT_EQ(empty.end, 0u);
  EXPECT_EQ(items_text(empty.outcome.error()), "U`m` E`a`");
  auto at_end = run<GrammarErrors>(line, "");
  EXPECT_EQ(items_text(at_end.outcome.error()), "Uend of input E`a`");
}

TEST(ExpectOnCommit, NamesAKeywordThatBrokeOffPartWay) {
  const auto keyword = expect_on_commit(literal("rtcp-mux"));
  auto committed = run<GrammarErrors>(keyword, "rtcp-fb:96");
  ASSERT_TRUE(committed.outcome.is_err_committed());
  EXPECT_EQ(items_text(committed.outcome.error()), "U`f` Ertcp-mux");
  EXPECT_EQ(committed.outcome.error().position(), Position{0});
  auto empty = run<GrammarErrors>(keyword, "x");
  EXPECT_EQ(items_text(empty.outcome.error()), "");
  EXPECT_TRUE(run<PlainError>(keyword, "rtcp-fb").outcome.is_err_committed());
}

TEST(Repeat, EndsAtTheFirstEmptyFailureAndPassesCommittedOnes) {
  const auto lines = repeat(sequence(token('x'), line_end()));
  auto r = run<GrammarErrors>(lines, "x\nx\r\ny");
  ASSERT_EQ(r.outcome.kind(), StepKind::OkConsumed);
  EXPECT_EQ(r.outcome.value().size(), 2u);
  EXPECT_EQ(r.end, 5u);
  EXPECT_EQ(run<GrammarErrors>(lines, "y").outcome.kind(), StepKind::OkEmpty);
  EXPECT_EQ(run<GrammarErrors>(lines, "x\nx\ry").outcome.kind(), StepKind::ErrCommitted);
  // An element that succeeds without consuming ends the repetition.
  EXPECT_EQ(run<GrammarErrors>(repeat(optional_token('q')), "abc").outcome.kind(), StepKind::OkEmpty);
}

}  // namespace
}  // namespace telvo::sdp
