/*
 * Drives a real web view inside a real GTK main window and checks what the host sees: page posts
 * as JSON text, navigation decisions, new-window reports, drag regions, certificate trust and
 * teardown in either order. SetUp writes the test page into a temporary folder, creates one window
 * and one view whose three callbacks append to the fixture's messages, navigations and newWindows
 * vectors, loads the page and waits for its ready post. Posts are read strictly in order through
 * nextMessage, which advances the consumed index, so a post a test leaves unread is returned later
 * as the answer to something else. scriptAnswer uses a posting script as a barrier for whatever
 * earlier scripts or input caused.
 */
#include "platform/webview.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/desktop/desktop_test_support.h"
#include "platform/files.h"
#include "platform/linux/desktop/main_window_gtk.h"
#include "platform/main_loop.h"
#include "support/https_server.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

// The page posts once loaded and on every press, after the host's own press handling.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>test page</title><style>
  body { margin: 0; }
  #bar { --app-region: drag; height: 200px; background: #203040; }
  #button { --app-region: no-drag; width: 100px; height: 100px; }
</style></head><body>
<div id="bar"><button id="button">x</button></div>
<a id="blank" href="https://example.invalid/blank" target="_blank">blank</a>
<a id="away" href="https://example.invalid/away">away</a>
<script>
  document.addEventListener('mousedown', (event) => {
    window.chrome.webview.postMessage({pressed: event.target.id});
  });
  window.chrome.webview.postMessage({cmd: "uiReady", payload: {text: "Zwölf — ✓ \"q\"", n: 1}});
</script></body></html>)HTML";

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(initToolkit());
    // The page sits under app/ui/ inside the temporary root, next to the view's profile folder at
    // root / "profile".
    test::writeFile(root / "app/ui/launcher.html", kPage);
    pageUrl = test::fileUri(root / "app/ui/launcher.html");
    window = createMainWindow(MainWindowLook{}, true, {});
    ASSERT_TRUE(window);
    view = createWebView(*window, root / "profile",
                         {[this](const std::string& json) { messages.push_back(json); },
                          [this](const std::string& uri) {
                            navigations.push_back(uri);
                            return uri.rfind("file://", 0) == 0;
                          },
                          [this](const std::string& uri) { newWindows.push_back(uri); }});
    ASSERT_TRUE(view);
    loadUrl(*view, pageUrl);
    // The page posts uiReady as soon as its script runs, so this both proves the load and consumes
    // message 0, leaving consumed at 1 when each test starts; tests may still read messages.at(0)
    // directly.
    ASSERT_TRUE(nextMessage());
  }

  void TearDown() override {
    // The view is released before its window here; TheWindowMayGoBeforeItsView covers the opposite
    // order.
    view.reset();
    window.reset();
  }

  // Waits for the next posted message and returns it.
  std::optional<std::string> nextMessage() {
    // Captured before pumping, so an unread message that arrived earlier satisfies the wait at
    // once and the oldest unread one is returned; on timeout consumed stays as it was and nullopt
    // comes back.
    const std::size_t seen = consumed;
    if (!test::pumpUntil([&] { return messages.size() > seen; }))
      return std::nullopt;
    return messages[consumed++];
  }

  // Runs a script that posts back, so that everything it caused before has arrived.
  std::optional<std::string> scriptAnswer(const std::string& script) {
    runScript(*view, script);
    return nextMessage();
  }

  test::TempFolder root;
  std::string pageUrl;
  MainWindowHandle window;
  WebViewHandle view;
  std::vector<std::string> messages, navigations, newWindows;
  // Index of the next unread entry in messages; only nextMessage advances it.
  std::size_t consumed = 0;
};

TEST_F(WebViewTest, PagePostsArriveAsTheirJsonText) {
  // The JSON is compact, keeps non-ASCII text as it is and escapes only the inner quotes.
  EXPECT_EQ(messages.at(0), R"({"cmd":"uiReady","payload":{"text":"Zwölf — ✓ \"q\"","n":1}})");
  const struct {
    const char* posted;
    const char* json;
  } cases[] = {{"'text'", R"("text")"},
               {"[1, 2.5, null, true]", "[1,2.5,null,true]"},
               {"{cmd: 'play', payload: {}}", R"({"cmd":"play","payload":{}})"},
               {"undefined", "null"}};
  // Each case posts one JavaScript value: a string arrives quoted, spacing is dropped, unquoted
  // keys gain quotes and undefined becomes null.
  for (const auto& post : cases) {
    EXPECT_EQ(scriptAnswer(std::string("window.chrome.webview.postMessage(") + post.posted + ")"),
              post.json);
  }
}

