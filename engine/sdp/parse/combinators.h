#pragma once
// The combinators of the SDP grammar: how sequences, choices, backtracking,
// optional parts, repetitions, separated lists, labels, descriptions and
// value conversions treat the four outcomes of their inner nodes, and how
// they list expected items after a failure (the countdown walk). Every
// combinator keeps the node contract of node.h and is itself a node.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/sdp/parse/node.h"

namespace telvo::sdp {

// The room a repetition or list makes for its values at its first one: the
// lists of a description (attribute lines, fingerprint bytes, payload types)
// mostly hold a few to a few dozen, and growing one by one moves every value
// again at each step.
inline constexpr size_t kFirstCapacity = 16;

namespace detail {

constexpr uint8_t width_sum(std::initializer_list<uint8_t> widths) {
  unsigned sum = 0;
  for (const auto w : widths) sum += w;
  return static_cast<uint8_t>(sum > 255 ? 255 : sum);
}

// Calls `f(element)` for the element at run-time index `i` of a tuple.
template <class Tuple, class F, size_t... I>
void visit_at(const Tuple& tuple, size_t i, F&& f, std::index_sequence<I...>) {
  ((i == I ? (void)f(std::get<I>(tuple)) : (void)0), ...);
}

// The sequence failure report: an element after the first failed without
// consuming input while an earlier one (the `last_consumed`-th, 1-based) had
// consumed. Names the character where the failing element began (stepping
// over it; nothing at the end of the text), then walks the elements: the last
// consuming one adds what it could still have taken, the ones after it their
// expected items, while the countdown (starting at `widths_before`, one more
// than the widths of the elements before the failing one) lasts.
template <GrammarError E, class Tuple>
void sequence_failure_report(const Tuple& elements, Cursor& cursor, size_t last_consumed, Countdown widths_before,
                             Countdown failed_countdown, E& error) {
  if (const char32_t c = cursor.next(); c != Cursor::kEnd) error.unexpected_char(c);
  Countdown countdown = widths_before;
  constexpr size_t count = std::tuple_size_v<Tuple>;
  for (size_t i = 1; i <= count; ++i) {
    bool stop = false;
    visit_at(
        elements, i - 1,
        [&](const auto& element) {
          using Element = std::remove_cvref_t<decltype(element)>;
          if (i == last_consumed) {
            collect_continuation<E>(element, error, countdown);
          } else if (i > last_consumed) {
            if (countdown <= 1) countdown = failed_countdown;
            element.template collect_expected<E>(error, countdown);
            if (countdown <= 1) {
              stop = true;
              return;
            }
          }
          countdown = countdown_sub(countdown, Element::width);
        },
        std::make_index_sequence<count>{});
    if (stop) return;
  }
}

}  // namespace detail

// Elements one after another; yields the tuple of their values. A failure of
// the first element passes unchanged; a later element that fails without
// consuming gives an empty failure when nothing was consumed before it, and
// otherwise a committed failure with the sequence failure report.
template <GrammarNode... Elements>
struct Sequence {
  static_assert(sizeof...(Elements) > 0, "a sequence needs an element");
  using Value = std::tuple<typename Elements::Value...>;
  static constexpr uint8_t width = detail::width_sum({Elements::width...});

  std::tuple<Elements...> elements;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    Value values{};
    size_t last_consumed = 0;
    Countdown widths_before = 1;
    return step<0, E>(cursor, values, last_consumed, widths_before);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    collect_from<0, E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    telvo::sdp::collect_continuation<E>(std::get<sizeof...(Elements) - 1>(elements), error, countdown);
  }

