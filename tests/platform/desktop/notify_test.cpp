/*
 * Checks desktop notifications against real session-bus setups: a dunst instance whose rule script
 * appends app name, summary and body to a file, a missing bus, a private dbus-daemon with no
 * notification service, and a socket that accepts connections but never answers. ChildProcess
 * sends each helper process SIGTERM and waits for it when it goes out of scope. The failing cases
 * send the notification from a helper process so its exit code, 1 in each case, can be checked
 * without the test itself blocking.
 */
#include "platform/notify.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/desktop/desktop_test_support.h"
#include "platform/main_loop.h"
#include "platform/process.h"
#include "support/temp_folder.h"

namespace duskmere::platform {
namespace {

// A process of ours that the test ends by its id.
struct ChildProcess {
  std::optional<ProcessId> process;
  // Sends SIGTERM and then waits, so the child is reaped before the test moves on; an empty
  // optional, from a failed start, does nothing.
  ~ChildProcess() {
    if (process) {
      kill(process->value, SIGTERM);
      waitForProcess(*process);
    }
  }
};

// Asks the bus daemon, with a 1000 ms timeout, whether any connection owns the notifications name;
// no bus, no reply or a false answer all give false. Used as a pumpUntil condition to wait for
// dunst to register.
bool notificationServiceRuns() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr)
    return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  // Stays FALSE when the call fails, so a missing reply reads as not running.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(initToolkit()); }

  // Runs the helper's notify command in root and returns its exit code, or nullopt when it could
  // not be started.
  std::optional<int> notifyFromAnotherProcess() {
    const auto process = startProcess(
        {DUSKMERE_DESKTOP_TEST_HELPER, {"notify", "Duskmere is running", "text"}}, root.path());
    return process ? waitForProcess(*process) : std::nullopt;
  }

  test::TempFolder root;
  test::ScopedEnvironment environment;
};

TEST_F(NotifyTest, TheDesktopsServiceShowsItUnderTheLaunchersName) {
  const auto record = root / "shown";
  // The dunst rule runs this script, which reads the fields from DUNST_ variables and appends one
  // app|summary|body line per notification to the record file.
  test::writeFile(root / "record.sh",
                  "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$DUNST_APP_NAME\" \"$DUNST_SUMMARY\" "
                  "\"$DUNST_BODY\" >> '" +
                      record.string() + "'\n");
  std::filesystem::permissions(root / "record.sh", std::filesystem::perms::owner_all);
  // The rule matches every summary, so each notification runs the script.
  test::writeFile(root / "dunstrc", "[record]\n    summary = \"*\"\n    script = " +
                                        (root / "record.sh").string() + "\n");
  ChildProcess dunst{
      startProcess({"dunst", {"-config", (root / "dunstrc").string()}}, root.path())};
  ASSERT_TRUE(dunst.process) << "dunst is needed for this test";
  // Waits until dunst owns the name on the bus; before that a notification could reach no service.
  ASSERT_TRUE(test::pumpUntil(notificationServiceRuns));

  EXPECT_TRUE(showNotification("Duskmere Launcher",
                               "Minimized to the tray — right-click the icon to exit."));
  EXPECT_TRUE(showNotification("Duskmere is running", "The launcher waits in the tray."));
  // A feed's text is text: the service, which reads markup, gets it escaped.
  EXPECT_TRUE(
      showNotification("News", "<a href=\"https://x.example\">Win</a> <img src=\"y\"/> & <b>"));
  // Waits for the last notification's line; the two earlier ones are then expected before it.
  ASSERT_TRUE(
      test::pumpUntil([&] { return test::readFile(record).find("News") != std::string::npos; }));
  // All three carry the launcher's name as app name, and the markup characters in the last body
  // arrive as entities.
  EXPECT_EQ(test::readFile(record),
            "Duskmere Launcher|Duskmere Launcher|Minimized to the tray — right-click the icon to "
            "exit.\n"
            "Duskmere Launcher|Duskmere is running|The launcher waits in the tray.\n"
            "Duskmere Launcher|News|&lt;a href=\"https://x.example\"&gt;Win&lt;/a&gt; &lt;img "
            "src=\"y\"/&gt; &amp; &lt;b&gt;\n");
}

TEST_F(NotifyTest, NothingAndNoWaitWithoutABusOrWithoutAService) {
  // No bus at all: nothing may start one.
  environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  // Pointing the runtime folder at the empty temp folder, with no address set, leaves no bus to be
  // found.
  environment.set("XDG_RUNTIME_DIR", root.path().string());
  EXPECT_EQ(notifyFromAnotherProcess(), 1);

  // A bus on which no notification service runs or can be started.
  const auto socket = root / "bus";
  // The config gives the bus a socket in root and an open policy but lists no services, so the
  // notifications name is never owned or activated.
  test::writeFile(root / "bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" +
                      socket.string() +
                      "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                      "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                      "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
  {
    ChildProcess bus{
        startProcess({"dbus-daemon", {"--nofork", "--config-file=" + (root / "bus.conf").string()}},
                     root.path())};
    ASSERT_TRUE(bus.process);
    // dbus-daemon creates the socket once it listens; only then is the address usable.
    ASSERT_TRUE(test::pumpUntil([&] { return std::filesystem::exists(socket); }));
    environment.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket.string());
    EXPECT_EQ(notifyFromAnotherProcess(), 1);
  }

  // A bus that takes the connection and never answers: given up on, not waited for.
  std::filesystem::remove(socket);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // copy leaves room for the terminating zero; address was zero-filled, so the path stays
  // terminated even when cut short.
  socket.native().copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  // The listener never accepts or replies, so exit code 1 shows the helper gave up instead of
  // hanging.
  EXPECT_EQ(notifyFromAnotherProcess(), 1);
  close(listener);
}

}  // namespace
}  // namespace duskmere::platform
