#include "platform/gtk/page_view.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/language.h"
#include "core/main_thread.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/page_expose_repair.h"
#include "platform/page_server.h"
#include "platform/utf8_folder_alias.h"

namespace quellora::gtk {
namespace {

// Navigation stays on the page's own origin; automation may show a blank page.
bool navigation_allowed(const char* uri) {
  if (uri == nullptr) return false;
  std::string_view u(uri);
  return is_page_uri(u) || u == "about:blank";
}

void finish_request(WebKitURISchemeRequest* request, const PageResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

PageView::PageView(const AppContext& context, const std::filesystem::path& data_dir,
                   bool automation, Callbacks callbacks)
    : context_(context), callbacks_(std::move(callbacks)) {
  assert_main_thread();
  // Through a UTF-8 alias when the data folder's path is not UTF-8, so the storage stays in it.
  const std::string webkit = utf8_folder_alias(data_dir / "webkit");
  const std::string data = webkit + "/data";
  const std::string cache = webkit + "/cache";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  // The page picks its start language from navigator.languages, which WebKit would otherwise
  // fill from the C locale; it gets the host's own preference, so page and tray agree.
  std::vector<std::string> languages =
      web_preferred_languages([](const char* name) { return std::getenv(name); });
  std::vector<const gchar*> language_list;
  for (const std::string& language : languages) language_list.push_back(language.c_str());
  language_list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(web_context_, language_list.data());

  webkit_web_context_register_uri_scheme(web_context_, std::string(kPageScheme).c_str(),
                                         on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, std::string(kPageScheme).c_str());

  if (automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  content_manager_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_manager_, kBridgeHandlerName, nullptr);
  g_signal_connect(
      content_manager_,
      (std::string("script-message-with-reply-received::") + kBridgeHandlerName).c_str(),
      G_CALLBACK(on_script_message), this);

  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager", content_manager_,
      "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
  g_object_ref_sink(view_);
  frame_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_ref_sink(frame_);
  gtk_box_pack_start(GTK_BOX(frame_), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_widget_show(GTK_WIDGET(view_));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  repaint_whole_view_on_expose(GTK_WIDGET(view_));
  // The page's own window.close() also asks the view to close; only a driver's session may end
  // the host that way (the window is not granted the process's exit).
  if (automation) g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
}

PageView::~PageView() {
  if (view_ != nullptr) {
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
  }
  if (content_manager_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_manager_, this);
    g_object_unref(content_manager_);
  }
  if (web_context_ != nullptr) {
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_object_unref(web_context_);
  }
  if (frame_ != nullptr) g_object_unref(frame_);
}

void PageView::load() {
  // A web view drawn while its first page loads waits on the main thread for the web process's
  // first frame, which cannot come before the page's files arrive, and this same thread
  // serves them: the wait runs to its limit (half a second). Until that load has finished the
  // view is kept unmapped, even in a shown window, so nothing draws it; the window shows its
  // background, the page's own colour, meanwhile.
  gtk_widget_set_child_visible(GTK_WIDGET(view_), FALSE);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  std::string uri = std::string(kPageOrigin) + "/" + context_.window.page;
  webkit_web_view_load_uri(view_, uri.c_str());
}

void PageView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;  // also after a failed load
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), self);
  gtk_widget_set_child_visible(GTK_WIDGET(view), TRUE);
}

void PageView::run_script(const std::string& script) {
  assert_main_thread();
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageAssetTable empty{};
  const PageAssetTable& table = page->context_.assets != nullptr ? *page->context_.assets : empty;
  finish_request(request, serve_page(table, path != nullptr ? path : "/",
                                     page->context_.content_security_policy));
}

gboolean PageView::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  // Only the page's own document may call the host.
  if (webkit_web_view_get_uri(page->view_) == nullptr ||
      !is_page_uri(webkit_web_view_get_uri(page->view_))) {
    webkit_script_message_reply_return_error_message(reply, "calls are allowed from the page only");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "invalid call: expected a JSON text");
    return TRUE;
  }
  // By its length: the C string would end at a NUL inside the message, before the bridge's
  // check could see what follows it.
  std::string message;
  if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    if (data != nullptr) message.assign(data, size);
    g_bytes_unref(bytes);
  }

  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered{false};
    // The last holder may be a worker thread; WebKit's objects are let go on the main thread.
    ~Pending() {
      auto release = [r = reply, j = js] {
        webkit_script_message_reply_unref(r);
        g_object_unref(j);
      };
      if (on_main_thread())
        release();
      else
        post_to_main(release);
    }
  };
  auto pending = std::make_shared<Pending>();
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));

  // The answer may come from any thread; it is given to WebKit on the main thread, once. The
  // hand-over takes this copy's reference along, so the main thread, not the answering one,
  // lets go of WebKit's objects (each copy of the responder holds one; the others are
  // dropped on the main thread or before the answer).
  PageResponder respond = [pending](Result<std::string> answer) mutable {
    if (!pending || pending->answered.exchange(true)) return;
    post_to_main([pending = std::move(pending), answer = std::move(answer)] {
      if (answer.ok()) {
        JSCValue* v = jsc_value_new_string(pending->js, answer.value().c_str());
        webkit_script_message_reply_return_value(pending->reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(pending->reply,
                                                         answer.error_text().c_str());
      }
    });
  };
  if (page->callbacks_.on_message)
    page->callbacks_.on_message(message, std::move(respond));
  else
    respond(Error{"no host"});
  return TRUE;
}

gboolean PageView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    if (!navigation_allowed(webkit_uri_request_get_uri(req))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void PageView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
  auto* page = static_cast<PageView*>(self);
  const PackageInfo& pkg = page->context_.package;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, pkg.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(pkg.version_major),
                                      static_cast<guint64>(pkg.version_minor),
                                      static_cast<guint64>(pkg.version_patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
  g_signal_connect(session, "will-close", G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) {
                     auto* p = static_cast<PageView*>(s);
                     if (p->callbacks_.on_close) p->callbacks_.on_close();
                   }),
                   self);
}

WebKitWebView* PageView::on_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<PageView*>(self)->view_;
}

void PageView::on_view_close(WebKitWebView*, gpointer self) {
  auto* page = static_cast<PageView*>(self);
  if (page->callbacks_.on_close) page->callbacks_.on_close();
}

}  // namespace quellora::gtk
