/*
 * Tests the runtime search and environment creation against FakeSystem, an in-memory RuntimeSystem
 * whose maps hold environment variables, registry values, files, product versions and packaged
 * runtimes, and whose log keeps every debug line. availableBrowserVersion and resolveSettings are
 * checked for which channel, folder, policy or variable wins; createEnvironment is checked for the
 * library path it loads, the runtime kind and user-data folder it hands to the entry callback, its
 * retries and whether the library stays loaded. FakeLibrary reports back into the FakeSystem that
 * made it: its entry point is the system's own address, and its destructor records in lastLibrary
 * whether it was released without keepLoaded. Every test builds fresh systems, so no state crosses
 * cases.
 */
#include "platform/webview_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace duskmere::platform::webview {
namespace {

// Per-channel keys under which install() records a runtime folder as the EBWebView value; the
// tests call them stable, beta, dev and canary.
const std::wstring kStableState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kBetaState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const std::wstring kDevState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}";
const std::wstring kCanaryState =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// Key holding the browser's location and pv values, consulted when WEBVIEW2_USE_EDGE_VIEW is set.
const std::wstring kEdgeClients =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";
// Prefix of every policy key; policy() appends the setting name and uses an application id, an
// executable name or * as the value name.
const std::wstring kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
// Client library path relative to a runtime folder; every library path in these tests is a folder
// plus this suffix.
const std::wstring kLibraryBelow = L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";
// Default executablePath: its file name is what policies by executable name match, and its folder
// is where relative browser folders resolve.
const std::wstring kExecutable = L"C:\\Games\\Duskmere\\DuskmereAutopatcher.exe";

struct FakeLibrary;

// Fate of the most recent FakeLibrary: kept after keepLoaded, dropped when destroyed without it.
struct LoadedRecord {
  bool kept = false;
  bool dropped = false;
};

class FakeSystem : public RuntimeSystem {
 public:
  std::map<std::wstring, std::wstring> environment;
  // Keyed by root, view, key and value name; registryValue needs all four to match, while
  // registryKeyExists matches only root and key prefix.
  std::map<std::tuple<RegistryRoot, RegistryView, std::wstring, std::wstring>, RegistryValue>
      registry;
  std::optional<std::wstring> appUserModelId;
  std::optional<std::wstring> executable = kExecutable;
  // Presence answers fileExists; the bool is what fileAccessible returns.
  std::map<std::wstring, bool> files;  // path -> opens for execution
  std::map<std::wstring, std::wstring> productVersions;
  std::map<std::wstring, PackagedRuntime> packages;
  // Every debugOutput line in order; onLog, when set, runs after each line is appended, which lets
  // a test change the system in the middle of a search.
  std::vector<std::wstring> log;
  std::function<void(const std::wstring&)> onLog;

  // The client library's behaviour.
  Hresult loadError = kOk;
  bool exportsEntry = true;
  // What canUnloadNow returns; nullopt means the library gives no answer.
  std::optional<Hresult> unloadAnswer;
  // Every path handed to loadLibrary, failed loads included.
  std::vector<std::wstring> loaded;
  LoadedRecord lastLibrary;

  // A runtime folder registered under a channel's key, its client library present.
  void install(const std::wstring& stateKey, const std::wstring& folder,
               RegistryRoot root = RegistryRoot::LocalMachine, bool accessible = true) {
    // Always the 32-bit view of the chosen root under the value name EBWebView; a second install
    // on the same key replaces the folder but leaves the earlier library entry in files.
    registry[{root, RegistryView::Wow32, stateKey, L"EBWebView"}] = folder;
    // With accessible false the library exists but cannot be opened for execution.
    files[folder + kLibraryBelow] = accessible;
  }
  void policy(RegistryRoot root, const std::wstring& setting, const std::wstring& identity,
              RegistryValue value) {
    // Policies sit in the native view, unlike runtime registrations.
    registry[{root, RegistryView::Native, kPolicies + setting, identity}] = std::move(value);
  }

