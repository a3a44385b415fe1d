// The web view that shows the embedded page: its own web context with WebKit's storage in the
// host's data folder, the page scheme served from memory under the page's policy, the
// script-message bridge that answers each call, the host-to-page event dispatch, and the
// WebKitWebDriver hooks when automation is on.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/app_context.h"
#include "platform/page_bridge.h"

namespace quellora::gtk {

// The script message handler the page posts its calls to.
inline constexpr const char* kBridgeHandlerName = "quellora";

class PageView {
 public:
  struct Callbacks {
    std::function<void(std::string_view message, PageResponder respond)> on_message;
    std::function<void()> on_close;  // the view asked to close (automation ended)
  };

  // Main thread.
  PageView(const AppContext& context, const std::filesystem::path& data_dir, bool automation,
           Callbacks callbacks);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // The view in a box of its own: while the first page loads the view is kept unmapped, which
  // only a container (not the window itself) honours.
  GtkWidget* widget() const { return frame_; }
  // The widget inside it that takes the keyboard focus.
  GtkWidget* keyboard_target() const { return GTK_WIDGET(view_); }
  void load();
  // Main thread: runs a script of the host's own in the page (event dispatch).
  void run_script(const std::string& script);

 private:
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);

  const AppContext& context_;
  Callbacks callbacks_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* frame_ = nullptr;
};

}  // namespace quellora::gtk
