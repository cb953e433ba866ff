#include "shell/desktop_shell.hpp"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "commands/argument_text.hpp"
#include "commands/registry.hpp"
#include "lib/random_text.hpp"
#include "lib/setup.hpp"
#include "lib/window_state.hpp"
#include "paravonix/app/command_table.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/app/save_dialog_provider.hpp"
#include "paravonix/core/temps_in_flight.hpp"
#include "commands/shell_commands.hpp"
#include "shell/desktop_services.hpp"
#include "shell/dialog_process.hpp"
#include "shell/drop_payload.hpp"
#include "shell/kept_texts.hpp"
#include "shell/packed_reply.hpp"
#include "shell/permission_policy.hpp"
#include "shell/test_bridge.hpp"
#include "shell_integration/instance.hpp"
#include "shell_integration/pending_opens.hpp"

namespace paravonix::app {
namespace fs = std::filesystem;
namespace pj = paravonix::core::json;

namespace {

// ---------------------------------------------------------------------------------------------------------
// Main-thread hand-over

void run_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// With PARAVONIX_TIMING set, the steps of a large command answer are logged (milliseconds since start).
void timing_mark(const char* what, std::size_t bytes = 0) {
  static const bool on = std::getenv("PARAVONIX_TIMING") != nullptr;
  if (!on) return;
  static const auto t0 = std::chrono::steady_clock::now();
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::fprintf(stderr, "[timing] %10.1f ms %s %zu\n", ms, what, bytes);
}

// ---------------------------------------------------------------------------------------------------------
// The built-in application context

struct AppContext {
  std::string product = "Paravonix";
  std::string version = "1.5.0";
  std::string identifier = "invalid.paravonix.app";
  std::string title = "Paravonix";
  int width = 1400, height = 900, min_width = 1024, min_height = 680;
  std::string start_url = std::string(kAppOrigin) + "/index.html";
};

// Made on a thread of its own with an 8 MiB stack while the main thread waits.
std::unique_ptr<AppContext> make_context_on_big_stack() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  std::unique_ptr<AppContext> ctx;
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        try {
          static_cast<std::unique_ptr<AppContext>*>(out)->reset(new AppContext());
        } catch (...) {
        }
        return nullptr;
      },
      &ctx);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (!ctx) {
    std::fputs("Paravonix: the application context could not be created\n", stderr);
    std::exit(101);
  }
  return ctx;
}

// ---------------------------------------------------------------------------------------------------------
// Window geometry in physical pixels

class GtkGeometry : public WindowGeometry {
 public:
  explicit GtkGeometry(GtkWindow* w) : window_(w) {}
  bool maximized = false;  // tracked from window-state events

  std::optional<bool> is_maximized() override { return maximized; }
  std::optional<WindowSize> outer_size() override {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    if (gw) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      return WindowSize{std::int64_t(r.width) * scale, std::int64_t(r.height) * scale};
    }
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return WindowSize{std::int64_t(w) * scale, std::int64_t(h) * scale};
  }
  std::optional<WindowPos> outer_position() override {
    if (!has_positions()) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!gw) return std::nullopt;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    GdkRectangle r;
    gdk_window_get_frame_extents(gw, &r);
    return WindowPos{std::int64_t(r.x) * scale, std::int64_t(r.y) * scale};
  }
  std::optional<std::vector<MonitorRect>> monitors() override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
    if (!d) return std::nullopt;
    std::vector<MonitorRect> out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      GdkMonitor* m = gdk_display_get_monitor(d, i);
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      const int s = gdk_monitor_get_scale_factor(m);
      out.push_back({std::int64_t(g.x) * s, std::int64_t(g.y) * s, std::int64_t(g.width) * s, std::int64_t(g.height) * s});
    }
    return out;
  }
  void set_outer_size(std::uint32_t width, std::uint32_t height) override {
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    // The frame is the difference between the outer and the inner size, when the window is mapped.
    int fw = 0, fh = 0;
    if (GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_))) {
      GdkRectangle r;
      gdk_window_get_frame_extents(gw, &r);
      fw = r.width - gdk_window_get_width(gw);
      fh = r.height - gdk_window_get_height(gw);
    }
    const int w = std::max(1, int(width) / scale - fw), h = std::max(1, int(height) / scale - fh);
    gtk_window_resize(window_, w, h);
  }
  void set_outer_position(std::int32_t x, std::int32_t y) override {
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    gtk_window_move(window_, x / scale, y / scale);
  }
  void maximize() override { gtk_window_maximize(window_); }
  bool has_positions() override {
    GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(window_));
    return !(d && std::string_view(G_OBJECT_TYPE_NAME(d)) == "GdkWaylandDisplay");
  }

 private:
  GtkWindow* window_;
};