  std::optional<std::wstring> environmentVariable(const std::wstring& name) const override {
    const auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional{found->second};
  }
  bool registryKeyExists(RegistryRoot root, const std::wstring& key) const override {
    // Prefix match in any view: asking for kPolicies alone is true once any policy setting exists
    // under that root.
    for (const auto& [where, value] : registry) {
      if (std::get<0>(where) == root && std::get<2>(where).starts_with(key))
        return true;
    }
    return false;
  }
  std::optional<RegistryValue> registryValue(RegistryRoot root, RegistryView view,
                                             const std::wstring& key,
                                             const std::wstring& name) const override {
    const auto found = registry.find({root, view, key, name});
    return found == registry.end() ? std::nullopt : std::optional{found->second};
  }
  std::optional<std::wstring> applicationUserModelId() const override { return appUserModelId; }
  std::optional<std::wstring> executablePath() const override { return executable; }
  bool fileExists(const std::wstring& path) const override { return files.contains(path); }
  bool fileAccessible(const std::wstring& path) const override {
    const auto found = files.find(path);
    return found != files.end() && found->second;
  }
  std::optional<std::wstring> productVersion(const std::wstring& library) const override {
    const auto found = productVersions.find(library);
    return found == productVersions.end() ? std::nullopt : std::optional{found->second};
  }
  std::optional<PackagedRuntime> packagedRuntime(const std::wstring& family) override {
    const auto found = packages.find(family);
    return found == packages.end() ? std::nullopt : std::optional{found->second};
  }
  std::unique_ptr<ClientLibrary> loadLibrary(const std::wstring& path, Hresult& error) override;
  void debugOutput(const std::wstring& text) override {
    log.push_back(text);
    if (onLog)
      onLog(text);
  }

  // Whole-line match against any logged line.
  bool logged(const std::wstring& text) const {
    for (const auto& line : log) {
      if (line == text)
        return true;
    }
    return false;
  }
};

struct FakeLibrary : ClientLibrary {
  FakeSystem& system;
  // Building a library resets lastLibrary, so it always describes the latest load.
  explicit FakeLibrary(FakeSystem& owner) : system(owner) { system.lastLibrary = {}; }
  // Dropped only if keepLoaded was never called on this load.
  ~FakeLibrary() override { system.lastLibrary.dropped = !system.lastLibrary.kept; }
  void* entryPoint() const override {
    // The system's address gives the callback a known pointer to compare against; false
    // exportsEntry yields null.
    return system.exportsEntry ? reinterpret_cast<void*>(&system) : nullptr;
  }
  std::optional<Hresult> canUnloadNow() const override { return system.unloadAnswer; }
  void keepLoaded() override { system.lastLibrary.kept = true; }
};

std::unique_ptr<ClientLibrary> FakeSystem::loadLibrary(const std::wstring& path, Hresult& error) {
  // Recorded before loadError is checked, so failed attempts are counted too.
  loaded.push_back(path);
  error = loadError;
  if (failed(loadError))
    return nullptr;
  return std::make_unique<FakeLibrary>(*this);
}

// arrange prepares one FakeSystem; result and version are what availableBrowserVersion must give,
// and each logged line must appear somewhere in the log, in any order and among any others.
struct SearchCase {
  const char* name;
  std::function<void(FakeSystem&)> arrange;
  Hresult result;
  std::wstring version;
  std::vector<std::wstring> logged;
};

