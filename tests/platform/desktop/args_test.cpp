/*
 * Checks the steps around a command call: its JSON or raw body is decoded into typed arguments,
 * channel references are resolved through the page in its context, state is looked up by type, and
 * one result goes back. Decoders return a value or an error text that names the argument and the
 * command, and the tests compare these texts in full or by prefix. The later tests cover the store
 * that holds one value per type and the responder, which delivers an answer even when nobody gave
 * one.
 */
#include "platform/desktop/ipc/args.h"

#include <gtest/gtest.h>

#include "platform/desktop/app.h"
#include "platform/desktop/page_session.h"

namespace telvo::desktop {
namespace {

// The command name is fixed because the expected error texts below contain it. A braced list of
// pairs that start with a string becomes a JSON object, so each pair is one key.
Invocation json_call(nlohmann::json args) {
  Invocation call;
  call.command = "carrier_open";
  call.body = std::move(args);
  return call;
}

TEST(Args, DecodesPresentKeysAndNamesTheMissingOne) {
  auto call = json_call({{"id", 7}, {"sdp", "v=0"}, {"relayOnly", true}});
  EXPECT_EQ(arg<uint32_t>(call, "id").value(), 7u);
  EXPECT_EQ(arg<std::string>(call, "sdp").value(), "v=0");
  EXPECT_TRUE(arg<bool>(call, "relayOnly").value());
  EXPECT_EQ(arg<uint32_t>(call, "other").error(), "command carrier_open missing required key other");
  // For an optional argument a missing key is a success that holds an empty optional, not an
  // error.
  EXPECT_FALSE(optional_arg<std::string>(call, "other").value().has_value());

  Invocation raw;
  raw.command = "carrier_offer";
  raw.body = std::vector<uint8_t>{1, 2};
  // A raw body has no keys, so asking it for one gives the same missing-key error as a JSON body
  // without that key.
  EXPECT_EQ(arg<uint32_t>(raw, "id").error(), "command carrier_offer missing required key id");
  EXPECT_EQ(raw_body(raw)->size(), 2u);
  EXPECT_FALSE(raw_body(call).has_value());
}

TEST(Args, RefusesWrongTypesAndOutOfRangeNumbers) {
  // Each value must be refused as a u32 with the invalid-args text.
  const nlohmann::json refused[] = {-1, 4294967296ull, 1.5, "7", nullptr, true, nlohmann::json::array()};
  // 4294967296 is one above the largest u32, and 1.5 and "7" show that nothing is rounded or
  // parsed from text. A key that is present but null counts as a wrong type, not as missing.
  for (const auto& value : refused) {
    auto decoded = arg<uint32_t>(json_call({{"id", value}}), "id");
    ASSERT_FALSE(decoded) << value;
    EXPECT_TRUE(decoded.error().starts_with("invalid args `id` for command `carrier_open`: ")) << decoded.error();
  }
  // The largest u32 still passes, as does -128 for int8_t, while 128 is one too many.
  EXPECT_EQ(arg<uint32_t>(json_call({{"id", 4294967295ull}}), "id").value(), 4294967295u);
  EXPECT_EQ(arg<int8_t>(json_call({{"n", -128}}), "n").value(), -128);
  EXPECT_FALSE(arg<int8_t>(json_call({{"n", 128}}), "n"));
  EXPECT_FALSE(arg<bool>(json_call({{"b", 1}}), "b"));
  // Elements are checked too: an array of numbers is not a list of strings.
  EXPECT_FALSE(arg<std::vector<std::string>>(json_call({{"v", {1, 2}}}), "v"));
  EXPECT_EQ(arg<std::vector<std::string>>(json_call({{"v", {"a"}}}), "v").value().front(), "a");
}

TEST(Args, ReadsChannelReferences) {
  struct Case {
    const char* text;
    std::optional<uint32_t> id;
  } cases[] = {
      {"__CHANNEL__:0", 0},        {"__CHANNEL__:42", 42},          {"__CHANNEL__:+42", 42},
      {"__CHANNEL__:4294967295", 4294967295u},                       {"__CHANNEL__:4294967296", {}},
      {"__CHANNEL__:", {}},        {"__CHANNEL__:+", {}},           {"__CHANNEL__:-1", {}},
      {"__CHANNEL__:1x", {}},      {"__CHANNEL__: 1", {}},          {"__channel__:1", {}},
      {"42", {}},
  };
  // The prefix must match in case, and the rest must be a decimal u32 up to the last character.
  // One leading plus is accepted; a minus, a space, trailing letters or no digits give no id.
  for (const auto& c : cases) EXPECT_EQ(parse_channel_ref(c.text), c.id) << c.text;

  auto page = std::make_shared<PageSession>("main");
  auto call = json_call({{"data", "__CHANNEL__:3"}, {"bad", "channel"}, {"number", 3}});
  // Channel states belong to a page, so the call needs one before a reference can become a
  // channel. The local pointer keeps the page alive meanwhile.
  call.context.page = page;
  auto channel = channel_arg(call, "data");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 3u);
  EXPECT_EQ(channel_arg(call, "bad").error(),
            "invalid args `bad` for command `carrier_open`: invalid channel value `channel`, expected a string in "
            "the `__CHANNEL__:ID` format");
  // The text shows the refused value: a string appears without its JSON quotes, a number as
  // written in JSON.
  EXPECT_EQ(channel_arg(call, "number").error(),
            "invalid args `number` for command `carrier_open`: invalid channel value `3`, expected a string in "
            "the `__CHANNEL__:ID` format");
  EXPECT_EQ(channel_arg(call, "none").error(), "command carrier_open missing required key none");
}

TEST(Args, FixedTexts) {
  EXPECT_EQ(command_not_found("carrier_Open"), "Command carrier_Open not found");
  EXPECT_EQ(invalid_args("id", "carrier_offer", "oops"), "invalid args `id` for command `carrier_offer`: oops");
}

}  // namespace
}  // namespace telvo::desktop

