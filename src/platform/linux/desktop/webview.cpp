/*
 * Hosts a WebKitGTK view inside the main window and connects it to the caller's WebViewEvents.
 * createWebView gives the view its own data and cache folders under the profile folder and injects
 * a script at document start. It also connects the message, policy, create, context-menu and
 * button signals, and each handler receives the WebView record as user data. Page posts arrive on
 * one script channel as JSON text for messageReceived. Drag presses arrive on the other channel
 * and start a window move, which relies on onButtonEvent having recorded the press first.
 * WebViewDeleter disconnects those handlers before it drops the references and frees the record.
 */
#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <system_error>

#include "platform/linux/desktop/main_window_gtk.h"

namespace duskmere::platform {

// Per-view record whose address every signal handler receives as user data, so it must outlive
// those handlers; WebViewDeleter disconnects them before deleting it.
struct WebView {
  // Not owned; it is used to start moves and to record presses, so the window must outlive the
  // view.
  MainWindow* window = nullptr;
  GtkWidget* view = nullptr;                    // our own reference
  WebKitUserContentManager* content = nullptr;  // our own reference
  // Callbacks the handlers call; any of them may be empty, and each handler checks for that before
  // calling.
  WebViewEvents events;
};

namespace {

// Name under which the injected script posts page messages (host.duskmere); it must also match the
// detail of the signal connected in createWebView.
constexpr const char* kPageChannel = "duskmere";
// Name under which the injected script asks for a window move (host.duskmereWindow); it must also
// match its connected signal detail.
constexpr const char* kWindowChannel = "duskmereWindow";

// Injected into the page before its own scripts: the page posts through
// window.chrome.webview.postMessage, and a press on a drag region moves the window. The
// object is turned into JSON here so the host sees exactly what JSON.stringify makes of it.
constexpr const char* kHostScript = R"JS((() => {
  const host = window.webkit.messageHandlers;
  const chrome = window.chrome || (window.chrome = {});
  const webview = chrome.webview || (chrome.webview = {});
  webview.postMessage = (message) => {
    const json = JSON.stringify(message);
    host.duskmere.postMessage(json === undefined ? 'null' : json);
  };
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0) return;
    for (let node = event.target; node instanceof Element; node = node.parentElement) {
      const region = getComputedStyle(node).getPropertyValue('--app-region').trim();
      if (region === 'no-drag') return;
      if (region === 'drag') {
        host.duskmereWindow.postMessage('move');
        return;
      }
    }
  }, true);
})();)JS";

// Gives an empty string instead of null when the action has no request or no URI, so every caller
// can build a std::string from it.
std::string requestUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

// Only string values are forwarded, and anything else is dropped. The injected script always posts
// a string, sending 'null' when JSON.stringify returns undefined, for example for a function.
void onPageMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (value == nullptr || !jsc_value_is_string(value) || !view->events.messageReceived)
    return;
  // jsc_value_to_string returns newly allocated text, which is copied into a std::string and freed
  // before the callback runs.
  char* json = jsc_value_to_string(value);
  if (json == nullptr)
    return;
  const std::string text = json;
  g_free(json);
  view->events.messageReceived(text);
}

// The message body is ignored: any post on the window channel starts a move, which uses the button
// press that onButtonEvent recorded.
void onWindowMessage(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  beginMainWindowMove(*static_cast<WebView*>(data)->window);
}

// Returning FALSE for other decision types, such as responses, leaves them to WebKit's default
// handling; TRUE tells WebKit this handler has decided.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = requestUri(action);
  // A new-window navigation is reported to the caller and then always refused, so no second view
  // opens this way.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (view->events.newWindowRequested)
      view->events.newWindowRequested(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // With no navigationStarting callback, every navigation is allowed. Otherwise the callback
  // decides: for example, returning false for an outside URL keeps the page where it is.
  const bool allow = !view->events.navigationStarting || view->events.navigationStarting(uri);
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// window.open: no view is ever made for it.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* view = static_cast<WebView*>(data);
  if (view->events.newWindowRequested)
    view->events.newWindowRequested(requestUri(action));
  // Returning null tells WebKit that no new view was made, so the request ends here once the
  // caller has been told.
  return nullptr;
}

// Runs before the view handles the button, so a drag request from the page finds it.
gboolean onButtonEvent(GtkWidget*, GdkEventButton* event, gpointer data) {
  recordPointerButton(*static_cast<WebView*>(data)->window, *event);
  // FALSE lets the event go on to the web view, so the page still sees the press and can answer it
  // with a move request.
  return FALSE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer) {
  // Returning TRUE suppresses the default context menu on every right-click.
  return TRUE;
}

}  // namespace

// Handlers are disconnected first so that none can run with a freed record while the widget is
// torn down. The script channels are unregistered while the content manager reference is still
// held.
void WebViewDeleter::operator()(WebView* view) const {
  if (view == nullptr)
    return;
  g_signal_handlers_disconnect_by_data(view->content, view);
  g_signal_handlers_disconnect_by_data(view->view, view);
  webkit_user_content_manager_unregister_script_message_handler(view->content, kPageChannel);
  webkit_user_content_manager_unregister_script_message_handler(view->content, kWindowChannel);
  // Destroying the widget removes it from the window, which empties the single child slot that
  // createWebView checks; the reference taken by g_object_ref_sink is then released.
  gtk_widget_destroy(view->view);
  g_object_unref(view->view);
  g_object_unref(view->content);
  delete view;
}

