/*
 * Serves the embedded pages over loopback HTTP and stands in for the native window's script
 * interface. HTML goes out with a script tag that loads kBridgeInternals; that script posts
 * commands to the invoke route and listens on the events route. test_bridge_emit copies each event
 * into the queue of every connected subscriber, and each event stream drains its own queue. The
 * server runs on a detached thread, so the command table and the assets must stay valid for as
 * long as it serves.
 */
#include "shell/test_bridge.hpp"

#include "paravonix/app/service_origins.hpp"

#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include "shell_integration/instance.hpp"
#include "shell_integration/shell_dir.hpp"

namespace paravonix::app {
namespace pj = paravonix::core::json;

namespace {

// One open event stream. The mutex guards the queue between test_bridge_emit, which fills it, and
// the stream's content provider, which empties it.
struct Subscriber {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::string> queue;
  bool closed = false;
};

// The list of open streams, shared by all server threads. Where both locks are needed, the hub's
// is taken before a subscriber's; keep that order to avoid a deadlock.
struct Hub {
  std::mutex m;
  std::list<std::shared_ptr<Subscriber>> subs;
};
Hub g_hub;

// The page must be opened with "#key=..." in its address, otherwise the script installs nothing;
// the fragment is not part of the request a browser sends. A 403 leaves the invoke promise
// unsettled for good, while other HTTP errors reject it.
constexpr const char* kBridgeInternals = R"JS((function () {
  if (window.__PARAVONIX_INTERNALS__) return;
  const m = /[#&]key=([^&]+)/.exec(location.hash);
  if (!m) return;
  const KEY = decodeURIComponent(m[1]);
  const listeners = new Map();
  let source = null;
  const ensureSource = () => {
    if (source) return;
    source = new EventSource('/__paravonix/events?key=' + encodeURIComponent(KEY));
    source.onmessage = (e) => {
      let msg; try { msg = JSON.parse(e.data); } catch { return; }
      const set = listeners.get(msg.event);
      if (set) for (const fn of [...set]) { try { fn(msg.payload); } catch (err) { console.error(err); } }
    };
  };
  window.__PARAVONIX_INTERNALS__ = Object.freeze({
    key: KEY,
    invoke(cmd, args, key) {
      return fetch('/__paravonix/invoke/' + encodeURIComponent(cmd), {
        method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Paravonix-Key': key === undefined ? KEY : key },
        body: JSON.stringify(args === undefined || args === null ? {} : args),
      }).then((r) => r.status === 200 ? r.json()
        : r.status === 403 ? new Promise(() => {})
        : Promise.reject(new Error('the bridge answered HTTP ' + r.status + ' to ' + cmd)))
        .then((r) => { if (r.ok) return r.value; throw r.error; });
    },
    listen(event, fn) {
      ensureSource();
      let set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      set.add(fn);
      return Promise.resolve(() => set.delete(fn));
    },
    setTitle(title) { document.title = String(title); return Promise.resolve(null); },
    closeWindow() { return Promise.resolve(null); },
  });
})();
)JS";

// The Host header must be exactly the loopback address and port, so even "localhost" is refused.
// Origin may be absent, as in plain navigation, but when present it must be the bridge itself.
bool host_ok(const httplib::Request& req, int port) {
  const std::string self = "127.0.0.1:" + std::to_string(port);
  if (req.get_header_value("Host") != self) return false;
  if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + self) return false;
  return true;
}

// A successful reply's text is already JSON and goes in raw, with empty text becoming null; an
// error is plain text and has to be quoted.
std::string reply_text(const CommandReply& r) {
  std::string t = r.ok ? "{\"ok\":true,\"value\":" + (r.text.empty() ? std::string("null") : r.text) + "}"
                       : "{\"ok\":false,\"error\":";
  if (!r.ok) {
    pj::append_quoted(t, r.text);
    t += "}";
  }
  return t;
}

}  // namespace

// The payload must be JSON without line breaks, because it is sent as a single "data:" line of the
// event stream.
void test_bridge_emit(std::string_view name, const std::string& payload_json) {
  std::string data = "{\"event\":";
  pj::append_quoted(data, name);
  data += ",\"payload\":" + (payload_json.empty() ? std::string("null") : payload_json) + "}";
  std::lock_guard l(g_hub.m);
  for (auto& s : g_hub.subs) {
    std::lock_guard sl(s->m);
    s->queue.push_back(data);
    s->cv.notify_one();
  }
}

