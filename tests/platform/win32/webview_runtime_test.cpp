// The runtime locator against the real registry, files and loader (Wine in CI), with a
// stand-in client library of ours in the runtime folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/win32/webview_loader.h"

namespace duskmere::platform::win32 {
namespace {

namespace fs = std::filesystem;

// kStable or kBeta is appended to this path to form the per-channel keys that the tests write
// under HKEY_CURRENT_USER.
const std::wstring kClientState = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
const std::wstring kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
const std::wstring kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// The result expected when no registered runtime qualifies or a named folder is missing.
constexpr HRESULT kNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

fs::path executableFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path{std::wstring{path, length}}.parent_path();
}

// Two random numbers keep the folders of concurrent or earlier runs apart.
std::wstring randomName() {
  std::random_device random;
  return L"duskmere-webview-" + std::to_wstring(random()) + std::to_wstring(random());
}

// A runtime folder holding the stand-in client library; removed with what it holds.
class RuntimeFolder {
 public:
  // Builds folder\EBWebView\x86 and copies the client library built beside this test program into
  // it. The tests expect the locator to find a runtime in this layout.
  explicit RuntimeFolder(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_ / "EBWebView" / "x86");
    fs::copy_file(executableFolder() / "EmbeddedBrowserWebView.dll", library());
  }
  ~RuntimeFolder() {
    std::error_code error;
    fs::remove_all(folder_, error);
  }
  const fs::path& path() const { return folder_; }
  fs::path library() const { return folder_ / "EBWebView" / "x86" / "EmbeddedBrowserWebView.dll"; }

 private:
  fs::path folder_;
};