// ---------------------------------------------------------------------------------------------------------
// The shell

struct Shell {
  std::unique_ptr<AppContext> context;
  AssetTable assets;
  std::string key;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<GtkGeometry> geometry;
  std::unique_ptr<MainWindowStateHandler> window_state;
  std::shared_ptr<AppState> state;
  KeptTexts kept;  // before the table: a command still finishing as the window goes may keep its text
  NamedCalls named;
  struct Waiting;
  std::vector<std::unique_ptr<Waiting>> waiting;  // calls that take the texts of named calls not answered yet
  std::unique_ptr<CommandTable> table;
  fs::path instance_file;
  bool page_holds_close = false;
  bool closing = false;
  bool drag_inside = false;
  bool drop_started = false;
  std::vector<WebKitScriptMessageReply*> unanswered;  // wrong-key calls are kept, never answered
  // The native dialogs, each a process of its own; those still open when the program ends answer as cancelled.
  std::shared_ptr<DialogProcesses> dialogs;
};

// A call that waits for named calls' texts.
struct Shell::Waiting {
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::string name, tag;
  pj::Document args;
  pj::Value after;
  bool page_unpacks, keeps;
};

Shell* g_shell = nullptr;
void call_finished(const std::string& tag, std::optional<std::uint64_t> id);

void emit_to_page(std::string_view name, const std::string& payload_json) {
  if (!g_shell || !g_shell->view) return;
  std::string script = "window.__PARAVONIX_INTERNALS__&&window.__PARAVONIX_INTERNALS__.__emit(";
  pj::append_quoted(script, name);
  script += ",";
  script += payload_json.empty() ? std::string("null") : payload_json;
  script += ");";
  webkit_web_view_evaluate_javascript(g_shell->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void emit_event_any_thread(std::string_view name, std::string payload) {
  test_bridge_emit(name, payload);
  run_on_main([n = std::string(name), p = std::move(payload)] { emit_to_page(n, p); });
}

void raise_window() {
  run_on_main([] {
    if (!g_shell || !g_shell->window) return;
    gtk_window_deiconify(g_shell->window);
    gtk_widget_show(GTK_WIDGET(g_shell->window));
    gtk_window_present(g_shell->window);
  });
}

bool page_is_ours(WebKitWebView* view) {
  if (!view) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_app_origin_url(uri, kAppOrigin);
}

// Serves the embedded files under paravonix://app/.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  timing_mark(path ? path : "?");
  if (std::getenv("PARAVONIX_DEVTOOLS")) std::fprintf(stderr, "scheme request %s\n", uri ? uri : "(null)");
  ServedAsset served;
  if (g_shell && uri && is_app_origin_url(uri, kAppOrigin)) served = resolve_asset(g_shell->assets, path ? path : "/");
  std::optional<std::string> bytes;
  if (served.asset) bytes = decompress_asset(*served.asset);
  if (!bytes) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* heap = new std::string(std::move(*bytes));
  GBytes* gb = g_bytes_new_with_free_func(heap->data(), heap->size(),
                                          [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gb);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gb)));
  webkit_uri_scheme_response_set_content_type(resp, served.asset->mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (served.html) soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy().c_str());
  soup_message_headers_set_content_type(headers, served.asset->mime, nullptr);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(gb);
}