TEST_F(WebViewTest, APageInAFolderWithReservedCharactersLoadsByItsFileAddress) {
  // The folder name holds a space, '#', '?' and '%', each of which would cut or change a URL if
  // left unescaped, so the page loads only if fileUrl percent-encodes them.
  const auto page = root / "Duskmere #1 ?x=100%" / "app/ui/launcher.html";
  test::writeFile(page, kPage);
  const std::string ready = messages.at(0);
  loadUrl(*view, fileUrl(page));
  // The same page posts the same ready text, so equality with message 0 shows it loaded.
  EXPECT_EQ(nextMessage(), ready);
  // decodeURIComponent turns the page's path back into the file system path, which has to match
  // the folder on disk character for character.
  EXPECT_EQ(
      scriptAnswer("window.chrome.webview.postMessage(decodeURIComponent(location.pathname))"),
      "\"" + page.string() + "\"");
}

TEST_F(WebViewTest, HostScriptsChangeThePage) {
  // The doubled escaping leaves one backslash in the JavaScript value, so document.title is
  // C:\Games and the JSON escapes it again.
  EXPECT_EQ(scriptAnswer("window.LauncherUI = {setGamePath: (p) => { document.title = p; }};"
                         "LauncherUI.setGamePath(\"C:\\\\Games\");"
                         "window.chrome.webview.postMessage({title: document.title})"),
            R"({"title":"C:\\Games"})");
}

TEST_F(WebViewTest, NavigationsAreDecidedByTheHost) {
  ASSERT_FALSE(navigations.empty());
  EXPECT_EQ(navigations.front(), pageUrl);
  navigations.clear();

  // The click asks to go to the https link, the callback refuses it, and the zero-delay timer then
  // posts location.href, still the test page.
  EXPECT_EQ(scriptAnswer("document.getElementById('away').click();"
                         "setTimeout(() => window.chrome.webview.postMessage(location.href), 0)"),
            "\"" + pageUrl + "\"");
  // A navigation set by script goes through the same callback; nothing posts back, so the test
  // waits for the second recorded URI instead.
  runScript(*view, "location.href = 'https://example.invalid/script'");
  ASSERT_TRUE(test::pumpUntil([&] { return navigations.size() == 2; }));
  EXPECT_EQ(navigations, (std::vector<std::string>{"https://example.invalid/away",
                                                   "https://example.invalid/script"}));
  // Cancelled: the page is still ours.
  EXPECT_EQ(scriptAnswer("window.chrome.webview.postMessage(location.href)"),
            "\"" + pageUrl + "\"");
  // Refused navigations are never reported as new windows.
  EXPECT_TRUE(newWindows.empty());
}

TEST_F(WebViewTest, NewWindowsAreReportedAndNeverCreated) {
  // Counts GTK top-level windows; only the list is freed, since the windows themselves stay with
  // GTK.
  const auto toplevels = [] {
    GList* windows = gtk_window_list_toplevels();
    const guint count = g_list_length(windows);
    g_list_free(windows);
    return count;
  };
  const guint before = toplevels();
  // window.open hands the page null, so it gets no handle to a popup and the address only reaches
  // the newWindows callback.
  EXPECT_EQ(scriptAnswer("const opened = window.open('https://example.invalid/popup');"
                         "window.chrome.webview.postMessage({opened: opened === null})"),
            R"({"opened":true})");
  // A target="_blank" link is reported the same way as window.open.
  runScript(*view, "document.getElementById('blank').click()");
  ASSERT_TRUE(test::pumpUntil([&] { return newWindows.size() == 2; }));
  EXPECT_EQ(newWindows, (std::vector<std::string>{"https://example.invalid/popup",
                                                  "https://example.invalid/blank"}));
  EXPECT_EQ(scriptAnswer("window.chrome.webview.postMessage(location.href)"),
            "\"" + pageUrl + "\"");
  EXPECT_EQ(toplevels(), before);
  // Neither new-window request passed through the navigation callback; only SetUp's load is
  // recorded.
  EXPECT_EQ(navigations.size(), 1u);  // only the page itself
}

// Root-window origin of the widget's GDK window, read fresh each time so moves made by a drag show
// up.
std::pair<int, int> windowPosition(GtkWidget* widget) {
  int x = 0, y = 0;
  gdk_window_get_root_origin(gtk_widget_get_window(widget), &x, &y);
  return {x, y};
}

TEST_F(WebViewTest, APressOnADragRegionMovesTheWindowAndNoDragStopsIt) {
  GtkWidget* toplevel = window->window;
  ASSERT_TRUE(test::pumpUntil([&] { return gtk_widget_get_mapped(toplevel); }));
  const struct {
    int x, y;  // in the page
    const char* pressed;
    bool moves;
  } presses[] = {{50, 50, R"({"pressed":"button"})", false},
                 {600, 400, R"({"pressed":""})", false},
                 // Last: a press right after a move could still meet the move's end.
                 {600, 100, R"({"pressed":"bar"})", true}};
  // For each press: point at the page spot relative to the window's current position, press, move
  // 40 right and 30 down, release. Only the bar, marked --app-region: drag by the page's CSS,
  // moves the window; the button inside it is marked no-drag, and (600, 400) lies below the
  // 200-pixel bar on an element with an empty id.
  for (const auto& press : presses) {
    SCOPED_TRACE(press.pressed);
    const auto [left, top] = windowPosition(toplevel);
    test::movePointer(toplevel, left + press.x, top + press.y);
    test::primaryButton(toplevel, true);
    // The page's own message comes after the host script's, so a move has begun by then.
    EXPECT_EQ(nextMessage(), press.pressed);
    test::movePointer(toplevel, left + press.x + 40, top + press.y + 30);
    if (press.moves) {
      // The window has to end exactly at the pointer's offset, 40 right and 30 down of where it
      // started.
      EXPECT_TRUE(test::pumpUntil(
          [&] { return windowPosition(toplevel) == std::make_pair(left + 40, top + 30); }));
    }
    test::primaryButton(toplevel, false);
    // The posting script ensures the release has been handled before the position is compared.
    EXPECT_EQ(scriptAnswer("window.chrome.webview.postMessage('released')"), "\"released\"");
    if (!press.moves) {
      // For presses that must not drag, the window is still where it was before the press.
      EXPECT_EQ(windowPosition(toplevel), std::make_pair(left, top));
    }
  }
}

