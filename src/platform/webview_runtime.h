// Finding the Edge WebView2 runtime without Microsoft's loader library: the search over the
// registry, policies, the environment and package dependencies, written once over a small
// system interface so that it runs with fakes anywhere and against the real registry on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace duskmere::platform::webview {

// Windows HRESULT values, kept as plain integers so the search needs no Windows header.
using Hresult = std::int32_t;
inline constexpr Hresult kOk = 0;
inline constexpr Hresult kPointerMissing = static_cast<Hresult>(0x80004003);  // E_POINTER
inline constexpr Hresult kNotFound = static_cast<Hresult>(0x80070002);        // file not found
inline constexpr Hresult kEntryMissing = static_cast<Hresult>(0x8007007F);    // procedure missing

// The usual 0x8007xxxx form of a Win32 error code; 0 stays success.
Hresult hresultFromWin32(std::uint32_t error);
inline bool failed(Hresult hr) {
  return hr < 0;
}

enum class RegistryRoot { CurrentUser, LocalMachine };
enum class RegistryView { Native, Wow32 };
using RegistryValue = std::variant<std::wstring, std::uint32_t>;

struct PackagedRuntime {
  std::wstring folder;
  std::wstring version;  // four numbers, dotted
};

// The runtime's client library, loaded. Dropping it frees the library unless keepLoaded()
// was called.
class ClientLibrary {
 public:
  virtual ~ClientLibrary() = default;
  // Address of the environment-creation entry point; null when not exported.
  virtual void* entryPoint() const = 0;
  // What the library's "DllCanUnloadNow" answers; nothing when it does not export one.
  virtual std::optional<Hresult> canUnloadNow() const = 0;
  virtual void keepLoaded() = 0;
};

// Everything the search reads from the system.
class RuntimeSystem {
 public:
  virtual ~RuntimeSystem() = default;
  virtual std::optional<std::wstring> environmentVariable(const std::wstring& name) const = 0;
  virtual bool registryKeyExists(RegistryRoot root, const std::wstring& key) const = 0;
  virtual std::optional<RegistryValue> registryValue(RegistryRoot root, RegistryView view,
                                                     const std::wstring& key,
                                                     const std::wstring& name) const = 0;
  virtual std::optional<std::wstring> applicationUserModelId() const = 0;
  virtual std::optional<std::wstring> executablePath() const = 0;
  virtual bool fileExists(const std::wstring& path) const = 0;
  // True when the file opens for reading and execution.
  virtual bool fileAccessible(const std::wstring& path) const = 0;
  // The "ProductVersion" of the library's US-English version resource.
  virtual std::optional<std::wstring> productVersion(const std::wstring& library) const = 0;
  // The channel's runtime package, when the system supports package dependencies and one is
  // installed.
  virtual std::optional<PackagedRuntime> packagedRuntime(const std::wstring& family) = 0;
  // Loads the library; on failure returns null and sets `error`.
  virtual std::unique_ptr<ClientLibrary> loadLibrary(const std::wstring& path, Hresult& error) = 0;
  virtual void debugOutput(const std::wstring& text) = 0;
};

// What the caller asked for; each field, when given, is stronger than the environment and
// the policies.
struct SearchRequest {
  std::wstring browserFolder;
  std::wstring userDataFolder;
  std::optional<std::uint32_t> channelMask;  // bit n = channel n
  std::optional<int> searchKind;             // 0 most stable first, 1 least stable first
};

struct SearchSettings {
  std::wstring browserFolder;
  std::wstring userDataFolder;
  bool useEdge = false;
  std::uint32_t channelMask = 0;
  bool channelMaskSet = false;
  int searchKind = 0;
  bool searchKindSet = false;
};

SearchSettings resolveSettings(RuntimeSystem& system, const SearchRequest& request);

struct FoundRuntime {
  Hresult result = kNotFound;
  std::wstring clientLibrary;
  std::wstring version;      // four numbers, dotted
  std::wstring channelName;  // empty for stable and for an explicit browser folder
  int runtimeKind = 0;
  std::wstring userDataFolder;
};

// One search, without the retry.
FoundRuntime findRuntime(RuntimeSystem& system, const SearchRequest& request);

// The version text of the runtime that would be used ("131.0.2903.40", "132.0.1.0 beta"),
// searched twice before giving up.
Hresult availableBrowserVersion(RuntimeSystem& system, const std::wstring& browserFolder,
                                std::wstring& version);

// Calls the client library's entry point with the runtime kind and the user data folder.
using EntryCall =
    std::function<Hresult(void* entryPoint, int runtimeKind, const std::wstring& userDataFolder)>;

// Locates and loads the client library and hands it to `call`; one more attempt when that
// fails. Returns the last attempt's result.
Hresult createEnvironment(RuntimeSystem& system, const SearchRequest& request,
                          const EntryCall& call);

}  // namespace duskmere::platform::webview