namespace telvo::desktop {
namespace {

// The type is the key. A second int is refused and the stored 1 stays, while a string has its own
// place; a type that was not stored gives null.
TEST(StateRegistry, KeepsTheFirstValueOfEachType) {
  StateRegistry states;
  EXPECT_EQ(states.get<int>(), nullptr);
  EXPECT_TRUE(states.manage<int>(1));
  EXPECT_FALSE(states.manage<int>(2));
  EXPECT_TRUE(states.manage<std::string>("x"));
  int* number = states.get<int>();
  std::string* text = states.get<std::string>();
  ASSERT_TRUE(number && text);
  EXPECT_EQ(*number, 1);
  EXPECT_EQ(*text, "x");

  // This call was never tied to the registry above, so the int kept there does not help and the
  // lookup ends in an error text.
  Invocation call;
  call.command = "opened_link";
  EXPECT_EQ(state_arg<int>(call).error(),
            "state not managed for field `state` on command `opened_link`; manage the state before the application "
            "is built");
}

TEST(Responder, AnswersOnceAndAnswersAnErrorWhenDropped) {
  // Declared outside the scopes because a responder may still call back from its destructor.
  std::vector<CommandResult> answers;
  {
    Responder responder([&](CommandResult result) { answers.push_back(std::move(result)); });
    responder.answer(nlohmann::json(1));
    responder.answer(nlohmann::json(2));
  }
  { Responder dropped([&](CommandResult result) { answers.push_back(std::move(result)); }); }
  // One answer from each responder: the first keeps 1, ignores 2 and adds nothing when destroyed,
  // while the second had no answer and reports the error on destruction.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].value(), 1);
  EXPECT_EQ(answers[1].error(), "command ended without an answer");
}

}  // namespace
}  // namespace telvo::desktop