 private:
  // The steps of one sequence make one function: apart, each would return
  // its outcome through memory to the one before it.
  template <size_t I, GrammarError E>
  [[gnu::always_inline]] StepOutcome<Value, E> step(Cursor& cursor, Value& values, size_t& last_consumed,
                                                   Countdown& widths_before) const {
    if constexpr (I == sizeof...(Elements)) {
      return StepOutcome<Value, E>::ok(last_consumed > 0, std::move(values));
    } else {
      const auto& element = std::get<I>(elements);
      using Element = std::remove_cvref_t<decltype(element)>;
      const Position start = cursor.position();
      auto outcome = element.template parse<E>(cursor);
      if (outcome.is_ok()) {
        if (outcome.consumed()) last_consumed = I + 1;
        widths_before = countdown_add(widths_before, Element::width);
        std::get<I>(values) = std::move(outcome.value());
        return step<I + 1, E>(cursor, values, last_consumed, widths_before);
      }
      if (I == 0 || outcome.is_err_committed()) return std::move(outcome).template failure_as<Value>();
      cursor.rewind(start);
      E error = std::move(outcome.error());
      if (last_consumed == 0) return StepOutcome<Value, E>::err_empty(std::move(error), widths_before);
      detail::sequence_failure_report<E>(elements, cursor, last_consumed, widths_before, outcome.countdown(), error);
      return StepOutcome<Value, E>::err_committed(std::move(error));
    }
  }

  template <size_t I, GrammarError E>
  void collect_from(E& error, Countdown& countdown) const {
    if constexpr (I == sizeof...(Elements)) {
      if (countdown == 1) countdown = 0;
    } else {
      const auto& element = std::get<I>(elements);
      using Element = std::remove_cvref_t<decltype(element)>;
      const Countdown before = countdown;
      element.template collect_expected<E>(error, countdown);
      if (countdown <= 1) {
        countdown = 0;
        return;
      }
      if (countdown == before) countdown = countdown_sub(before, Element::width);
      collect_from<I + 1, E>(error, countdown);
    }
  }
};

template <GrammarNode... Elements>
constexpr Sequence<Elements...> sequence(Elements... elements) {
  return Sequence<Elements...>{{std::move(elements)...}};
}

// Alternatives tried in order from the same place; the first success or
// committed failure is the outcome. When every alternative failed without
// consuming, their records merge (the one that reached furthest wins) and the
// alternatives whose failures carry a countdown other than 1 list their
// expected items into the merged record.
template <GrammarNode First, GrammarNode... Rest>
struct Choice {
  using Value = typename First::Value;
  static_assert((std::is_same_v<Value, typename Rest::Value> && ...), "choice alternatives yield one type");
  static constexpr uint8_t width = 1;
  static constexpr size_t count = 1 + sizeof...(Rest);

  std::tuple<First, Rest...> alternatives;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    std::array<Countdown, count> countdowns{};
    std::optional<E> merged;
    auto outcome = attempt<0, E>(cursor, cursor.position(), countdowns, merged);
    if (outcome) return std::move(*outcome);
    bool listed = false;
    Countdown countdown = 1;
    for (size_t i = 0; i < count; ++i) {
      if (countdowns[i] == 1) continue;
      listed = true;
      countdown = countdowns[i];
      detail::visit_at(
          alternatives, i, [&](const auto& alternative) { alternative.template collect_expected<E>(*merged, countdown); },
          std::make_index_sequence<count>{});
      countdown = 0;
    }
    return StepOutcome<Value, E>::err_empty(std::move(*merged), listed ? 0 : 1);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    if (countdown == 0) return;
    const Countdown before = countdown;
    std::apply(
        [&](const auto&... alternative) {
          ((countdown = 1, alternative.template collect_expected<E>(error, countdown)), ...);
        },
        alternatives);
    countdown = before;
  }

 private:
  template <size_t I, GrammarError E>
  std::optional<StepOutcome<Value, E>> attempt(Cursor& cursor, Position start, std::array<Countdown, count>& countdowns,
                                               std::optional<E>& merged) const {
    if constexpr (I == count) {
      return std::nullopt;
    } else {
      auto outcome = std::get<I>(alternatives).template parse<E>(cursor);
      if (!outcome.is_err_empty()) return outcome;
      cursor.rewind(start);
      countdowns[I] = outcome.countdown();
      if (merged) {
        merged = E::merge(std::move(*merged), std::move(outcome.error()));
      } else {
        merged.emplace(std::move(outcome.error()));
      }
      return attempt<I + 1, E>(cursor, start, countdowns, merged);
    }
  }
};

template <GrammarNode First, GrammarNode... Rest>
constexpr Choice<First, Rest...> choice(First first, Rest... rest) {
  return Choice<First, Rest...>{{std::move(first), std::move(rest)...}};
}

