/*
 * Keeps a failure record free of duplicates: merging and description replacement both append
 * through add, whose linear search relies on the item equality defined here.
 */
#include "engine/sdp/parse/errors.h"

#include <algorithm>
#include <utility>

namespace telvo::sdp {

std::string_view ErrorItem::text() const {
  switch (detail_.index()) {
    case 1:
      return std::get<1>(detail_);
    case 2:
      return std::get<2>(detail_);
    default:
      return {};
  }
}

bool operator==(const ErrorItem& a, const ErrorItem& b) {
  if (a.kind_ != b.kind_) return false;
  // Both sides must be characters before as_char runs, since its std::get throws on a text item; a
  // character never equals a text.
  if (a.is_char() || b.is_char()) return a.is_char() && b.is_char() && a.as_char() == b.as_char();
  return a.text() == b.text();
}

void GrammarErrors::add(ErrorItem item) {
  if (std::find(items_.begin(), items_.end(), item) != items_.end()) return;
  items_.push_back(std::move(item));
}

GrammarErrors GrammarErrors::merge(GrammarErrors first, GrammarErrors second) {
  if (second.position_ > first.position_) return second;
  if (first.position_ > second.position_) return first;
  for (auto& item : second.items_) first.add(std::move(item));
  return first;
}

void GrammarErrors::replace_expected(size_t start, std::string_view description) {
  std::vector<ErrorItem> kept;
  kept.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    // With start 1, Expected x, Unexpected y, Expected z keeps x and y, and the description
    // follows them.
    if (i < start || items_[i].kind() != ErrorItemKind::Expected) kept.push_back(std::move(items_[i]));
  }
  items_ = std::move(kept);
  expected_text(description);
}

GrammarErrors GrammarErrors::end_of_input_at(Position p) {
  GrammarErrors errors(p);
  errors.unexpected_end();
  return errors;
}

}  // namespace telvo::sdp