TEST(WebViewRuntimeSearch, ChannelsVersionsMasksAndOrders) {
  const std::wstring stable = L"C:\\Edge\\Stable\\131.0.2903.40";
  const std::wstring beta = L"C:\\Edge\\Beta\\132.0.2957.11";
  const std::wstring dev = L"C:\\Edge\\Dev\\133.0.3000.0";
  const std::wstring canary = L"C:\\Edge\\Canary\\134.0.3050.0";
  // Registers all four channels in the machine root.
  const auto all = [&](FakeSystem& system) {
    system.install(kStableState, stable);
    system.install(kBetaState, beta);
    system.install(kDevState, dev);
    system.install(kCanaryState, canary);
  };
  const std::vector<SearchCase> cases = {
      {"stable first", all, kOk, L"131.0.2903.40", {}},
      {"beta reported with its name",
       [&](FakeSystem& s) { s.install(kBetaState, beta); },
       kOk,
       L"132.0.2957.11 beta",
       {}},
      {"85.0.0.0 is skipped for the next channel",
       [&](FakeSystem& s) {
         s.install(kStableState, L"C:\\Old\\85.0.0.0");
         s.install(kBetaState, beta);
       },
       kOk,
       L"132.0.2957.11 beta",
       {L"WebView2: skipped an incompatible version C:\\Old\\85.0.0.0"}},
      {"the floor itself is accepted",
       [&](FakeSystem& s) {
         s.install(kStableState, L"C:\\Edge\\86.0.616.0");
         // Registered with a trailing separator, as installers sometimes write it.
         s.registry[{RegistryRoot::LocalMachine, RegistryView::Wow32, kStableState, L"EBWebView"}] =
             std::wstring{L"C:\\Edge\\86.0.616.0\\"};
       },
       kOk,
       L"86.0.616.0",
       {}},
      {"just below the floor and malformed versions are skipped",
       [&](FakeSystem& s) {
         // One below the floor in its last part, a three-part version and a five-part version are
         // each rejected; the per-user stable entry is tried after the machine one fails, and with
         // nothing left the search ends in kNotFound with the final failure line.
         s.install(kStableState, L"C:\\Edge\\86.0.615.99");
         s.install(kStableState, L"C:\\Edge\\131.0.2903", RegistryRoot::CurrentUser);
         s.install(kDevState, L"C:\\Edge\\131.0.2903.40.1");
       },
       kNotFound,
       L"",
       {L"WebView2: skipped an incompatible version C:\\Edge\\86.0.615.99",
        L"WebView2: skipped an incompatible version C:\\Edge\\131.0.2903",
        L"WebView2: skipped an incompatible version C:\\Edge\\131.0.2903.40.1",
        L"WebView2: Failed to find an installed WebView2 runtime or non-stable Microsoft Edge "
        L"installation."}},
      {"an inaccessible library is skipped",
       [&](FakeSystem& s) {
         // The library exists but is not accessible, so stable is logged as inaccessible and beta
         // wins.
         s.install(kStableState, stable, RegistryRoot::LocalMachine, false);
         s.install(kBetaState, beta);
       },
       kOk,
       L"132.0.2957.11 beta",
       {L"WebView2: skipped inaccessible " + stable}},
      {"a registered folder without its library is skipped",
       [&](FakeSystem& s) {
         s.install(kStableState, stable);
         // Clearing files removes the library, and a missing library is logged the same way as an
         // inaccessible one.
         s.files.clear();
       },
       kNotFound,
       L"",
       {L"WebView2: skipped inaccessible " + stable}},
      {"per-user registration when the machine has none",
       [&](FakeSystem& s) { s.install(kDevState, dev, RegistryRoot::CurrentUser); },
       kOk,
       L"133.0.3000.0 dev",
       {}},
      {"only the 32-bit view counts",
       [&](FakeSystem& s) {
         // Only the native view is filled in, which the search does not read for registrations.
         s.registry[{RegistryRoot::LocalMachine, RegistryView::Native, kStableState,
                     L"EBWebView"}] = stable;
         s.files[stable + kLibraryBelow] = true;
       },
       kNotFound,
       L"",
       {}},
      {"a one-character value is absent",
       [&](FakeSystem& s) {
         // A one-character folder is treated as no registration, so the library placed beside it
         // is never reached.
         s.install(kStableState, L"C");
         s.files[L"C" + kLibraryBelow] = true;
       },
       kNotFound,
       L"",
       {}},
      {"channels \"2\" probes only dev",
       [&](FakeSystem& s) {
         all(s);
         // The variable lists channel indices: 0 stable, 1 beta, 2 dev, 3 canary, as the cases
         // here and the 0b1001 mask below show; 2 selects dev alone.
         s.environment[L"WEBVIEW2_RELEASE_CHANNELS"] = L"2";
       },
       kOk,
       L"133.0.3000.0 dev",
       {}},
      {"channels \"2\" without dev finds nothing",
       [&](FakeSystem& s) {
         s.install(kStableState, stable);
         s.install(kBetaState, beta);
         s.environment[L"WEBVIEW2_RELEASE_CHANNELS"] = L"2";
       },
       kNotFound,
       L"",
       {}},
      {"least stable first",
       [&](FakeSystem& s) {
         all(s);
         // Search kind 1 reverses the order, putting canary first.
         s.environment[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"1";
       },
       kOk,
       L"134.0.3050.0 canary",
       {}},
      {"the channel preference stands in for the search kind",
       [&](FakeSystem& s) {
         all(s);
         // With no search kind set, the release channel preference takes its place.
         s.environment[L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = L"1";
       },
       kOk,
       L"134.0.3050.0 canary",
       {}},
      {"an explicit search kind 0 beats the preference",
       [&](FakeSystem& s) {
         all(s);
         s.environment[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"0";
         s.environment[L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"] = L"1";
       },
       kOk,
       L"131.0.2903.40",
       {}},
      {"a mask in both orders",
       [&](FakeSystem& s) {
         all(s);
         // The mask holds beta and dev, searched in reverse so dev comes first; a space after the
         // comma is accepted.
         s.environment[L"WEBVIEW2_RELEASE_CHANNELS"] = L"1, 2";
         s.environment[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"1";
       },
       kOk,
       L"133.0.3000.0 dev",
       {}},
      {"an unknown channel index means stable",
       [&](FakeSystem& s) {
         all(s);
         // An index outside 0 to 3 leaves only stable in the mask, so even the reversed order
         // lands on stable.
         s.environment[L"WEBVIEW2_RELEASE_CHANNELS"] = L"9";
         s.environment[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"1";
       },
       kOk,
       L"131.0.2903.40",
       {}},
      {"an empty variable is not set",
       [&](FakeSystem& s) {
         all(s);
         // An empty value counts as unset, so every channel is searched in the default order.
         s.environment[L"WEBVIEW2_RELEASE_CHANNELS"] = L"";
       },
       kOk,
       L"131.0.2903.40",
       {}},
      {"use-Edge reads the browser's location and version",
       [&](FakeSystem& s) {
         // With use-Edge, the browser's location joined with its pv version gives the folder, and
         // it wins over the registered stable runtime.
         s.environment[L"WEBVIEW2_USE_EDGE_VIEW"] = L"1";
         s.install(kStableState, stable);
         s.registry[{RegistryRoot::CurrentUser, RegistryView::Wow32, kEdgeClients, L"location"}] =
             std::wstring{L"C:\\Edge\\Application\\"};
         s.registry[{RegistryRoot::CurrentUser, RegistryView::Wow32, kEdgeClients, L"pv"}] =
             std::wstring{L"130.0.2849.80"};
         s.files[L"C:\\Edge\\Application\\130.0.2849.80" + kLibraryBelow] = true;
       },
       kOk,
       L"130.0.2849.80",
       {}},
      {"a packaged beta runtime",
       [&](FakeSystem& s) {
         // A packaged runtime found by family name supplies its folder and version directly, and
         // its family gives the beta suffix.
         s.packages[L"Microsoft.WebView2Runtime.Beta_8wekyb3d8bbwe"] = {L"C:\\Packages\\Beta",
                                                                        L"132.0.2957.11"};
         s.files[L"C:\\Packages\\Beta" + kLibraryBelow] = true;
       },
       kOk,
       L"132.0.2957.11 beta",
       {}},
      {"an old packaged runtime is skipped",
       [&](FakeSystem& s) {
         // Packaged runtimes face the same version floor, and the log names the package folder.
         s.packages[L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe"] = {L"C:\\Packages\\Old",
                                                                          L"85.0.0.0"};
         s.files[L"C:\\Packages\\Old" + kLibraryBelow] = true;
       },
       kNotFound,
       L"",
       {L"WebView2: skipped an incompatible version C:\\Packages\\Old"}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FakeSystem system;
    each.arrange(system);
    // Pre-filled so the cases show a failed search clearing the out parameter rather than leaving
    // it.
    std::wstring version = L"stale";
    EXPECT_EQ(availableBrowserVersion(system, L"", version), each.result);
    EXPECT_EQ(version, each.version);
    for (const auto& line : each.logged)
      EXPECT_TRUE(system.logged(line)) << std::string(line.begin(), line.end());
  }
}

TEST(WebViewRuntimeSearch, BrowserFolderFromArgumentsEnvironmentAndPolicies) {
  // The three folders a search may pick, each given its own product version below, so the returned
  // version tells which one won.
  const std::wstring besideExe = L"C:\\Games\\Duskmere\\rt" + kLibraryBelow;
  const std::wstring fixed = L"D:\\Runtime" + kLibraryBelow;
  const std::wstring byName = L"E:\\ByName" + kLibraryBelow;
  const std::vector<SearchCase> cases = {
      {"a relative folder lies beside the executable",
       [](FakeSystem& s) { s.environment[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"rt"; },
       kOk,
       L"120.0.1.0",
       {}},
      {"without the executable's path a relative folder fails",
       [](FakeSystem& s) {
         s.environment[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"rt";
         // Without the executable's path a relative folder cannot be resolved, and the search
         // fails with its own log line.
         s.executable.reset();
       },
       kNotFound,
       L"",
       {L"WebView2: Failed to find the app exe path."}},
      {"an absolute folder without the client library",
       [](FakeSystem& s) { s.environment[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"F:\\None"; },
       kNotFound,
       L"",
       {L"WebView2: Failed to find the WebView2 client dll at: F:\\None" + kLibraryBelow}},
      {"a policy by the executable's name",
       [](FakeSystem& s) {
         // The policy named after the executable's file name wins over the * policy in the same
         // root.
         s.policy(RegistryRoot::LocalMachine, L"BrowserExecutableFolder",
                  L"DuskmereAutopatcher.exe", std::wstring{L"E:\\ByName"});
         s.policy(RegistryRoot::LocalMachine, L"BrowserExecutableFolder", L"*",
                  std::wstring{L"D:\\Runtime"});
       },
       kOk,
       L"121.0.0.0",
       {}},
      {"the application id comes before the executable's name",
       [](FakeSystem& s) {
         // A set application id is looked up before the executable name.
         s.appUserModelId = L"Duskmere.Launcher";
         s.policy(RegistryRoot::CurrentUser, L"BrowserExecutableFolder", L"Duskmere.Launcher",
                  std::wstring{L"D:\\Runtime"});
         s.policy(RegistryRoot::CurrentUser, L"BrowserExecutableFolder", L"DuskmereAutopatcher.exe",
                  std::wstring{L"E:\\ByName"});
       },
       kOk,
       L"122.0.0.0",
       {}},
      {"\"*\" is the last fallback",
       [](FakeSystem& s) {
         // * is used when no more specific name has a policy.
         s.policy(RegistryRoot::CurrentUser, L"BrowserExecutableFolder", L"*",
                  std::wstring{L"D:\\Runtime"});
       },
       kOk,
       L"122.0.0.0",
       {}},
      {"\"*\" is not consulted with use-Edge",
       [](FakeSystem& s) {
         // use-Edge turns off the * fallback, and with no registrations the search fails.
         s.environment[L"WEBVIEW2_USE_EDGE_VIEW"] = L"1";
         s.policy(RegistryRoot::CurrentUser, L"BrowserExecutableFolder", L"*",
                  std::wstring{L"D:\\Runtime"});
       },
       kNotFound,
       L"",
       {}},
      {"the environment beats a policy",
       [](FakeSystem& s) {
         // The relative folder from the environment beats a machine-wide policy by executable
         // name.
         s.environment[L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"] = L"rt";
         s.policy(RegistryRoot::LocalMachine, L"BrowserExecutableFolder",
                  L"DuskmereAutopatcher.exe", std::wstring{L"E:\\ByName"});
       },
       kOk,
       L"120.0.1.0",
       {}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    FakeSystem system;
    // Every case gets the same three library files and versions; only arrange decides which one
    // the search reaches.
    system.files[besideExe] = true;
    system.files[fixed] = true;
    system.files[byName] = true;
    system.productVersions[besideExe] = L"120.0.1.0";
    system.productVersions[byName] = L"121.0.0.0";
    system.productVersions[fixed] = L"122.0.0.0";
    each.arrange(system);
    std::wstring version;
    EXPECT_EQ(availableBrowserVersion(system, L"", version), each.result);
    EXPECT_EQ(version, each.version);
    for (const auto& line : each.logged)
      EXPECT_TRUE(system.logged(line)) << std::string(line.begin(), line.end());
  }
}

TEST(WebViewRuntimeSearch, PolicySettingsFillWhatTheEnvironmentLeavesOpen) {
  FakeSystem system;
  // Policy values fill settings that neither the environment nor the arguments set.
  system.policy(RegistryRoot::CurrentUser, L"UserDataFolder", L"DuskmereAutopatcher.exe",
                std::wstring{L"C:\\Data"});
  // Indices 0 and 3 set bits 0 and 3, giving 0b1001.
  system.policy(RegistryRoot::LocalMachine, L"ReleaseChannels", L"*", std::wstring{L"0,3"});
  // A numeric preference of 1 becomes search kind 1 and marks the kind as set.
  system.policy(RegistryRoot::LocalMachine, L"ReleaseChannelPreference", L"*", 1u);
  const auto settings = resolveSettings(system, {});
  EXPECT_EQ(settings.userDataFolder, L"C:\\Data");
  EXPECT_TRUE(settings.channelMaskSet);
  EXPECT_EQ(settings.channelMask, 0b1001u);
  EXPECT_TRUE(settings.searchKindSet);
  EXPECT_EQ(settings.searchKind, 1);

  system.environment[L"WEBVIEW2_USER_DATA_FOLDER"] = L"C:\\Env";
  system.environment[L"WEBVIEW2_CHANNEL_SEARCH_KIND"] = L"0";
  // The argument's user-data folder beats both the environment's C:\Env and the policy's C:\Data,
  // and the environment's search kind 0 beats the policy's preference.
  const auto overridden = resolveSettings(system, {L"", L"C:\\Argument", std::nullopt, {}});
  EXPECT_EQ(overridden.userDataFolder, L"C:\\Argument");
  EXPECT_EQ(overridden.searchKind, 0);

  FakeSystem unset;
  // With no source at all, neither set flag is raised.
  const auto none = resolveSettings(unset, {});
  EXPECT_FALSE(none.channelMaskSet);
  EXPECT_FALSE(none.searchKindSet);
}

TEST(WebViewRuntimeSearch, SearchesOnceMoreWhenTheFirstSearchFails) {
  FakeSystem system;
  int failures = 0;
  // The first failure line installs a stable runtime, so only a second search can find it.
  system.onLog = [&](const std::wstring& line) {
    if (line.starts_with(L"WebView2: Failed to find") && ++failures == 1)
      system.install(kStableState, L"C:\\Edge\\131.0.2903.40");
  };
  std::wstring version;
  EXPECT_EQ(availableBrowserVersion(system, L"", version), kOk);
  EXPECT_EQ(version, L"131.0.2903.40");

  FakeSystem empty;
  EXPECT_EQ(availableBrowserVersion(empty, L"", version), kNotFound);
  EXPECT_EQ(version, L"");
  // An empty system logs the final failure once per search, twice in all, showing exactly one
  // repeat.
  EXPECT_EQ(std::count(empty.log.begin(), empty.log.end(),
                       L"WebView2: Failed to find an installed WebView2 runtime or non-stable "
                       L"Microsoft Edge installation."),
            2);
}

// One recorded call of the entry callback.
struct Call {
  int runtimeKind;
  std::wstring userDataFolder;
};

TEST(WebViewRuntimeCreate, CallsTheEntryPointWithTheRuntimeKind) {
  struct KindCase {
    bool folder;
    bool edge;
    int kind;
  };
  // Expected kind: 0 for an installed runtime, 1 for an explicit browser folder, 2 whenever
  // use-Edge is set, even when a folder is given, though that folder's library is still the one
  // loaded.
  for (const auto [folder, edge, kind] : {KindCase{false, false, 0}, KindCase{false, true, 2},
                                          KindCase{true, false, 1}, KindCase{true, true, 2}}) {
    SCOPED_TRACE(std::to_string(folder) + "/" + std::to_string(edge));
    FakeSystem system;
    system.install(kStableState, L"C:\\Edge\\131.0.2903.40");
    // Location C:\Edge with pv 131.0.2903.40 names the same folder as the stable registration, so
    // the loaded path is alike with or without use-Edge.
    system.registry[{RegistryRoot::LocalMachine, RegistryView::Wow32, kEdgeClients, L"location"}] =
        std::wstring{L"C:\\Edge"};
    system.registry[{RegistryRoot::LocalMachine, RegistryView::Wow32, kEdgeClients, L"pv"}] =
        std::wstring{L"131.0.2903.40"};
    system.files[L"D:\\Runtime" + kLibraryBelow] = true;
    system.productVersions[L"D:\\Runtime" + kLibraryBelow] = L"122.0.0.0";
    if (edge)
      system.environment[L"WEBVIEW2_USE_EDGE_VIEW"] = L"1";
    system.environment[L"WEBVIEW2_USER_DATA_FOLDER"] = L"C:\\Data";
    std::vector<Call> calls;
    const Hresult hr =
        createEnvironment(system, {folder ? L"D:\\Runtime" : L"", L"", {}, {}},
                          [&](void* entry, int runtimeKind, const std::wstring& userData) {
                            // The pointer FakeLibrary returns shows the callback got the loaded
                            // library's entry.
                            EXPECT_EQ(entry, &system);
                            calls.push_back({runtimeKind, userData});
                            return kOk;
                          });
    EXPECT_EQ(hr, kOk);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].runtimeKind, kind);
    // The user-data folder comes from the environment in every case.
    EXPECT_EQ(calls[0].userDataFolder, L"C:\\Data");
    EXPECT_EQ(system.loaded.back(),
              (folder ? L"D:\\Runtime" : L"C:\\Edge\\131.0.2903.40") + kLibraryBelow);
  }
}

TEST(WebViewRuntimeCreate, RetriesOnceAndReturnsTheLastResult) {
  const Hresult busy = static_cast<Hresult>(0x80070020);
  const Hresult denied = static_cast<Hresult>(0x80070005);
  // After a busy first result the callback runs once more, and that second result is returned
  // whether it succeeds or fails.
  for (const auto& [results, expected] : {std::pair{std::vector<Hresult>{busy, kOk}, kOk},
                                          std::pair{std::vector<Hresult>{busy, denied}, denied}}) {
    FakeSystem system;
    system.install(kBetaState, L"C:\\Edge\\132.0.2957.11");
    std::size_t call = 0;
    EXPECT_EQ(createEnvironment(system, {},
                                [&](void*, int, const std::wstring&) { return results[call++]; }),
              expected);
    // Exactly two calls in both cases.
    EXPECT_EQ(call, 2u);
  }
}

TEST(WebViewRuntimeCreate, ReportsLoadAndEntryFailures) {
  const std::wstring library = L"C:\\Edge\\131.0.2903.40" + kLibraryBelow;
  bool called = false;
  const auto call = [&](void*, int, const std::wstring&) {
    called = true;
    return kOk;
  };

  FakeSystem unloadable;
  unloadable.install(kStableState, L"C:\\Edge\\131.0.2903.40");
  unloadable.loadError = static_cast<Hresult>(0x800700C1);
  EXPECT_EQ(createEnvironment(unloadable, {}, call), static_cast<Hresult>(0x800700C1));
  // Loading is attempted twice before the error is returned.
  EXPECT_EQ(unloadable.loaded.size(), 2u);
  // The log gives the error in lowercase hex followed by the full library path.
  EXPECT_TRUE(unloadable.logged(
      L"WebView2: CoreWebView2Environment failed when trying to LoadLibrary: hr=0x800700c1 "
      L"path=" +
      library));

  FakeSystem noEntry;
  noEntry.install(kStableState, L"C:\\Edge\\131.0.2903.40");
  noEntry.exportsEntry = false;
  // A library without the entry point yields kEntryMissing and its own log line.
  EXPECT_EQ(createEnvironment(noEntry, {}, call), kEntryMissing);
  EXPECT_TRUE(
      noEntry.logged(L"WebView2: CoreWebView2Environment failed when trying to call into "
                     L"EmbeddedBrowserWebView.dll. hr=0x8007007f"));

  FakeSystem missing;
  EXPECT_EQ(createEnvironment(missing, {}, call), kNotFound);
  // Without a runtime nothing is loaded and the callback never runs.
  EXPECT_TRUE(missing.loaded.empty());
  EXPECT_FALSE(called);
}

TEST(WebViewRuntimeCreate, UnloadsTheLibraryOnlyWhenItSaysItIsIdle) {
  struct UnloadCase {
    std::optional<Hresult> answer;
    bool dropped;
  };
  // Only an explicit kOk from canUnloadNow releases the library; no answer, or any other value
  // such as 1, keeps it loaded.
  for (const auto& [answer, dropped] :
       {UnloadCase{std::nullopt, false}, UnloadCase{1, false}, UnloadCase{kOk, true}}) {
    FakeSystem system;
    system.install(kStableState, L"C:\\Edge\\131.0.2903.40");
    system.unloadAnswer = answer;
    EXPECT_EQ(createEnvironment(system, {}, [](void*, int, const std::wstring&) { return kOk; }),
              kOk);
    EXPECT_EQ(system.lastLibrary.dropped, dropped);
    EXPECT_EQ(system.lastLibrary.kept, !dropped);
  }
}

}  // namespace
}  // namespace duskmere::platform::webview
