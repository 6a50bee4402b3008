#include "app/link.h"

#include <gtest/gtest.h>

namespace telvo::app {
namespace {

struct LinkCase {
  // Becomes the last part of the test's name, so it must be unique and consist of letters, digits
  // or underscores.
  const char* name;
  // A std::string, because the NulInside case carries a NUL byte that would end a C string early;
  // its length of 18 is passed explicitly.
  std::string input;
  std::optional<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup and shows the case name in place of a dump of
// the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class NormalizeLink : public testing::TestWithParam<LinkCase> {};

TEST_P(NormalizeLink, GivesTheHttpsFormOrNothing) {
  const auto link = normalize_link(GetParam().input);
  EXPECT_EQ(link, GetParam().expected) << GetParam().input;
  // The output form is itself accepted and left as it is.
  if (link) {
    EXPECT_EQ(normalize_link(*link), link);
  }
}

// Shared by the cases that differ just in scheme, slashes or surrounding white space.
const std::string kOut = "https://host.example/#Code42";

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeLink,
    testing::Values(
        LinkCase{"Scheme", "telvo-remote://host.example#Code42", kOut},
        LinkCase{"Https", "https://host.example#Code42", kOut},
        LinkCase{"OneSlash", "https://host.example/#Code42", kOut},
        LinkCase{"ManySlashes", "telvo-remote://host.example///#Code42", kOut},
        LinkCase{"AsciiSpaceAround", " \t\r\nhttps://host.example#Code42\n ", kOut},
        // U+00A0, U+3000, U+2029 before; U+0085, U+205F, U+FEFF-free after.
        LinkCase{"UnicodeSpaceAround", "\u00A0\u3000\u2029https://host.example#Code42\u0085\u205F", kOut},
        LinkCase{"ZeroWidthSpaceIsNotWhiteSpace", "\u200Bhttps://host.example#Code42", std::nullopt},
        LinkCase{"SpaceInside", "https://host .example#Code42", std::nullopt},
        LinkCase{"UnicodeSpaceInside", "https://host.example#Code\u300042", std::nullopt},
        LinkCase{"Ipv4WithPort", "https://192.0.2.7:8443#abc", "https://192.0.2.7:8443/#abc"},
        LinkCase{"Ipv6WithPort", "telvo-remote://[2001:db8::1]:8443/#abc", "https://[2001:db8::1]:8443/#abc"},
        LinkCase{"LetterCaseKept", "https://HoSt#AbC", "https://HoSt/#AbC"},
        LinkCase{"Path", "https://host.example/path#Code42", std::nullopt},
        LinkCase{"PathThenSlash", "https://host.example/path/#Code42", std::nullopt},
        LinkCase{"Query", "https://host.example?a=b#Code42", std::nullopt},
        LinkCase{"UserInfo", "https://user@host.example#Code42", std::nullopt},
        LinkCase{"CodeWithDash", "https://host.example#Code-42", std::nullopt},
        LinkCase{"EmptyCode", "https://host.example#", std::nullopt},
        LinkCase{"SecondHash", "https://host.example#Code#42", std::nullopt},
        LinkCase{"NoHash", "https://host.example/Code42", std::nullopt},
        LinkCase{"EmptyHost", "https://#Code42", std::nullopt},
        LinkCase{"OnlySlashesHost", "telvo-remote:///#Code42", std::nullopt},
        LinkCase{"UpperCaseScheme", "Telvo-Remote://host#Code42", std::nullopt},
        LinkCase{"UpperCaseHttps", "HTTPS://host#Code42", std::nullopt},
        LinkCase{"PlainHttp", "http://host#Code42", std::nullopt},
        LinkCase{"ShortestHttps", "https://h#c", "https://h/#c"},
        LinkCase{"ShortestScheme", "telvo-remote://h#c", "https://h/#c"},
        LinkCase{"SchemePrefixAlone", "telvo-remote://", std::nullopt},
        LinkCase{"HttpsPrefixAlone", "https://", std::nullopt},
        LinkCase{"Empty", "", std::nullopt},
        LinkCase{"OnlyWhiteSpace", " \u3000 ", std::nullopt},
        LinkCase{"NonAsciiHost", "https://h\u00E9st#Code42", std::nullopt},
        LinkCase{"NonAsciiCode", "https://host#C\u00F6de", std::nullopt},
        LinkCase{"InvalidUtf8Around", "\xC3https://host#Code42", std::nullopt},
        LinkCase{"CutUtf8AtEnd", "https://host#Code42\xE3\x80", std::nullopt},
        LinkCase{"NulInside", std::string("https://host#Co\0de", 18), std::nullopt}),
    [](const testing::TestParamInfo<LinkCase>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace telvo::app