// Registry values the test writes, removed afterwards with their keys.
class RegistryWrites {
 public:
  ~RegistryWrites() {
    // Each key is deleted in the registry view it was written in. Parent keys created on the way
    // are left in place.
    for (const auto& [key, access] : keys_)
      RegDeleteKeyExW(HKEY_CURRENT_USER, key.c_str(), access, 0);
  }
  // The default view is the 32-bit one, which the tests search for registered runtimes. Pass 0 to
  // write in this process's default view instead.
  void set(const std::wstring& key, const std::wstring& name, const std::wstring& value,
           REGSAM view = KEY_WOW64_32KEY) {
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view,
                              nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    // The size counts the terminating null: a value of 4 characters is (4 + 1) * 2 = 10 bytes.
    RegSetValueExW(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    keys_.emplace_back(key, view);
  }

 private:
  std::vector<std::pair<std::wstring, REGSAM>> keys_;
};

class Variable {
 public:
  // Sets an environment variable of this process for the object's lifetime and removes it
  // afterwards. `name` must outlive the object, as the string literals used here do.
  Variable(const wchar_t* name, const std::wstring& value) : name_(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~Variable() { SetEnvironmentVariableW(name_, nullptr); }

 private:
  const wchar_t* name_;
};

std::optional<std::wstring> availableVersion(const std::wstring& folder, HRESULT& hr) {
  // The non-null start value lets the test see that a failing call resets the out pointer to
  // nullptr itself.
  LPWSTR version = reinterpret_cast<LPWSTR>(1);
  // An empty folder passes nullptr, which the tests use to search the registry and policies rather
  // than a given folder.
  hr = GetAvailableCoreWebView2BrowserVersionString(folder.empty() ? nullptr : folder.c_str(),
                                                    &version);
  if (FAILED(hr)) {
    EXPECT_EQ(version, nullptr);
    return std::nullopt;
  }
  std::wstring text{version};
  CoTaskMemFree(version);
  return text;
}

std::string narrowed(const std::wstring& text) {
  return std::string(text.begin(), text.end());
}

TEST(Win32WebViewRuntime, FindsRegisteredRuntimesInTheThirtyTwoBitView) {
  const fs::path base = fs::temp_directory_path() / randomName();
  const RuntimeFolder stable{base / "Stable" / "131.0.2903.40"};
  const RuntimeFolder old{base / "Old" / "85.0.0.0"};
  const RuntimeFolder beta{base / "Beta" / "132.0.2957.11"};
  // A case writes only the keys and the variable it names; an empty string means that one is not
  // written.
  struct Case {
    const char* name;
    std::wstring stableFolder;
    std::wstring betaFolder;
    std::wstring channels;
    HRESULT result;
    std::wstring version;
  };
  const Case cases[] = {
      {"stable", stable.path().wstring(), L"", L"", S_OK, L"131.0.2903.40"},
      {"an old stable falls to beta", old.path().wstring(), beta.path().wstring(), L"", S_OK,
       L"132.0.2957.11 beta"},
      {"channels \"1\" skips stable", stable.path().wstring(), beta.path().wstring(), L"1", S_OK,
       L"132.0.2957.11 beta"},
      {"channels \"2\" without dev", stable.path().wstring(), beta.path().wstring(), L"2",
       kNotFound, L""},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // Declared inside the loop so that each case's keys are deleted before the next case writes
    // its own.
    RegistryWrites registry;
    if (!each.stableFolder.empty())
      registry.set(kClientState + kStable, L"EBWebView", each.stableFolder);
    if (!each.betaFolder.empty())
      registry.set(kClientState + kBeta, L"EBWebView", each.betaFolder);
    // The variable is set only when the case names channels, and it is removed at the end of the
    // iteration.
    std::optional<Variable> channels;
    if (!each.channels.empty())
      channels.emplace(L"WEBVIEW2_RELEASE_CHANNELS", each.channels);
    HRESULT hr = S_OK;
    const auto version = availableVersion(L"", hr);
    EXPECT_EQ(hr, each.result);
    EXPECT_EQ(narrowed(version.value_or(L"")), narrowed(each.version));
  }
  std::error_code error;
  fs::remove_all(base, error);
}

TEST(Win32WebViewRuntime, SkipsALibraryThatCannotBeOpened) {
  const fs::path base = fs::temp_directory_path() / randomName();
  const RuntimeFolder stable{base / "Stable" / "131.0.2903.40"};
  const RuntimeFolder beta{base / "Beta" / "132.0.2957.11"};
  RegistryWrites registry;
  registry.set(kClientState + kStable, L"EBWebView", stable.path().wstring());
  registry.set(kClientState + kBeta, L"EBWebView", beta.path().wstring());
  // Held open without sharing, the stable library cannot be opened by anyone else.
  const HANDLE locked = CreateFileW(stable.library().c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  HRESULT hr = S_OK;
  const auto version = availableVersion(L"", hr);
  // Closed right after the search, so that the lock covers only the search and the folder can be
  // removed afterwards.
  CloseHandle(locked);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(narrowed(version.value_or(L"")), "132.0.2957.11 beta");
  std::error_code error;
  fs::remove_all(base, error);
}

TEST(Win32WebViewRuntime, ReadsTheVersionResourceOfAnExplicitRuntimeFolder) {
  const std::wstring relative = randomName();
  const RuntimeFolder beside{executableFolder() / relative};
  HRESULT hr = S_OK;
  EXPECT_EQ(narrowed(availableVersion(relative, hr).value_or(L"")), "120.0.1.0");
  EXPECT_EQ(hr, S_OK);

  // The same folder named by a policy for this executable.
  RegistryWrites registry;
  // A policy value named after this test executable, written in view 0, which is the default view.
  registry.set(kPolicies + L"\\BrowserExecutableFolder", L"win32_webview_runtime_tests.exe",
               beside.path().wstring(), 0);
  EXPECT_EQ(narrowed(availableVersion(L"", hr).value_or(L"")), "120.0.1.0");

  EXPECT_FALSE(availableVersion(relative + L"-missing", hr));
  EXPECT_EQ(hr, kNotFound);
  EXPECT_EQ(GetAvailableCoreWebView2BrowserVersionString(nullptr, nullptr), E_POINTER);
}

// The caller's handler: counts results, and lives only as long as it is referenced.
class Completed final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  // The handler keeps references to the test's counter, result and flag. These must outlive it,
  // since it may be destroyed inside the library.
  Completed(int& invocations, HRESULT& result, bool& destroyed)
      : invocations_(invocations), result_(result), destroyed_(destroyed) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Sets destroyed_ before deleting itself, so the test can see the last reference go even though
  // it can no longer touch the object.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      destroyed_ = true;
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment*) override {
    ++invocations_;
    result_ = errorCode;
    return S_OK;
  }

