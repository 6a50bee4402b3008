#pragma once
// The page script of the IPC bridge, injected at document start into own
// pages of the permitted window. It defines one frozen global object,
// `window.__TELVO__`:
//   invoke(command, args)      JSON arguments, or an ArrayBuffer / typed array
//                              sent as the raw body; resolves with the JSON
//                              result, rejects with the error text.
//   new Channel(onmessage)     a byte channel; serialises as "__CHANNEL__:<n>";
//                              onmessage gets each message as an ArrayBuffer.
//   event.listen(name, fn)     resolves with an unlisten function; fn gets
//                              {event, id, payload}.
//   event.unlisten(name, id), event.emit(name, payload),
//   event.emitTo(label, name, payload)
//   app.getName(), app.getVersion(), app.getIdentifier(), os
// plus what the plugins add (clipboard, deepLink).
#include <string>
#include <string_view>
#include <vector>

namespace telvo::desktop {

// The path prefix of IPC requests on the asset scheme; the command name
// (percent-encoded) follows it.
inline constexpr std::string_view kIpcPathPrefix = "/__ipc__/";
// The framework's own command through which a channel's page side fetches
// its messages.
inline constexpr std::string_view kChannelFetchCommand = "__channel_fetch__";
// Request headers of the bridge.
inline constexpr const char* kKeyHeader = "Telvo-Invoke-Key";
inline constexpr const char* kChannelHeader = "Telvo-Channel";

// The whole bridge script for one start: the invoke key, the OS name and the
// plugins' additions (each a script body that extends the `bridge` object in
// scope before it is frozen).
std::string bridge_script(std::string_view invoke_key, const std::vector<std::string>& plugin_scripts);

}  // namespace telvo::desktop
