/*
 * Maps an asset path to a content type by looking up the lower-cased text after the last dot of
 * its file name in a fixed table.
 */
#include "platform/desktop/content_type.h"

#include <array>
#include <utility>

#include "engine/common/text.h"

namespace telvo::desktop {

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"wasm", "application/wasm"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"webmanifest", "application/manifest+json"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/plain; charset=utf-8"},
  }};
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The directory part is cut off first, so the dot in "/v1.2/LICENSE" does not count as the start
  // of an extension.
  auto dot = name.rfind('.');
  // A name whose only dot leads it, such as ".config", counts as having no extension; "name." has
  // an empty one and ends as opaque bytes.
  if (dot == std::string_view::npos || dot == 0) return "text/plain; charset=utf-8";
  auto extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : kTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace telvo::desktop