// Tries the inner node as a whole: any failure comes back empty with the
// cursor at the start. A committed failure keeps its record (countdown 1);
// an empty one gets the report at start.
template <GrammarNode Inner>
struct Backtrack {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    // One outcome object on every path, so a success is returned without
    // moving its value.
    const Position start = cursor.position();
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err_committed()) {
      cursor.rewind(start);
      outcome = StepOutcome<Value, E>::err_empty(std::move(outcome.error()), 1);
    } else if (outcome.is_err_empty()) {
      Countdown countdown = outcome.countdown();
      E error = std::move(outcome.error());
      report_at_start<E>(inner, cursor, start, error, countdown);
      outcome = StepOutcome<Value, E>::err_empty(std::move(error), countdown);
    }
    return outcome;
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }
};

template <GrammarNode Inner>
constexpr Backtrack<Inner> backtrack(Inner inner) {
  return Backtrack<Inner>{std::move(inner)};
}

// The inner node or nothing: an empty failure becomes an empty success with
// no value, the cursor put back and the record dropped.
template <GrammarNode Inner>
struct Optional {
  using Value = std::optional<typename Inner::Value>;
  static constexpr uint8_t width = Inner::width;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position start = cursor.position();
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_ok()) return StepOutcome<Value, E>::ok(outcome.consumed(), std::move(outcome.value()));
    if (outcome.is_err_committed()) return std::move(outcome).template failure_as<Value>();
    cursor.rewind(start);
    return StepOutcome<Value, E>::ok_empty(std::nullopt);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }
};

template <GrammarNode Inner>
constexpr Optional<Inner> optional(Inner inner) {
  return Optional<Inner>{std::move(inner)};
}

// The element again and again (at least once when `kAtLeastOne`), yielding
// the values in order, or only their count when `kKeepValues` is false (for
// runs that are kept as text, so nothing is allocated for them). The first
// empty failure ends it with the cursor put back; a committed failure is the
// outcome. An element that succeeds without consuming ends it too, so a
// repetition always terminates.
template <GrammarNode Element, bool kAtLeastOne = false, bool kKeepValues = true>
struct Repeat {
  using Value = std::conditional_t<kKeepValues, std::vector<typename Element::Value>, size_t>;
  static constexpr uint8_t width = Element::width;
  Element element;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    Value values{};
    size_t count = 0;
    while (true) {
      const Position start = cursor.position();
      auto outcome = element.template parse<E>(cursor);
      if (outcome.is_ok()) {
        if (!outcome.consumed()) break;
        ++count;
        if constexpr (kKeepValues) {
          if (count == 1) values.reserve(kFirstCapacity);
          values.push_back(std::move(outcome.value()));
        } else {
          values = count;
        }
        continue;
      }
      if (outcome.is_err_committed() || (kAtLeastOne && count == 0)) {
        return std::move(outcome).template failure_as<Value>();
      }
      cursor.rewind(start);
      break;
    }
    return StepOutcome<Value, E>::ok(count > 0, std::move(values));
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    element.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    const Countdown before = countdown;
    element.template collect_expected<E>(error, countdown);
    countdown = countdown_sub(before, 1);
  }
};

template <GrammarNode Element>
constexpr Repeat<Element> repeat(Element element) {
  return Repeat<Element>{std::move(element)};
}
template <GrammarNode Element>
constexpr Repeat<Element, true> repeat1(Element element) {
  return Repeat<Element, true>{std::move(element)};
}
// One or more, counted only: recognize(skip_repeat1(digit())) takes a run of
// digits as text without building a list.
template <GrammarNode Element>
constexpr Repeat<Element, true, false> skip_repeat1(Element element) {
  return Repeat<Element, true, false>{std::move(element)};
}

