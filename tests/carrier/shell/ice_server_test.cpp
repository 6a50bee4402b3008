/*
 * Feeds JSON to the ICE server parser in its object and array forms and compares either the parsed
 * server or the exact error text. A second check covers the list parser, which refuses a lone
 * object and accepts both forms mixed in one array.
 */
#include "carrier/ice_server.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace telvo::carrier {
namespace {

TEST(IceServer, JsonForms) {
  using J = nlohmann::json;
  // A row with no `expected` must fail with `error`; the others leave `error` null. Null
  // credentials parse like absent ones, and an unknown key such as "x" is ignored.
  struct Case {
    const char* json;
    std::optional<IceServer> expected;
    const char* error;
  } cases[] = {
      {R"({"urls":"stun:a"})", IceServer{{"stun:a"}, {}, {}}, nullptr},
      {R"({"urls":["turn:a","turn:b"],"username":"u","credential":"p","x":1})", IceServer{{"turn:a", "turn:b"}, "u", "p"},
       nullptr},
      {R"({"urls":"turn:a","username":null,"credential":null})", IceServer{{"turn:a"}, {}, {}}, nullptr},
      {R"(["turn:a","u","p"])", IceServer{{"turn:a"}, "u", "p"}, nullptr},
      {R"([["turn:a"],null,null])", IceServer{{"turn:a"}, {}, {}}, nullptr},
      {R"({"urls":5})", std::nullopt, "data did not match any variant of untagged enum Urls"},
      {R"({"urls":["a",5]})", std::nullopt, "data did not match any variant of untagged enum Urls"},
      {R"({"username":"u"})", std::nullopt, "missing field `urls`"},
  };
  for (const auto& c : cases) {
    auto got = IceServer::from_json(J::parse(c.json));
    if (c.expected) {
      // Asserted first because the next line dereferences the result.
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error();
      EXPECT_EQ(*got, *c.expected) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error(), c.error) << c.json;
    }
  }
  EXPECT_FALSE(ice_servers_from_json(J::parse(R"({"urls":"a"})")).has_value());
  EXPECT_EQ(ice_servers_from_json(J::parse(R"([{"urls":"a"},["b",null,null]])"))->size(), 2u);
}

}  // namespace
}  // namespace telvo::carrier