// Told to a call whose texts the window no longer has: the page sends them itself.
constexpr const char* kResend = "{\"ok\":false,\"resend\":true}";
constexpr std::string_view kOkHead = "{\"ok\":true,\"value\":";

// The end of a good answer: the numbers of the texts kept from it, if any.
std::string ok_tail(std::string_view kept) {
  return kept.empty() ? std::string("}") : ",\"kept\":" + std::string(kept) + "}";
}

std::string reply_text(const CommandReply& r, std::string_view kept = {}) {
  std::string text;
  if (r.ok) {
    const std::string_view value = r.text.empty() ? std::string_view("null") : std::string_view(r.text);
    const std::string tail = ok_tail(kept);
    text.reserve(kOkHead.size() + value.size() + tail.size());
    text += kOkHead;
    text += value;
    text += tail;
  } else {
    text = "{\"ok\":false,\"error\":";
    pj::append_quoted(text, r.text);
    text += "}";
  }
  return text;
}

void return_text(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
  // Handed over as one string that the page parses: WebKit copies a large object graph to the page
  // value by value (tens of seconds for a big diff), a string in one piece.
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* v = jsc_value_new_string_from_bytes(ctx, bytes);
  g_bytes_unref(bytes);
  timing_mark("reply string made", text.size());
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  timing_mark("reply returned");
}

void reply_json(WebKitScriptMessageReply* reply, JSCContext* ctx, const CommandReply& r) {
  return_text(reply, ctx, reply_text(r));
}

// Runs on the command's own thread: a large answer is packed there, off the main thread.
void answer_on_main(WebKitScriptMessageReply* reply, JSCContext* ctx, CommandReply r, bool page_unpacks,
                    KeptTexts* kept, const std::string& command, const std::string& tag) {
  timing_mark("command done", r.text.size());
  std::optional<std::uint64_t> id;
  const std::string kept_json = kept && r.ok ? keep_answer_text(*kept, command, r.text, &id) : std::string();
  std::string text;
  if (page_unpacks && r.ok && r.text.size() >= kPackedReplyMinBytes) {
    // Packed from its parts: a large answer is not copied once more to put the envelope around it.
    const std::string tail = ok_tail(kept_json);
    const std::string_view parts[] = {kOkHead, r.text, tail};
    text = pack_reply(parts);
    timing_mark("reply packed", text.size());
  }
  if (text.empty()) text = reply_text(r, kept_json);
  run_on_main([reply, ctx, text = std::move(text), tag, id] {
    // The window may be gone while the end waits for writes: nobody reads the answer then.
    if (g_shell && g_shell->window) return_text(reply, ctx, text);
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
    if (!tag.empty()) call_finished(tag, id);
  });
}

// Hands a call to the command table; the reply and the context are the call's own references.
void dispatch_call(WebKitScriptMessageReply* reply, JSCContext* ctx, std::string name, pj::Document args,
                   bool page_unpacks, bool keeps, std::string tag) {
  Shell& s = *g_shell;
  CommandRequest req;
  req.name = name;
  req.args = std::move(args);
  KeptTexts* kept = keeps ? &s.kept : nullptr;
  if (!tag.empty()) s.named.started(tag);
  req.respond = [reply, ctx, page_unpacks, kept, name, tag](CommandReply r) {
    answer_on_main(reply, ctx, std::move(r), page_unpacks, kept, name, tag);
  };
  timing_mark("message parsed");
  if (!s.table->dispatch(std::move(req))) {
    reply_json(reply, ctx, CommandReply{false, fill_template("Command {} not found", {name})});
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
    if (!tag.empty()) call_finished(tag, std::nullopt);
  }
}

