// The script every page of ours gets before its own: the command channel, events and window calls, bound to
// this start's key.
#include <cstdlib>
#include <string>

#include "paravonix/app/command_table.hpp"
#include "paravonix/core/json.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/kept_texts.hpp"

namespace paravonix::app {
namespace pj = paravonix::core::json;

// The result is one self-running function, built from raw-string pieces with values spliced in
// between. It does nothing on a page of another scheme or where the object already exists, so a
// second run keeps the first object with its listeners and kept texts. An invoke goes through
// send: arguments equal to a kept text travel as null beside that text's number, and the answer is
// unpacked, parsed and searched for newly kept texts. A resend answer makes send run again with
// `whole` set, which leaves the numbers out, so it repeats at most once; a call with `after`
// rejects with 'resend' instead.
std::string internals_script(const std::string& key) {
  std::string quoted_key;
  // Quoting makes the key a complete script string literal, quotes included. Spliced in raw, a
  // quote or backslash inside it would end or alter the literal and could keep the whole script
  // from parsing. The two numbers further down need no quoting.
  pj::append_quoted(quoted_key, key);
  std::string too_large;
  // send rejects with this text when the arguments are too large. The limit is in UTF-8 bytes,
  // while a script string's length counts UTF-16 units, each worth one to three bytes. With a
  // limit of 300, 301 units are refused without counting, 100 or fewer always fit, and only
  // lengths between are measured by utf8Length: 150 units of "é" make 300 bytes and pass, 151 make
  // 302 and do not. The KEPT_MIN / 3 test in keptRefs rests on the same ratio.
  pj::append_quoted(too_large, kArgumentTextTooLarge);
  // Packed pieces are inflated side by side, yet Promise.all keeps their order, and the bytes are
  // joined before decoding because a character may be split between chunks. In inflate the writes
  // are not awaited, since they could wait forever while nobody reads; a bad stream shows up as a
  // failing read. CLOSE must stay equal to kCloseRequestedEvent, or listening for that event no
  // longer posts holdClose. __emit walks a copy of the set, so a listener may remove itself, and
  // one that throws does not stop the rest. PARAVONIX_TIMING turns the marks on with any value,
  // even 0.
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
  const UNPACKS = typeof DecompressionStream === 'function' && typeof TextDecoder === 'function';
  const fromBase64 = typeof Uint8Array.fromBase64 === 'function' ? (b64) => Uint8Array.fromBase64(b64) : (b64) => {
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  };
  // Written straight into the decompressor and read chunk by chunk: a body piped through it, or a response
  // made of its output, costs about twice as long.
  const inflate = async (bytes) => {
    const ds = new DecompressionStream('gzip');
    const w = ds.writable.getWriter();
    w.write(bytes).catch(() => {});
    w.close().catch(() => {});
    const rd = ds.readable.getReader();
    const chunks = [];
    for (;;) {
      const { value, done } = await rd.read();
      if (done) return chunks;
      chunks.push(value);
    }
  };
  const unpack = (r) => {
    if (typeof r !== 'string' || r.charCodeAt(0) !== 126) return r;
    return Promise.all(r.slice(1).split(',').map((b64) => inflate(fromBase64(b64)))).then((pieces) => {
      if (MARKS) performance.mark('unpack:inflated');
      let size = 0;
      for (const p of pieces) for (const c of p) size += c.byteLength;
      let all = new Uint8Array(size);
      let at = 0;
      for (const p of pieces) for (const c of p) { all.set(c, at); at += c.byteLength; }
      pieces.length = 0;
      // Decoded to one string and parsed: about half the time the response's own json() takes here. Only the
      // string is held while it is parsed.
      const text = new TextDecoder().decode(all);
      all = null;
      return JSON.parse(text);
    });
  };
  // Large texts the window handed over and still keeps, newest last: an argument that is one of them goes
  // back by its number. The window keeps more than the page remembers; it asks again for one it let go.
  const KEPT_MIN = )JS" + std::to_string(kKeptTextMinBytes) + R"JS(;
  const kept = [];
  const remember = (r) => {
    if (!r || !r.ok || !r.kept || !r.value || typeof r.value !== 'object') return;
    for (const k of Object.keys(r.kept)) {
      const text = r.value[k];
      if (typeof text !== 'string' || !Number.isSafeInteger(r.kept[k])) continue;
      kept.push({ text, id: r.kept[k] });
      if (kept.length > 4) kept.shift();
    }
  };
  const keptRefs = (args) => {
    if (!kept.length || !args || typeof args !== 'object' || Array.isArray(args)) return null;
    let refs = null;
    for (const k of Object.keys(args)) {
      const v = args[k];
      if (typeof v !== 'string' || v.length < KEPT_MIN / 3) continue;
      for (let i = kept.length - 1; i >= 0; i--) if (kept[i].text === v) { (refs || (refs = {}))[k] = kept[i].id; break; }
    }
    return refs;
  };
  // `opts.tag` names a call; `opts.after` ({arg: name}) takes the texts kept from named calls' answers for
  // arguments the page does not have yet, and the window runs the call once they are answered.
  const send = (cmd, args, key, whole, opts) => {
    let text;
    const refs = whole ? null : keptRefs(args);
    const tag = opts && typeof opts.tag === 'string' ? opts.tag : null;
    const after = opts && opts.after && typeof opts.after === 'object' ? opts.after : null;
    let sent = args;
    if (refs || after) { sent = { ...args }; for (const k of Object.keys({ ...refs, ...after })) sent[k] = null; }
    try { text = JSON.stringify(sent === undefined || sent === null ? {} : sent); } catch (e) { return Promise.reject(String(e)); }
    // The native side refuses a larger argument text unread: say so here rather than never answer.
    if (text.length > LIMIT || (text.length > LIMIT / 3 && utf8Length(text) > LIMIT)) return Promise.reject(TOO_LARGE);
    const M = MARKS ? (n) => performance.mark(cmd + ':' + n) : () => {};
    M('post');
    return handler.postMessage('{"op":"invoke","cmd":' + JSON.stringify(String(cmd)) + ',"key":' +
                               JSON.stringify(key === undefined ? KEY : key) + (UNPACKS ? ',"packed":true' : '') + ',"keeps":true' +
                               (refs ? ',"kept":' + JSON.stringify(refs) : '') + (tag ? ',"tag":' + JSON.stringify(tag) : '') +
                               (after ? ',"after":' + JSON.stringify(after) : '') + ',"args":' + text + '}')
      .then((r) => { M('got'); return unpack(r) })
      .then((r) => { M('unpacked'); const v = (typeof r === 'string' ? JSON.parse(r) : r); M('parsed'); return v })
      .then((r) => {
        if (r && r.resend && refs && !after) return send(cmd, args, key, true, opts);
        if (r && r.resend) throw 'resend';
        remember(r);
        if (r && r.ok) return r.value;
        throw (r ? r.error : 'channel closed');
      });
  };
  const listeners = new Map();
  const internals = {
    key: KEY,
    invoke(cmd, args, key, opts) { return send(cmd, args, key, false, opts); },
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