int start_test_bridge(AssetTable assets, CommandTable& table, const std::string& key, const std::string& announce_file) {
  auto server = std::make_shared<httplib::Server>();
  // A larger body is refused before it is read; call_json refuses it too.
  server->set_payload_max_length(kMaxArgumentTextBytes);
  // The handlers are registered before the port is known, so they share this holder and read the
  // number when a request arrives.
  auto port_holder = std::make_shared<int>(0);
  CommandTable* tbl = &table;

  // The library would answer a browser with Brotli at its slowest setting: tens of seconds for a large
  // diff result on loopback, where compression buys nothing.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->Post(R"(/__paravonix/invoke/([A-Za-z0-9_]+))", [=](const httplib::Request& req, httplib::Response& res) {
    if (!host_ok(req, *port_holder) || !token_matches(req.get_header_value("X-Paravonix-Key"), key)) {
      res.status = 403;
      return;
    }
    // A failed command still answers HTTP 200; the page's script tells success from failure by the
    // "ok" member.
    auto reply = tbl->call_json(req.matches[1], req.body.empty() ? std::string_view("{}") : std::string_view(req.body));
    res.set_content(reply_text(reply), "application/json");
  });
  server->Get("/__paravonix/internals.js", [=](const httplib::Request& req, httplib::Response& res) {
    if (!host_ok(req, *port_holder)) {
      res.status = 403;
      return;
    }
    res.set_content(kBridgeInternals, "text/javascript");
  });
  server->Get("/__paravonix/events", [=](const httplib::Request& req, httplib::Response& res) {
    if (!host_ok(req, *port_holder) || !token_matches(req.get_param_value("key"), key)) {
      res.status = 403;
      return;
    }
    auto sub = std::make_shared<Subscriber>();
    {
      // Joining the hub before the stream starts means events emitted in between wait in the
      // queue.
      std::lock_guard l(g_hub.m);
      g_hub.subs.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          std::unique_lock l(sub->m);
          // Wakes after five seconds without events to send a comment line, which EventSource
          // ignores. The write also reveals a connection that has gone, so the stream can end.
          sub->cv.wait_for(l, std::chrono::seconds(5), [&] { return !sub->queue.empty(); });
          if (sub->queue.empty()) {
            const std::string ping = ": ping\n\n";
            return sink.write(ping.data(), ping.size());
          }
          while (!sub->queue.empty()) {
            const std::string chunk = "data: " + sub->queue.front() + "\n\n";
            sub->queue.pop_front();
            if (!sink.write(chunk.data(), chunk.size())) return false;
          }
          return true;
        },
        [sub](bool) {
          // Runs when the stream is over; without it the hub would go on queueing events for a
          // page that has left.
          std::lock_guard l(g_hub.m);
          g_hub.subs.remove(sub);
        });
  });
  // Matches any path, so it has to be registered after the specific GET routes, which are tried in
  // order.
  server->Get(R"(/.*)", [=](const httplib::Request& req, httplib::Response& res) {
    if (!host_ok(req, *port_holder)) {
      res.status = 403;
      return;
    }
    ServedAsset served = resolve_asset(assets, req.path);
    auto bytes = served.asset ? decompress_asset(*served.asset) : std::nullopt;
    if (!bytes) {
      res.status = 404;
      return;
    }
    if (served.html) {
      const std::string tag = "<script src=\"/__paravonix/internals.js\"></script>";
      // The tag goes right behind "<head>" (6 characters), so the internals exist before the
      // page's own scripts run.
      const auto head = bytes->find("<head>");
      if (head != std::string::npos) bytes->insert(head + 6, tag);
      else bytes->insert(0, tag);
      res.set_header("Content-Security-Policy", content_security_policy());
    }
    res.set_content(std::move(*bytes), served.asset->mime);
  });

  const int port = server->bind_to_any_port("127.0.0.1");
  if (port <= 0) return 0;
  *port_holder = port;
  // The port is stored before the thread starts, so no request can be checked against 0. The
  // lambda's shared pointer keeps the server alive after this function returns.
  std::thread([server] { server->listen_after_bind(); }).detach();
  std::string announce = "{\"port\":" + std::to_string(port) + ",\"key\":";
  pj::append_quoted(announce, key);
  announce += "}";
  // Written only after the port is bound, so whoever reads the file can connect at once.
  if (!announce_file.empty()) write_private_file(announce_file, announce);
  return port;
}

void start_test_bridge_if_asked(AssetTable assets, CommandTable& table, const std::string& key) {
  const char* file = std::getenv(kTestBridgeFileVariable);
  // An empty variable counts as unset.
  if (!file || !*file) return;
  apply_test_service_environment();
  start_test_bridge(assets, table, key, file);
}

}  // namespace paravonix::app