TEST_F(WebViewTest, AWindowHoldsOneViewAndAClosedViewSendsNothing) {
  // A second view on a window that already holds one is refused.
  EXPECT_FALSE(createWebView(*window, root / "profile", {}));
  // The timer fires only after the reset, so its post would reach the message callback only if a
  // closed view still delivered.
  runScript(*view, "setTimeout(() => window.chrome.webview.postMessage('late'), 0)");
  view.reset();
  // A fresh view in the same window works and the old one's message never comes.
  view = createWebView(*window, root / "profile",
                       {[this](const std::string& json) { messages.push_back(json); }, {}, {}});
  ASSERT_TRUE(view);
  loadUrl(*view, pageUrl);
  ASSERT_TRUE(nextMessage());
  // The whole list is checked, since the late post could have landed anywhere after the reset.
  for (const auto& message : messages)
    EXPECT_NE(message, "\"late\"");
}

// A development build's service host: its certificate is accepted from that host alone, and
// only once it is shown to come from the authority given.
TEST_F(WebViewTest, AHostCertificateIsAcceptedOnlyWhenItsAuthoritySignedItForThatHost) {
  const auto authority = test::makeCertificateAuthority("Duskmere test CA");
  const auto stranger = test::makeCertificateAuthority("Another CA");
  const auto served = test::issueServerCertificate(authority, {"127.0.0.1", "localhost"});
  test::TestHttpsServer server(served);
  server.answer("/season.svg", {200,
                                R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)"
                                R"(<rect width="4" height="4"/></svg>)",
                                "image/svg+xml"});
  test::writeFile(root / "tls.html",
                  "<!doctype html><img src=\"https://" + server.host() +
                      "/season.svg\" onload=\"window.chrome.webview.postMessage('loaded')\" "
                      "onerror=\"window.chrome.webview.postMessage('refused')\">");

  struct TrustCase {
    const char* name;
    std::string host;  // empty: nothing is accepted
    const test::TlsIdentity& authority;
    bool accepted;
    const char* shown;
  };
  // In the third case acceptance succeeds because the certificate names localhost, yet the image
  // is served under another host name and so is still refused.
  const TrustCase cases[] = {
      {"nothing accepted", "", authority, false, "\"refused\""},
      {"an authority that did not sign it", "127.0.0.1", stranger, false, "\"refused\""},
      {"a host it names, not the one serving", "localhost", authority, true, "\"refused\""},
      {"its authority and its host", "127.0.0.1", authority, true, "\"loaded\""},
  };
  // Each case gets a fresh profile folder numbered 1 to 4, so trust granted in one case cannot
  // carry into the next.
  int profile = 0;
  for (const TrustCase& item : cases) {
    SCOPED_TRACE(item.name);
    // A view of its own each time: what one view accepted stays with it.
    view.reset();
    view = createWebView(*window, root / ("tls-profile-" + std::to_string(++profile)),
                         {[this](const std::string& json) { messages.push_back(json); }, {}, {}});
    ASSERT_TRUE(view);
    if (!item.host.empty()) {
      // Returns false when the given authority did not sign the certificate and true when it did,
      // even for a host other than the one serving.
      EXPECT_EQ(acceptCertificateForHost(*view, item.host, served.certificatePem,
                                         item.authority.certificatePem),
                item.accepted);
    }
    // The image's onload or onerror handler decides which word the page posts.
    loadUrl(*view, test::fileUri(root / "tls.html"));
    EXPECT_EQ(nextMessage(), item.shown);
  }
}

// The owner may destroy its members in either order; a fault here shows as a crash or a
// use after free in the sanitised build.
TEST_F(WebViewTest, TheWindowMayGoBeforeItsView) {
  // A timer is left pending so the view still has script work under way when its window is
  // destroyed.
  runScript(*view, "setTimeout(() => window.chrome.webview.postMessage('late'), 0)");
  window.reset();
  // Whatever the view still had under way comes in now.
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
  view.reset();
  // A second wait lets anything scheduled by the view's destruction run before TearDown resets the
  // already-empty handles.
  test::pumpUntil([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace duskmere::platform