// Starts the waiting calls whose named calls are all answered; one that names a call without a kept text is
// told to send its arguments itself.
void call_finished(const std::string& tag, std::optional<std::uint64_t> id) {
  if (!g_shell) return;
  Shell& s = *g_shell;
  s.named.finished(tag, id);
  // One call at a time, looked for from the start again: starting one may finish others.
  for (;;) {
    pj::Value refs;
    auto state = NamedCalls::State::pending;
    auto it = std::find_if(s.waiting.begin(), s.waiting.end(), [&](const auto& w) {
      state = s.named.refs_for(w->after, refs);
      return state != NamedCalls::State::pending;
    });
    if (it == s.waiting.end()) return;
    std::unique_ptr<Shell::Waiting> mine = std::move(*it);
    s.waiting.erase(it);
    if (state == NamedCalls::State::ready && restore_kept_args(mine->args.root, refs, s.kept)) {
      dispatch_call(mine->reply, mine->ctx, std::move(mine->name), std::move(mine->args), mine->page_unpacks, mine->keeps,
                    std::move(mine->tag));
    } else {
      return_text(mine->reply, mine->ctx, kResend);
      webkit_script_message_reply_unref(mine->reply);
      g_object_unref(mine->ctx);
    }
  }
}

// Room for the message around the argument text: operation, command name and key.
constexpr std::size_t kEnvelopeBytes = 64 * 1024;

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  Shell& s = *g_shell;
  // Messages from a page outside our origin, or without this start's key, get no answer at all.
  auto keep_unanswered = [&] {
    webkit_script_message_reply_ref(reply);
    s.unanswered.push_back(reply);
    if (s.unanswered.size() > 4096) {  // bounded: the oldest are let go
      webkit_script_message_reply_unref(s.unanswered.front());
      s.unanswered.erase(s.unanswered.begin());
    }
    return TRUE;
  };
  if (!jsc_value_is_string(value) || !page_is_ours(s.view)) return keep_unanswered();
  timing_mark("message in");
  gchar* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  timing_mark("message text", text.size());
  // Our page refuses a larger argument text before sending it; a message this large is not from it.
  if (text.size() > kMaxArgumentTextBytes + kEnvelopeBytes) return keep_unanswered();
  drop_unread_envelope_members(text, [&](std::string_view name) -> const std::vector<std::string>* {
    const CommandTable::Entry* e = s.table->find(name);
    return e ? &e->keys : nullptr;
  });
  auto doc = pj::parse_document_owned(std::move(text));
  if (!doc || !doc->root.is_object()) return keep_unanswered();
  const auto& root = doc->root;
  auto str = [&](const char* k) -> std::string {
    auto it = root.find(k);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!token_matches(str("key"), s.key)) return keep_unanswered();
  JSCContext* ctx = jsc_value_get_context(value);
  const std::string op = str("op");
  if (op == "invoke") {
    const std::string name = str("cmd");
    pj::Document args;
    if (auto it = doc->root.find("args"); it != doc->root.end()) args.root = std::move(*it);
    // Duplicate keys inside the arguments keep their record-level meaning.
    for (const auto& d : doc->duplicates)
      if (d.pointer.rfind("/args", 0) == 0) args.duplicates.push_back({d.pointer.substr(5), d.key});
    auto flag = [&](const char* k) {
      const auto it = root.find(k);
      return it != root.end() && it->is_boolean() && it->get<bool>();
    };
    // Texts the page sends back by number; one no longer kept makes it send the arguments whole.
    if (auto refs = root.find("kept"); refs != root.end() && !restore_kept_args(args.root, *refs, s.kept)) {
      return_text(reply, ctx, kResend);
      return TRUE;
    }
    std::string tag = str("tag");
    const bool page_unpacks = flag("packed"), keeps = flag("keeps");
    // Texts of calls the page named and sent before this one: it waits for their answers.
    if (auto after = root.find("after"); after != root.end()) {
      pj::Value refs;
      const auto state = s.named.refs_for(*after, refs);
      if (state == NamedCalls::State::missing || (state == NamedCalls::State::ready && !restore_kept_args(args.root, refs, s.kept)) ||
          (state == NamedCalls::State::pending && s.waiting.size() >= 16)) {
        return_text(reply, ctx, kResend);
        return TRUE;
      }
      if (state == NamedCalls::State::pending) {
        webkit_script_message_reply_ref(reply);
        g_object_ref(ctx);
        s.waiting.push_back(std::make_unique<Shell::Waiting>(
            Shell::Waiting{reply, ctx, name, std::move(tag), std::move(args), *after, page_unpacks, keeps}));
        return TRUE;
      }
    }
    webkit_script_message_reply_ref(reply);
    g_object_ref(ctx);
    dispatch_call(reply, ctx, name, std::move(args), page_unpacks, keeps, std::move(tag));
    return TRUE;
  }
  CommandReply done{true, "null"};
  if (op == "setTitle") {
    gtk_window_set_title(s.window, str("title").c_str());
  } else if (op == "holdClose") {
    auto it = root.find("on");
    s.page_holds_close = it != root.end() && it->is_boolean() && it->get<bool>();
  } else if (op == "close") {
    s.closing = true;
    run_on_main([] {
      if (g_shell && g_shell->window) gtk_window_close(g_shell->window);
    });
  } else {
    done = CommandReply{false, "unknown operation"};
  }
  reply_json(reply, ctx, done);
  return TRUE;
}

