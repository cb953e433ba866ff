// The script every page of ours gets before its own: the command channel, events and window calls, bound to
// this start's key.
#include <cstdlib>
#include <string>

#include "paravonix/app/command_table.hpp"
#include "paravonix/core/json.hpp"
#include "shell/desktop_shell.hpp"

namespace paravonix::app {
namespace pj = paravonix::core::json;

std::string internals_script(const std::string& key) {
  std::string quoted_key;
  pj::append_quoted(quoted_key, key);
  std::string too_large;
  pj::append_quoted(too_large, kArgumentTextTooLarge);
  return R"JS((function () {
  if (location.protocol !== 'paravonix:' || window.__PARAVONIX_INTERNALS__) return;
  const KEY = )JS" + quoted_key + R"JS(;
  const LIMIT = )JS" + std::to_string(kMaxArgumentTextBytes) + R"JS(;
  const TOO_LARGE = )JS" + too_large + R"JS(;
  const MARKS = )JS" + (std::getenv("PARAVONIX_TIMING") ? "true" : "false") + R"JS(;
  const CLOSE = 'paravonix://close-requested';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.paravonix;
  const post = (m) => handler.postMessage(JSON.stringify(m)).then((r) => (typeof r === 'string' ? JSON.parse(r) : r));
  const utf8Length = (s) => {
    let n = 0;
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      if (c < 0x80) n += 1;
      else if (c < 0x800) n += 2;
      else if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.length) { n += 4; i++; }
      else n += 3;
    }
    return n;
  };
  // A large answer comes packed ("~" and Base64 gzip pieces joined by ","), unpacked by the page's own
  // native decompression.
  const UNPACKS = typeof DecompressionStream === 'function' && typeof TextDecoder === 'function' && typeof Response === 'function';
  const unpack = (r) => {
    if (typeof r !== 'string' || r.charCodeAt(0) !== 126) return r;
    return Promise.all(r.slice(1).split(',').map((b64) => {
      const bin = atob(b64);
      const bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
      // Blobs live in another process of WebKit's: the bytes stay in streams and buffers of this one.
      return new Response(new Response(bytes).body.pipeThrough(new DecompressionStream('gzip'))).arrayBuffer();
    })).then((parts) => {
      if (MARKS) performance.mark('unpack:inflated');
      // Decoded and parsed in one step by the response: the text never becomes a page string.
      const all = new Uint8Array(parts.reduce((n, b) => n + b.byteLength, 0));
      let at = 0;
      for (const b of parts) { all.set(new Uint8Array(b), at); at += b.byteLength; }
      return new Response(all).json();
    });
  };
  const listeners = new Map();
  const internals = {
    key: KEY,
    invoke(cmd, args, key) {
      let text;
      try { text = JSON.stringify(args === undefined || args === null ? {} : args); } catch (e) { return Promise.reject(String(e)); }
      // The native side refuses a larger argument text unread: say so here rather than never answer.
      if (text.length > LIMIT || (text.length > LIMIT / 3 && utf8Length(text) > LIMIT)) return Promise.reject(TOO_LARGE);
      const M = MARKS ? (n) => performance.mark(cmd + ':' + n) : () => {};
      M('post');
      return handler.postMessage('{"op":"invoke","cmd":' + JSON.stringify(String(cmd)) + ',"key":' +
                                 JSON.stringify(key === undefined ? KEY : key) + (UNPACKS ? ',"packed":true' : '') + ',"args":' + text + '}')
        .then((r) => { M('got'); return unpack(r) })
        .then((r) => { M('unpacked'); const v = (typeof r === 'string' ? JSON.parse(r) : r); M('parsed'); return v })
        .then((r) => { if (r && r.ok) return r.value; throw (r ? r.error : 'channel closed'); });
    },
    listen(event, fn) {
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      set.add(fn);
      if (event === CLOSE) post({ op: 'holdClose', key: KEY, on: true });
      return Promise.resolve(() => {
        set.delete(fn);
        if (event === CLOSE && set.size === 0) post({ op: 'holdClose', key: KEY, on: false });
      });
    },
    setTitle(title) { return post({ op: 'setTitle', key: KEY, title: String(title) }); },
    closeWindow() { return post({ op: 'close', key: KEY }); },
    __emit(event, payload) {
      const set = listeners.get(event);
      if (!set) return;
      for (const fn of [...set]) { try { fn(payload); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, '__PARAVONIX_INTERNALS__', { value: Object.freeze(internals) });
})();)JS";
}

}  // namespace paravonix::app
