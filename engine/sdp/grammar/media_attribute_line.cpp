/*
 * Gives the media attribute line choice its one compiled body: both members forward to a single
 * stateless dispatcher built over the table of line forms, so parsing and the listing of expected
 * input draw on the same table.
 */
#include "engine/sdp/grammar/media_attributes.h"

namespace telvo::sdp {

namespace {
constexpr DispatchedAttributeLine<detail::MediaAttributeTable> kDispatched{};
}  // namespace

template <GrammarError E>
StepOutcome<MediaAttribute, E> MediaAttributeLine::parse(Cursor& cursor) const {
  return kDispatched.parse<E>(cursor);
}

template <GrammarError E>
void MediaAttributeLine::collect_expected(E& error, Countdown& countdown) const {
  kDispatched.collect_expected<E>(error, countdown);
}

// These follow the definitions they instantiate; an error type not listed here would compile
// against the header but fail to link.
template StepOutcome<MediaAttribute, PlainError> MediaAttributeLine::parse<PlainError>(Cursor&) const;
template StepOutcome<MediaAttribute, GrammarErrors> MediaAttributeLine::parse<GrammarErrors>(Cursor&) const;
template void MediaAttributeLine::collect_expected<PlainError>(PlainError&, Countdown&) const;
template void MediaAttributeLine::collect_expected<GrammarErrors>(GrammarErrors&, Countdown&) const;

}  // namespace telvo::sdp