// Items separated by a separator node (one or more items when `kAtLeastOne`,
// else zero or more), yielding the items. A separator that is not there ends
// the list before it; a separator that was taken must be followed by an item:
// an item that then fails without consuming makes the list fail committed,
// naming the character found and what the item would have taken.
template <GrammarNode Item, GrammarNode Separator, bool kAtLeastOne = true>
struct SeparatedList {
  using Value = std::vector<typename Item::Value>;
  static constexpr uint8_t width = Item::width;
  Item item;
  Separator separator;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    Value values;
    const Position start = cursor.position();
    auto first = item.template parse<E>(cursor);
    if (first.is_err()) {
      if (kAtLeastOne || first.is_err_committed()) return std::move(first).template failure_as<Value>();
      cursor.rewind(start);
      return StepOutcome<Value, E>::ok_empty(std::move(values));
    }
    bool consumed = first.consumed();
    values.reserve(kFirstCapacity);
    values.push_back(std::move(first.value()));
    while (true) {
      const Position before_separator = cursor.position();
      auto separated = separator.template parse<E>(cursor);
      if (separated.is_err_empty()) {
        cursor.rewind(before_separator);
        break;
      }
      if (separated.is_err_committed()) return std::move(separated).template failure_as<Value>();
      consumed = consumed || separated.consumed();
      const Position before_item = cursor.position();
      auto next = item.template parse<E>(cursor);
      if (next.is_ok()) {
        consumed = consumed || next.consumed();
        values.push_back(std::move(next.value()));
        continue;
      }
      if (next.is_err_committed()) return std::move(next).template failure_as<Value>();
      cursor.rewind(before_item);
      E error = std::move(next.error());
      const std::tuple<const Separator&, const Item&> pair{separator, item};
      detail::sequence_failure_report<E>(pair, cursor, 1, countdown_add(1, Separator::width), next.countdown(), error);
      return StepOutcome<Value, E>::err_committed(std::move(error));
    }
    return StepOutcome<Value, E>::ok(consumed, std::move(values));
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    item.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    separator.template collect_expected<E>(error, countdown);
  }
};

template <GrammarNode Item, GrammarNode Separator>
constexpr SeparatedList<Item, Separator> separated_list(Item item, Separator separator) {
  return SeparatedList<Item, Separator>{std::move(item), std::move(separator)};
}
template <GrammarNode Item, GrammarNode Separator>
constexpr SeparatedList<Item, Separator, false> separated_list0(Item item, Separator separator) {
  return SeparatedList<Item, Separator, false>{std::move(item), std::move(separator)};
}

// Names the inner node in reports: a committed failure gets the label as a
// message at once; an empty one gets it when collected.
template <GrammarNode Inner>
struct Labelled {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  std::string_view label;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err_committed()) outcome.error().message(label);
    return outcome;
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
    error.message(label);
  }
};

template <GrammarNode Inner>
constexpr Labelled<Inner> labelled(std::string_view label, Inner inner) {
  return Labelled<Inner>{label, std::move(inner)};
}

// Lists the inner node as one expected description in place of the expected
// items the inner node itself would list.
template <GrammarNode Inner>
struct Described {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  std::string_view description;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    return inner.template parse<E>(cursor);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    const size_t start = error.item_count();
    inner.template collect_expected<E>(error, countdown);
    error.replace_expected(start, description);
  }
};

template <GrammarNode Inner>
constexpr Described<Inner> described(std::string_view description, Inner inner) {
  return Described<Inner>{description, std::move(inner)};
}

// Names the inner node as expected when it fails committed, for line forms
// whose record after a keyword that broke off part-way also lists the
// keyword ("rtcp-mux" read against rtcp-fb: Unexpected `f`, Expected
// rtcp-mux). Otherwise the inner node itself.
template <GrammarNode Inner>
struct ExpectOnCommit {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err_committed()) {
      Countdown countdown = 1;
      inner.template collect_expected<E>(outcome.error(), countdown);
    }
    return outcome;
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    telvo::sdp::collect_continuation<E>(inner, error, countdown);
  }
};

template <GrammarNode Inner>
constexpr ExpectOnCommit<Inner> expect_on_commit(Inner inner) {
  return ExpectOnCommit<Inner>{std::move(inner)};
}

// Turns the inner node's value into another by a conversion that can fail:
// `Convert` returns std::expected<U, F>, where failure_text(F) gives the text
// of the message (found by argument-dependent lookup). The failure is a
// message at the position where the inner node began, committed when the
// inner node consumed. Counts as one element.
template <GrammarNode Inner, class Conversion>
struct Convert {
  using Result = std::invoke_result_t<const Conversion&, typename Inner::Value&&>;
  using Value = typename Result::value_type;
  static constexpr uint8_t width = 1;
  Inner inner;
  Conversion conversion;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position start = cursor.position();
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err()) return std::move(outcome).template failure_as<Value>();
    auto converted = conversion(std::move(outcome.value()));
    if (converted) return StepOutcome<Value, E>::ok(outcome.consumed(), std::move(*converted));
    E error = E::mismatch_at(start);
    error.owned_message([&] { return std::string(failure_text(converted.error())); });
    if (outcome.consumed()) return StepOutcome<Value, E>::err_committed(std::move(error));
    return StepOutcome<Value, E>::err_empty(std::move(error), 1);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }
};