 private:
  // Starts at one, for the reference held by whoever called new.
  ULONG references_ = 1;
  int& invocations_;
  HRESULT& result_;
  bool& destroyed_;
};

TEST(Win32WebViewRuntime, CreatesTheEnvironmentThroughTheClientLibrary) {
  const fs::path base = fs::temp_directory_path() / randomName();
  const RuntimeFolder stable{base / "131.0.2903.40"};
  RegistryWrites registry;
  registry.set(kClientState + kStable, L"EBWebView", stable.path().wstring());
  const Variable userData{L"WEBVIEW2_USER_DATA_FOLDER", L"C:\\Duskmere\\WebView2"};

  int invocations = 0;
  HRESULT delivered = E_PENDING;
  bool destroyed = false;
  auto* completed = new Completed{invocations, delivered, destroyed};
  // The null folder and user data folder leave the library to find both. The user data folder
  // comes from WEBVIEW2_USER_DATA_FOLDER, as checked below.
  ASSERT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, completed), S_OK);
  completed->Release();
  EXPECT_FALSE(destroyed) << "the pending creation holds the handler";

  // The library stays loaded while it is busy; these handles reach its recorded calls.
  const HMODULE library = GetModuleHandleW(stable.library().c_str());
  ASSERT_NE(library, nullptr);
  const auto calls = reinterpret_cast<int (*)(int*, const wchar_t**)>(
      reinterpret_cast<void*>(GetProcAddress(library, "StandInCalls")));
  const auto complete = reinterpret_cast<HRESULT (*)(HRESULT)>(
      reinterpret_cast<void*>(GetProcAddress(library, "StandInComplete")));
  const auto failNext = reinterpret_cast<void (*)(int)>(
      reinterpret_cast<void*>(GetProcAddress(library, "StandInFailNext")));
  ASSERT_TRUE(calls && complete && failNext);
  int kind = -1;
  const wchar_t* folder = nullptr;
  // calls gives how many creations the library has recorded, and fills in the last one's kind and
  // user data folder. Here that is one call, kind 0, and the folder from the variable.
  EXPECT_EQ(calls(&kind, &folder), 1);
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(narrowed(folder), "C:\\Duskmere\\WebView2");

  // complete finishes the pending creation with S_OK. The handler must then be invoked once with
  // that result and released for good.
  EXPECT_EQ(complete(S_OK), S_OK);
  EXPECT_EQ(invocations, 1);
  EXPECT_EQ(delivered, S_OK);
  EXPECT_TRUE(destroyed);

  // One failure is retried; two are returned.
  for (const auto& [failures, result, callsAfter] :
       {std::tuple{1, S_OK, 3}, std::tuple{2, E_FAIL, 5}}) {
    // callsAfter counts across both iterations. One failure and a retry take the count from 1 to 3
    // and the call succeeds. Two failures take it from 3 to 5 and E_FAIL comes back, with the
    // handler released without being invoked.
    failNext(failures);
    bool gone = false;
    auto* handler = new Completed{invocations, delivered, gone};
    EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler), result);
    handler->Release();
    EXPECT_EQ(calls(&kind, &folder), callsAfter);
    if (SUCCEEDED(result)) {
      // Only a creation still pending is completed, here with E_ABORT, which lets the library
      // release the handler.
      EXPECT_EQ(complete(E_ABORT), S_OK);
    }
    EXPECT_TRUE(gone);
  }
  // delivered still holds the E_ABORT from the first iteration, since the failed creation never
  // invoked its handler.
  EXPECT_EQ(delivered, E_ABORT);
  EXPECT_EQ(CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, nullptr),
            E_POINTER);
}

}  // namespace
}  // namespace duskmere::platform::win32
