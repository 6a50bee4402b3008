#pragma once
// Content types of the files served on the asset scheme.
#include <string_view>

namespace telvo::desktop {

// The content type for an asset path, chosen by its extension: pages, module
// and classic scripts, WebAssembly (which the page's streaming compile
// requires as "application/wasm"), style sheets, fonts, images, the web-app
// manifest and plain texts. A file name without an extension (licence texts)
// is plain text; an unknown extension is served as opaque bytes.
std::string_view content_type_for(std::string_view path);

}  // namespace telvo::desktop