// Clipboard reads from our own pages are allowed; every other request of the page is denied.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  const char* uri = webkit_web_view_get_uri(view);
  const auto kind = WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request) ? PermissionKind::clipboardRead : PermissionKind::other;
  if (permission_allowed(kind, uri ? uri : "")) webkit_permission_request_allow(request);
  else webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_app_origin_url(uri, kAppOrigin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// ---------------------------------------------------------------------------------------------------------
// Native file drops: the page gets the paths and the position.

bool offers_files(GdkDragContext* context) {
  static GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
    if (GDK_POINTER_TO_ATOM(l->data) == uri_list) return true;
  return false;
}

std::string position_json(int x, int y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  Shell& s = *g_shell;
  if (!s.drag_inside) {
    s.drag_inside = true;
    s.drop_started = false;
    emit_to_page(kDragEnterEvent, drop_payload_json({}, x, y));
  }
  emit_to_page(kDragOverEvent, "{\"position\":" + position_json(x, y) + "}");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext* context, guint, gpointer) {
  if (!offers_files(context)) return;
  g_signal_stop_emission_by_name(g_shell->view, "drag-leave");
  // GTK sends a leave right before a drop; only a leave without a drop reaches the page.
  g_idle_add(
      [](gpointer) -> gboolean {
        if (g_shell && g_shell->drag_inside && !g_shell->drop_started) {
          g_shell->drag_inside = false;
          emit_to_page(kDragLeaveEvent, "null");
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  g_shell->drop_started = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
                           guint time, gpointer) {
  if (!g_shell->drop_started) return;
  g_signal_stop_emission_by_name(g_shell->view, "drag-data-received");
  g_shell->drop_started = false;
  g_shell->drag_inside = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** u = list; *u; ++u) uris.emplace_back(*u);
    g_strfreev(list);
  }
  const std::string payload = drop_payload_json(paths_from_uris(uris), x, y);
  emit_to_page(kDragDropEvent, payload);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

// ---------------------------------------------------------------------------------------------------------
// Window events

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  Shell& s = *g_shell;
  s.window_state->on_event(WindowEventKind::closeRequested);
  if (s.page_holds_close && !s.closing && page_is_ours(s.view)) {
    emit_to_page(kCloseRequestedEvent, "null");
    return TRUE;
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer) {
  g_shell->window_state->on_event(WindowEventKind::resized);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  g_shell->geometry->maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer) {
  g_shell->window_state->on_event(WindowEventKind::destroyed);
  g_shell->window = nullptr;
  // The view goes with the window; the loop may still turn while the end waits for writes.
  g_shell->view = nullptr;
  gtk_main_quit();
}

// Takes the open dialogs off the screen; each answers as cancelled, and one asked for later is cancelled at once.
void close_open_dialogs() {
  if (g_shell && g_shell->dialogs) g_shell->dialogs->close_all();
}

// How long the end waits for writing commands already under way before it ends anyway. PARAVONIX_END_WRITES_WAIT_MS
// sets another bound (the shell check ends a save with none, to see that no temporary is left).
std::chrono::milliseconds writers_bound() {
  if (const char* v = std::getenv("PARAVONIX_END_WRITES_WAIT_MS")) {
    char* end = nullptr;
    const unsigned long long ms = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && ms <= 600'000) return std::chrono::milliseconds(ms);
  }
  return std::chrono::seconds(30);
}

// Turns the main loop a little while the end waits: the commands' hand-overs to it (the clipboard, answers) run.
void turn_main_loop_while_ending() {
  for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// From here on writing commands are refused; those under way may finish, within the bound. True when all did.
bool finish_writers(bool turn_main_loop) {
  if (!g_shell || !g_shell->table) return true;
  g_shell->table->begin_end();
  if (turn_main_loop) return g_shell->table->wait_for_writers(writers_bound(), turn_main_loop_while_ending);
  return g_shell->table->wait_for_writers(writers_bound());
}

fs::path g_instance_file;

// Ends the process now. A write still under way loses only its temporary: the target keeps its old content.
[[noreturn]] void end_process(int code) {
  core::remove_temps_in_flight();
  on_event_loop_exit(g_instance_file);
  std::fflush(nullptr);
  _exit(code);
}

// SIGTERM, SIGINT and SIGHUP: the window closes as when the user closes it, without asking the page (its drafts
// stay stored), and the process ends here, from whatever loop runs this (a nested one, a clipboard wait, would
// hold the main loop), once the writes under way have finished or the bound has passed. A signal while the end
// already waits changes nothing.
gboolean on_end_signal(gpointer) {
  if (g_shell && g_shell->table && g_shell->table->ending()) return G_SOURCE_CONTINUE;
  close_open_dialogs();
  if (g_shell && g_shell->window) {
    g_shell->window_state->on_event(WindowEventKind::closeRequested);
    gtk_widget_destroy(GTK_WIDGET(g_shell->window));
  }
  finish_writers(true);
  end_process(0);
}

// Once the window is gone and the writes are done nothing is left to tidy: a signal while the other commands
// finish ends the process at once.
void end_at_once_on_signals() {
  struct sigaction sa {};
  sa.sa_handler = [](int) { _exit(0); };
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// The display connection is lost: Xlib would end the process through exit(), whose handlers may wait on the
// threads still running. Nothing here touches the display (the main loop is not turned); the page's drafts are
// with the storage process, which outlives this one.
int on_display_lost(Display*) {
  finish_writers(false);
  end_process(1);
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
  // A page that is gone can no longer hold the window open.
  g_shell->page_holds_close = false;
  return FALSE;
}

// ---------------------------------------------------------------------------------------------------------
// Dialogs and clipboard for the commands

class GtkClipboardConnection : public ClipboardConnection {
 public:
  std::expected<std::string, ClipboardError> read_text() override {
    auto p = std::make_shared<std::promise<std::optional<std::string>>>();
    auto f = p->get_future();
    run_on_main([p] {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      gchar* t = cb ? gtk_clipboard_wait_for_text(cb) : nullptr;
      p->set_value(t ? std::optional<std::string>(t) : std::nullopt);
      g_free(t);
    });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
      return std::unexpected(ClipboardError{ClipboardErrorKind::clipboardOccupied, {}});
    auto v = f.get();
    if (!v) return std::unexpected(ClipboardError{ClipboardErrorKind::contentNotAvailable, {}});
    return std::move(*v);
  }
  std::expected<void, ClipboardError> write_text(const std::string& text) override {
    auto p = std::make_shared<std::promise<bool>>();
    auto f = p->get_future();
    run_on_main([p, text] {
      GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!cb) return p->set_value(false);
      gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
      gtk_clipboard_store(cb);
      p->set_value(true);
    });
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready || !f.get())
      return std::unexpected(ClipboardError{ClipboardErrorKind::unknown, "Could not place the specified text to the clipboard"});
    return {};
  }
};

class GtkDesktopServices : public DesktopServices {
 public:
  explicit GtkDesktopServices(std::shared_ptr<DialogProcesses> dialogs) : dialogs_(std::move(dialogs)) {}
  // Called on the command's own thread, which waits for the answer anyway; the main loop takes no part.
  void show_file_dialog(FileDialogRequest r, std::function<void(std::optional<std::string>)> done) override {
    auto chosen = dialogs_->run(r);
    if (!chosen) {
      std::fprintf(stderr, "Paravonix: the file dialog: %s\n", chosen.error().c_str());
      return;  // unanswered: the command says the channel closed
    }
    done(std::move(*chosen));
  }
  std::expected<std::unique_ptr<ClipboardConnection>, ClipboardError> open_clipboard() override {
    return std::make_unique<GtkClipboardConnection>();
  }

 private:
  std::shared_ptr<DialogProcesses> dialogs_;
};

// The diagnostics export's save dialog goes through the same native dialog.
class ShellSaveDialogProvider : public SaveDialogProvider {
 public:
  std::expected<std::optional<fs::path>, std::string> ask_save_path(const SaveDialogRequest& r) override {
    FileDialogRequest req;
    req.kind = FileDialogKind::saveFile;
    req.title = r.title;
    req.defaultName = r.suggestedName;
    if (!r.filterName.empty() && !r.extensions.empty()) {
      req.filterName = r.filterName;
      req.extensions = r.extensions;
    }
    auto chosen = run_file_dialog(std::move(req));
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    if (!*chosen) return std::optional<fs::path>{};
    return std::optional<fs::path>{fs::path(**chosen)};
  }
};

fs::path webview_data_dir(const fs::path& workspace) {
  fs::path dir = workspace / "webview";
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
  return dir;
}

// Without a GPU render node WebKit's GPU painting runs on the software GL renderer, which compiles shaders
// on first use of each drawing path (about a second when a view first appears); painting on the CPU is
// quicker there. A choice the user made in the environment stands.
void prefer_cpu_painting_without_gpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return;
  std::error_code ec;
  for (fs::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return;
  setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace

int run_desktop_app(AssetTable assets, std::optional<CliLaunchArgs> launch, bool automation) {
  prefer_cpu_painting_without_gpu();
  // Workspace first: the web view keeps its data there, and a folder that cannot be ours ends the start before
  // anything is shown.
  const auto chosen = resolve_workspace_dir(current_executable_path(), default_workspace_dir());
  if (!chosen) {
    std::fprintf(stderr, "error while building Paravonix application: %s\n", chosen.error().c_str());
    return 101;
  }
  const WorkspaceChoice ws = *chosen;
  Shell shell;
  g_shell = &shell;
  shell.assets = assets;
  shell.key = make_invoke_key();
  shell.context = make_context_on_big_stack();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("error while building Paravonix application: cannot open the display\n", stderr);
    return 101;
  }
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
  const AppContext& ctx = *shell.context;

  const fs::path data_dir = webview_data_dir(ws.dir);
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);
  webkit_web_context_register_uri_scheme(web_context, "paravonix", on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "paravonix");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "paravonix");

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = internals_script(shell.key);
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  g_signal_connect(content, "script-message-with-reply-received::paravonix", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "paravonix", nullptr);

  shell.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  if (automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Paravonix");
                       webkit_application_info_set_version(info, 1, 5, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                                          return g_shell ? g_shell->view : nullptr;
                                        }),
                                        nullptr);
                     }),
                     nullptr);
  }
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(shell.view);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("PARAVONIX_DEVTOOLS") != nullptr);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("PARAVONIX_DEVTOOLS") != nullptr);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

  shell.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(shell.window, ctx.title.c_str());
  // The first size fits the monitor's work area (a 1024x768 screen has no room for 1400x900), the minimum too.
  int width = ctx.width, height = ctx.height, min_width = ctx.min_width, min_height = ctx.min_height;
  if (GdkDisplay* display = gdk_display_get_default()) {
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) {
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width > 0 && area.height > 0) {
        width = std::min(width, area.width);
        height = std::min(height, area.height);
        min_width = std::min(min_width, width);
        min_height = std::min(min_height, height);
      }
    }
  }
  gtk_window_set_default_size(shell.window, width, height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(shell.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
  // The interface's own icon, when the build carries one; a failure leaves the window without an icon.
  if (const EmbeddedAsset* icon = find_asset(assets, "/favicon.png")) {
    if (auto png = decompress_asset(*icon)) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      const bool written =
          gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr);
      const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
      if (written && closed)
        if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(shell.window, pb);
      g_object_unref(loader);
    }
  }
  shell.geometry = std::make_unique<GtkGeometry>(shell.window);

  // Setup: permission policy, workspace and state, geometry, window events, then the instance server.
  g_signal_connect(shell.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(shell.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // The view asks to close only when its driver ends the session; the window goes with it.
  g_signal_connect(shell.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (g_shell && g_shell->window) {
                       g_shell->window_state->on_event(WindowEventKind::closeRequested);
                       gtk_widget_destroy(GTK_WIDGET(g_shell->window));
                     }
                   }),
                   nullptr);
  g_signal_connect(shell.view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(shell.view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(shell.view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(shell.view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);

  shell.state = prepare_app_state(ws, std::move(launch));
  shell.state->clipboard = std::make_shared<ClipboardSlot>();
  if (auto saved = load_window_state(ws.dir)) restore_window_state(*saved, *shell.geometry);
  shell.window_state = std::make_unique<MainWindowStateHandler>(ws.dir, *shell.geometry);
  g_signal_connect(shell.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(shell.window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(shell.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(shell.window, "destroy", G_CALLBACK(on_destroy), nullptr);

  {
    const auto exe = current_executable_path();
    // Only the helper beside the program: without its own folder no dialog starts (the channel closes).
    shell.dialogs = std::make_shared<DialogProcesses>(exe ? exe->parent_path() / "paravonix-file-dialog" : fs::path());
  }
  set_desktop_services(std::make_shared<GtkDesktopServices>(shell.dialogs));
  set_save_dialog_provider(std::make_shared<ShellSaveDialogProvider>());
  shell.table = std::make_unique<CommandTable>();
  register_all_commands(*shell.table);
  AppState* state_ptr = shell.state.get();
  state_ptr->file_watch->emit = emit_event_any_thread;
  shell.table->set_state_provider([state_ptr] { return state_ptr; });

  shell.instance_file = instance_file_path();
  g_instance_file = shell.instance_file;
  start_instance_server(std::make_shared<AppInstanceHost>(shell.state, emit_event_any_thread, raise_window),
                        shell.instance_file);
  start_test_bridge_if_asked(assets, *shell.table, shell.key);

  if (std::getenv("PARAVONIX_EXIT_AFTER_LOAD")) {
    // For the start-up benchmark: the run ends once the first page has loaded.
    g_signal_connect(shell.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
                       if (e == WEBKIT_LOAD_FINISHED && g_shell && g_shell->window) gtk_widget_destroy(GTK_WIDGET(g_shell->window));
                     }),
                     nullptr);
  }
  webkit_web_view_load_uri(shell.view, ctx.start_url.c_str());
  // A terminated run still tidies up (instance.json) like a closed window.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_end_signal, nullptr);
  gtk_widget_show_all(GTK_WIDGET(shell.window));
  gtk_window_present(shell.window);
  gtk_main();

  close_open_dialogs();
  // Writes under way finish (bounded) as at a signal; the commands that only read are joined below, unbounded.
  if (!finish_writers(true)) end_process(0);
  on_event_loop_exit(shell.instance_file);
  end_at_once_on_signals();
  set_desktop_services(nullptr);
  for (auto* r : shell.unanswered) webkit_script_message_reply_unref(r);
  g_shell = nullptr;
  return 0;
}

}  // namespace paravonix::app
