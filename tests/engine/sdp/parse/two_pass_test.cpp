// The two passes of one grammar agree on every text: the same decision, the
// same consumed length and the same value; and the plain pass allocates
// nothing when it fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "attribute_lines_fixture.h"
#include "engine/common/utf8.h"
#include "engine/sdp/parse/two_pass.h"
#include "grammar_test_support.h"
#include "session_head_fixture.h"

namespace {
// Each call of the operator new below adds one. The count is atomic because that operator serves
// the whole test program, whichever thread calls it.
std::atomic<size_t> g_allocations{0};
}  // namespace

// Replaces the global operator for the whole binary, not just for this file; the array form
// forwards here by default. A size of 0 asks malloc for 1 byte, since malloc(0) may return null
// and would then look like exhausted memory.
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so both the plain and the sized delete must hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace telvo::sdp {
namespace {

using testing::kAttributeLine;
using testing::kAttributeLines;
using testing::kSessionHead;
using testing::run;

// The first three texts are attribute lines, the last two session heads. Between them they use
// CRLF, LF and a lone CR as line ends, leave a last line unterminated and hold two-byte UTF-8
// characters.
const std::vector<std::string> kValidTexts = {
    "a=ice-ufrag:F7gI\r\na=ice-pwd:x9cml/YzichV2+XlhiMu8g\r\na=fingerprint:sha-256 "
    "D2:FA:0E:C3:22:59:5E:14:95:69:92:3D:13:B4:84:24:2C:C2:A2:C0:3E:FD:34:8E:5E:EA:6F:AF:52:CE:E6:0F\r\n"
    "a=mid:0\r\na=sendrecv\r\na=rtcp:9 IN IP4 0.0.0.0\r\na=rtcp-mux\r\na=rtcp-mux-only\r\n"
    "a=rtcp-fb:96 nack pli\r\na=pts:96 97 98\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n",
    "a=mid:data\na=setup:actpass\na=ice-options:trickle\na=pts:0\n",
    "a=rtcp-mux\ra=mid:1",
    "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\ni=x\r\nb=AS:30\r\nt=0 0\r\n",
    "v=0\no=jdoe\t1 007 1 IN IP4 10.47.16.5\ns=\xc3\xa9t\xc3\xa9\nt=0 0",
};

// Characters a mutation puts in: the grammar's separators and line ends, and
// a few that no form takes.
constexpr std::string_view kMutationAlphabet = "a=:- \r\n\t0179AFfx;/+~";

// The seeds come first, unchanged, then up to 400 mutations of each: at most 5 + 5 * 400 = 2005
// texts. The generator's fixed seed gives the same corpus on each run, so a failing text can be
// reproduced.
std::vector<std::string> mutated_corpus() {
  std::mt19937 random(20261221);
  std::vector<std::string> corpus = kValidTexts;
  for (const auto& text : kValidTexts) {
    for (int round = 0; round < 400; ++round) {
      std::string mutated = text;
      const int edits = 1 + static_cast<int>(random() % 3);
      // An edit can empty the text, and a remainder by a size of 0 is undefined, so the edits stop
      // there.
      for (int e = 0; e < edits && !mutated.empty(); ++e) {
        const size_t at = random() % mutated.size();
        const char c = kMutationAlphabet[random() % kMutationAlphabet.size()];
        switch (random() % 4) {
          case 0: mutated[at] = c; break;
          case 1: mutated.insert(mutated.begin() + static_cast<ptrdiff_t>(at), c); break;
          case 2: mutated.erase(at, 1); break;
          default: mutated.resize(at); break;
        }
      }
      // An edit may split a two-byte character. Cursor::over refuses such text, so it would never
      // reach the grammar.
      if (utf8_valid(mutated)) corpus.push_back(std::move(mutated));
    }
  }
  return corpus;
}

// A failed ASSERT leaves only this helper, so the caller's loop goes on with the next text. The
// kinds are compared first because the value and the countdown are read only for the matching
// kind; for other failures the kind and the end are all that is compared.
template <class N>
void expect_passes_agree(const N& node, const std::string& text) {
  auto plain = run<PlainError>(node, text);
  auto reported = run<GrammarErrors>(node, text);
  ASSERT_EQ(plain.outcome.kind(), reported.outcome.kind()) << "text: " << text;
  ASSERT_EQ(plain.end, reported.end) << "text: " << text;
  if (plain.outcome.is_ok()) {
    ASSERT_TRUE(plain.outcome.value() == reported.outcome.value()) << "text: " << text;
  } else if (plain.outcome.is_err_empty()) {
    ASSERT_EQ(plain.outcome.countdown(), reported.outcome.countdown()) << "text: " << text;
  }
}

TEST(TwoPasses, AgreeOnValidAndMutatedTexts) {
  const auto corpus = mutated_corpus();
  ASSERT_GT(corpus.size(), 1000u);
  size_t accepted_lines = 0, rejected = 0;
  for (const auto& text : corpus) {
    expect_passes_agree(kAttributeLines, text);
    expect_passes_agree(kAttributeLine, text);
    expect_passes_agree(kSessionHead, text);
    auto lines = run<PlainError>(kAttributeLines, text);
    // The value is read without a look at the decision, so this relies on kAttributeLines
    // succeeding on each corpus text, if need be with an empty list.
    accepted_lines += lines.outcome.value().size();
    rejected += run<PlainError>(kAttributeLine, text).outcome.is_err();
  }
  // The corpus exercises both decisions.
  EXPECT_GT(accepted_lines, 1000u);
  EXPECT_GT(rejected, 100u);
}

TEST(TwoPasses, ThePlainPassAllocatesNothingOnFailure) {
  const std::vector<std::string_view> failing = {
      // Failures with messages and merged records, before any list was built.
      "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n", "a=\r\n", "a=mid:0\rx", "", "a=pts:256\r", "a=pts:x\r",
      "a=fingerprint:sha-256 A\r",
  };
  for (const auto text : failing) {
    // The cursor is made before the counter is first read, and the failure text is streamed after
    // the second reading, so only the parse is measured.
    auto cursor = *Cursor::over(text);
    const size_t before = g_allocations.load();
    const auto outcome = kAttributeLine.parse<PlainError>(cursor);
    const size_t after = g_allocations.load();
    EXPECT_TRUE(outcome.is_err()) << text;
    EXPECT_EQ(after - before, 0u) << text;
  }
  for (const auto text : {"v=1", "v=0\r\no=- 99999999999999999999999 2 IN IP4 0.0.0.0\r\n", "v=0\r\no=- 1 2 x\r\ns=\r\n"}) {
    auto cursor = *Cursor::over(text);
    const size_t before = g_allocations.load();
    const auto outcome = kSessionHead.parse<PlainError>(cursor);
    EXPECT_TRUE(outcome.is_err()) << text;
    EXPECT_EQ(g_allocations.load() - before, 0u) << text;
  }
}

TEST(TwoPasses, TheEntryGivesTheValueOrTheReportingRecord) {
  // The grammar need not use up the text: what follows the t= line is accepted and ignored. The
  // value is the session id of the o= line.
  const auto ok = parse_in_two_passes(kSessionHead, "v=0\no=- 42 1 IN IP4 0.0.0.0\ns=-\nt=0 0\nanything after");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 42u);
  const auto refused = parse_in_two_passes(kSessionHead, "v=1\r\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_parse_report(refused.error()),
            "Parse error at offset(0x2)\nUnexpected `1`\nUnexpected `v`\nExpected `0` or `v`\nsdp line\n");
}

TEST(TwoPasses, TextThatIsNotUtf8IsRefusedBeforeTheGrammarReadsIt) {
  EXPECT_FALSE(Cursor::over("a=mid:\xc3").has_value());  // cut off at the end
  EXPECT_TRUE(Cursor::over("a=mid:\xc3\xa9").has_value());
  // The prefix a=mid: takes bytes 0 to 5 and the two-byte character 6 and 7, so the stray 0xff is
  // reported at offset 8.
  const auto refused = parse_in_two_passes(kAttributeLines, "a=mid:\xc3\xa9\xff\r\n");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_parse_report(refused.error()), "Parse error at offset(0x8)\ninvalid UTF-8\n");
}

}  // namespace
}  // namespace telvo::sdp
