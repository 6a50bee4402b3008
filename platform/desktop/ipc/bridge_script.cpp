/*
 * Builds the page's `window.__TELVO__` script as one immediately invoked function in two halves.
 * The prologue declares the constants, the request helpers and a still open `bridge` object; the
 * epilogue adds the delivery hook, freezes the object and publishes it. Plugin text goes between
 * them, where it can use the prologue's locals and extend `bridge`. Values from the C++ side enter
 * through `@...@` holes as JSON string literals. In the page, commands and channel fetches share
 * one POST helper, and the `Telvo-Result` header decides between success and failure.
 */
#include "platform/desktop/ipc/bridge_script.h"

#include <nlohmann/json.hpp>

namespace telvo::desktop {

namespace {

// A channel starts its fetch loop on construction and ends it on a failed fetch or a result other
// than `ok`. Empty lengths mean no message, so the loop just asks again; lengths "3,5" cut the
// buffer at 0-3 and 3-8. Handler errors are rethrown from a timer, so one failing callback stops
// neither the loop nor the other listeners. `listen` stores its handler before the call, so an
// event that comes ahead of the answer still finds it.
constexpr std::string_view kPrologue = R"JS((() => {
'use strict';
if (Object.prototype.hasOwnProperty.call(window, '__TELVO__')) return;
const KEY = @KEY@;
const FETCH = @FETCH@;
const PREFIX = @PREFIX@;
const KEY_HEADER = @KEY_HEADER@;
const CHANNEL_HEADER = @CHANNEL_HEADER@;
const realFetch = window.fetch.bind(window);
const post = (command, headers, body) => {
  headers[KEY_HEADER] = KEY;
  return realFetch(PREFIX + encodeURIComponent(command), {method: 'POST', headers, body, cache: 'no-store'});
};
const reply = async (response) => {
  const text = await response.text();
  const value = text.length ? JSON.parse(text) : null;
  if (response.headers.get('Telvo-Result') !== 'ok') throw value;
  return value;
};
const later = (error) => setTimeout(() => { throw error; }, 0);
const invoke = async (command, args) => {
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
    return reply(await post(command, {'Content-Type': 'application/octet-stream'}, args));
  }
  const text = JSON.stringify(args === undefined ? {} : args);
  return reply(await post(command, {'Content-Type': 'application/json'}, text));
};
let nextChannel = 1;
class Channel {
  #id;
  constructor(onmessage) {
    this.#id = nextChannel++;
    this.onmessage = onmessage || (() => {});
    this.#pump();
  }
  get id() { return this.#id; }
  async #pump() {
    for (;;) {
      let buffer, lengths;
      try {
        const response = await post(FETCH, {[CHANNEL_HEADER]: String(this.#id)}, null);
        if (response.headers.get('Telvo-Result') !== 'ok') return;
        lengths = (response.headers.get('Telvo-Lengths') || '').split(',').filter((n) => n.length).map(Number);
        buffer = await response.arrayBuffer();
      } catch (error) {
        return;
      }
      if (lengths.length === 1) {
        try { this.onmessage(buffer); } catch (error) { later(error); }
        continue;
      }
      let at = 0;
      for (const length of lengths) {
        const message = buffer.slice(at, at + length);
        at += length;
        try { this.onmessage(message); } catch (error) { later(error); }
      }
    }
  }
  toJSON() { return '__CHANNEL__:' + this.#id; }
}
const handlers = new Map();
let nextHandler = 1;
const event = Object.freeze({
  async listen(name, handler) {
    const id = nextHandler++;
    handlers.set(id, {name, handler});
    try {
      await invoke('plugin:event|listen', {event: name, handler: id});
    } catch (error) {
      handlers.delete(id);
      throw error;
    }
    return () => event.unlisten(name, id);
  },
  async unlisten(name, id) {
    handlers.delete(id);
    await invoke('plugin:event|unlisten', {event: name, handler: id});
  },
  emit: (name, payload) => invoke('plugin:event|emit', {event: name, payload: payload === undefined ? null : payload}),
  emitTo: (target, name, payload) =>
      invoke('plugin:event|emit_to', {target, event: name, payload: payload === undefined ? null : payload}),
});
const deliver = (name, payload) => {
  for (const [id, entry] of handlers) {
    if (entry.name !== name) continue;
    try { entry.handler({event: name, id, payload}); } catch (error) { later(error); }
  }
};
const bridge = {
  invoke,
  Channel,
  event,
  os: 'linux',
  app: Object.freeze({
    getName: () => invoke('plugin:app|name'),
    getVersion: () => invoke('plugin:app|version'),
    getIdentifier: () => invoke('plugin:app|identifier'),
  }),
};
)JS";

// `__deliver` must be defined before the freeze, which refuses new properties. It is
// non-enumerable by default, and the fixed window property cannot be reassigned by page code.
constexpr std::string_view kEpilogue = R"JS(
Object.defineProperty(bridge, '__deliver', {value: deliver});
Object.freeze(bridge);
Object.defineProperty(window, '__TELVO__', {value: bridge, enumerable: false, writable: false, configurable: false});
})();
)JS";

// Fills the first occurrence only; an absent hole leaves the text as it is.
void replace(std::string& text, std::string_view hole, const std::string& value) {
  auto at = text.find(hole);
  if (at != std::string::npos) text.replace(at, hole.size(), value);
}

// Quotes and escapes, so `a"b` becomes `"a\"b"`. The text must be UTF-8, since `dump` throws on
// anything else.
std::string js_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

}  // namespace

std::string bridge_script(std::string_view invoke_key, const std::vector<std::string>& plugin_scripts) {
  std::string script(kPrologue);
  replace(script, "@KEY@", js_string(invoke_key));
  replace(script, "@FETCH@", js_string(kChannelFetchCommand));
  replace(script, "@PREFIX@", js_string(kIpcPathPrefix));
  replace(script, "@KEY_HEADER@", js_string(kKeyHeader));
  replace(script, "@CHANNEL_HEADER@", js_string(kChannelHeader));
  // Each addition gets its own block, so two plugins may declare the same `const` name. The
  // newline before the closing brace keeps a trailing `//` comment from swallowing it.
  for (const auto& addition : plugin_scripts) {
    script += "{\n";
    script += addition;
    script += "\n}\n";
  }
  script += kEpilogue;
  return script;
}

}  // namespace telvo::desktop