template <GrammarNode Inner, class Conversion>
constexpr Convert<Inner, Conversion> convert(Inner inner, Conversion conversion) {
  return Convert<Inner, Conversion>{std::move(inner), std::move(conversion)};
}

// Shapes the inner node's value by a function that cannot fail. It is no
// grammar element of its own: width, collections and outcomes are the inner
// node's.
template <GrammarNode Inner, class Function>
struct Map {
  using Value = std::invoke_result_t<const Function&, typename Inner::Value&&>;
  static constexpr uint8_t width = Inner::width;
  Inner inner;
  Function function;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err()) return std::move(outcome).template failure_as<Value>();
    return StepOutcome<Value, E>::ok_made(outcome.consumed(), [&] { return function(std::move(outcome.value())); });
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    telvo::sdp::collect_continuation<E>(inner, error, countdown);
  }
};

template <GrammarNode Inner, class Function>
constexpr Map<Inner, Function> map(Inner inner, Function function) {
  return Map<Inner, Function>{std::move(inner), std::move(function)};
}

// Yields the text the inner node consumed (a view into the caller's text) in
// place of its value; otherwise the inner node itself.
template <GrammarNode Inner>
struct Recognize {
  using Value = std::string_view;
  static constexpr uint8_t width = Inner::width;
  Inner inner;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    const Position start = cursor.position();
    auto outcome = inner.template parse<E>(cursor);
    if (outcome.is_err()) return std::move(outcome).template failure_as<Value>();
    return StepOutcome<Value, E>::ok(outcome.consumed(), cursor.slice(start, cursor.position()));
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    telvo::sdp::collect_continuation<E>(inner, error, countdown);
  }
};

template <GrammarNode Inner>
constexpr Recognize<Inner> recognize(Inner inner) {
  return Recognize<Inner>{std::move(inner)};
}

// What a quick path found at the cursor: the bytes the node takes there and
// the value it yields.
template <class T>
struct QuickTake {
  size_t length;
  T value;
};

// The inner node with its common successes found directly: `quick(rest)`
// gives what the inner node would take and yield at a text beginning with
// `rest`, or nothing when the inner node is to decide. Everything else
// (failures, records, collections) is the inner node's, so both passes see
// the same node.
template <GrammarNode Inner, class Quick>
struct QuickPath {
  using Value = typename Inner::Value;
  static constexpr uint8_t width = Inner::width;
  Inner inner;
  Quick quick;

  template <GrammarError E>
  StepOutcome<Value, E> parse(Cursor& cursor) const {
    if (auto taken = quick(cursor.rest())) {
      cursor.rewind(Position{cursor.position().offset + taken->length});
      return StepOutcome<Value, E>::ok(taken->length > 0, std::move(taken->value));
    }
    return inner.template parse<E>(cursor);
  }

  template <GrammarError E>
  void collect_expected(E& error, Countdown& countdown) const {
    inner.template collect_expected<E>(error, countdown);
  }

  template <GrammarError E>
  void collect_continuation(E& error, Countdown& countdown) const {
    telvo::sdp::collect_continuation<E>(inner, error, countdown);
  }
};

template <GrammarNode Inner, class Quick>
constexpr QuickPath<Inner, Quick> quick_path(Inner inner, Quick quick) {
  return QuickPath<Inner, Quick>{std::move(inner), std::move(quick)};
}

// Value shapers for Map.
template <size_t I>
struct Pick {
  template <class Tuple>
  constexpr auto operator()(Tuple&& tuple) const {
    return std::get<I>(std::forward<Tuple>(tuple));
  }
};
struct ToUnit {
  template <class T>
  constexpr Unit operator()(T&&) const {
    return {};
  }
};

}  // namespace telvo::sdp