WebViewHandle createWebView(MainWindow& window, const std::filesystem::path& profileFolder,
                            WebViewEvents events, bool developerTools) {
  // The window holds one view; a new one needs the old one gone first.
  if (gtk_bin_get_child(GTK_BIN(window.window)) != nullptr)
    return nullptr;
  std::error_code error;
  // Passing an error_code keeps create_directories from throwing when the folder cannot be made.
  std::filesystem::create_directories(profileFolder, error);
  const std::string dataFolder = profileFolder.string();
  const std::string cacheFolder = (profileFolder / "cache").string();
  // Site data goes under the profile folder and the cache under its cache subfolder; for example,
  // profile /p gives /p and /p/cache.
  WebKitWebsiteDataManager* dataManager =
      webkit_website_data_manager_new("base-data-directory", dataFolder.c_str(),
                                      "base-cache-directory", cacheFolder.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(dataManager);
  // The context keeps its own reference to the data manager, so ours is dropped at once; the same
  // is done with the context once the view holds it.
  g_object_unref(dataManager);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
  g_object_unref(context);
  if (widget == nullptr) {
    g_object_unref(content);
    return nullptr;
  }

  // From here on, the handle owns the widget and the content manager, so any early return below
  // releases them through WebViewDeleter.
  WebViewHandle view(new WebView);
  view->window = &window;
  // The new view starts with a floating reference. Sinking it gives the record its own reference,
  // held alongside the one the window takes in gtk_container_add.
  view->view = GTK_WIDGET(g_object_ref_sink(widget));
  view->content = content;
  view->events = std::move(events);

  WebKitWebView* webView = WEBKIT_WEB_VIEW(widget);
  WebKitSettings* settings = webkit_web_view_get_settings(webView);
  webkit_settings_set_enable_developer_extras(settings, developerTools ? TRUE : FALSE);
  // The view shows the window's background colour until the page paints.
  webkit_web_view_set_background_color(webView, &window.background);

  // The detail after "::" selects the channel and must match kPageChannel and kWindowChannel.
  g_signal_connect(content, "script-message-received::duskmere", G_CALLBACK(onPageMessage),
                   view.get());
  g_signal_connect(content, "script-message-received::duskmereWindow", G_CALLBACK(onWindowMessage),
                   view.get());
  if (!webkit_user_content_manager_register_script_message_handler(content, kPageChannel) ||
      !webkit_user_content_manager_register_script_message_handler(content, kWindowChannel))
    return nullptr;
  // Injected into the top frame only, at document start, so window.chrome.webview exists before
  // the page's own scripts run.
  WebKitUserScript* script =
      webkit_user_script_new(kHostScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(widget, "decide-policy", G_CALLBACK(onDecidePolicy), view.get());
  g_signal_connect(widget, "create", G_CALLBACK(onCreate), view.get());
  g_signal_connect(widget, "context-menu", G_CALLBACK(onContextMenu), view.get());
  g_signal_connect(widget, "button-press-event", G_CALLBACK(onButtonEvent), view.get());
  g_signal_connect(widget, "button-release-event", G_CALLBACK(onButtonEvent), view.get());

  // Adding the widget fills the window's single child slot, which the check at the top of this
  // function tests.
  gtk_container_add(GTK_CONTAINER(window.window), widget);
  gtk_widget_show(widget);
  return view;
}

namespace {

// Deleter for GObject references; unique_ptr does not call it for null, so a null result from a
// constructor can be held.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectRef = std::unique_ptr<T, ObjectUnref>;

// The parse error is discarded, so malformed PEM text gives a null reference.
ObjectRef<GTlsCertificate> certificateFromPem(const std::string& pem) {
  return ObjectRef<GTlsCertificate>(
      g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), nullptr));
}

}  // namespace

// The certificate is accepted for host only when both PEM texts parse, the host is not empty, and
// verification against the authority reports no flags. The view's web context then accepts that
// certificate for that host on later loads.
bool acceptCertificateForHost(WebView& view, const std::string& host,
                              const std::string& certificatePem, const std::string& authorityPem) {
  const auto certificate = certificateFromPem(certificatePem);
  const auto authority = certificateFromPem(authorityPem);
  if (!certificate || !authority || host.empty())
    return false;
  // Port 0 is given because only the host name matters for the identity check.
  const ObjectRef<GSocketConnectable> identity(g_network_address_new(host.c_str(), 0));
  // g_tls_certificate_verify returns GTlsCertificateFlags, so any flag, such as an unknown
  // authority or a name mismatch, refuses the certificate.
  if (g_tls_certificate_verify(certificate.get(), identity.get(), authority.get()) != 0)
    return false;
  webkit_web_context_allow_tls_certificate_for_host(
      webkit_web_view_get_context(WEBKIT_WEB_VIEW(view.view)), certificate.get(), host.c_str());
  return true;
}

void loadUrl(WebView& view, const std::string& url) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view.view), url.c_str());
}

// No world, source URI, cancellable or callback is given, so the script's result and any error are
// discarded.
void runScript(WebView& view, const std::string& script) {
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view.view), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

std::string webViewUnavailableText() {
  // WebKitGTK is linked in; when its view still cannot start, its installation (or the display
  // it needs) is what is missing, and there is nothing to download from a page.
  return "The launcher's page could not be shown: the WebKitGTK web view could not be "
         "started.\n\nMake sure the WebKitGTK library (package libwebkit2gtk-4.1-0) is installed "
         "and that a display is available, then start the launcher again.";
}

void setWebViewVisible(WebView& view, bool visible) {
  // Hiding keeps the widget and its page alive; only its visibility changes.
  gtk_widget_set_visible(view.view, visible);
}

}  // namespace duskmere::platform
