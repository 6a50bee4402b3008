/*
 * Maps each conversion failure to a string literal, so the returned view stays valid for the whole
 * program.
 */
#include "engine/sdp/parse/integer.h"

namespace telvo::sdp {

std::string_view integer_error_text(IntegerError error) {
  switch (error) {
    case IntegerError::Empty:
      return "cannot parse integer from empty string";
    case IntegerError::InvalidDigit:
      return "invalid digit found in string";
    case IntegerError::TooLarge:
      return "number too large to fit in target type";
    case IntegerError::Zero:
      return "number would be zero for non-zero type";
  }
  // Reached only by a value outside the enumerators.
  return "invalid digit found in string";
}

}  // namespace telvo::sdp
