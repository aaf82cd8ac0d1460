// The runtime search itself; each system supplies its registry, environment and files.
#include "platform/webview_runtime.h"

#include <array>
#include <cstdio>
#include <cwctype>
#include <vector>

namespace duskmere::platform::webview {
namespace {

// One release channel: the key name under the client-state registry key, the package family for a
// packaged install, and the suffix reported after the version, which is empty for stable.
struct Channel {
  const wchar_t* guid;
  const wchar_t* packageFamily;
  const wchar_t* reportedName;
};

// The array index is the channel number that masks and the search use. Index 0 is stable and index
// 4 is the least stable. findRuntime walks this array forward, or backward when the search kind is
// 1.
constexpr std::array<Channel, 5> kChannels{{
    {L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", L"Microsoft.WebView2Runtime.Stable_8wekyb3d8bbwe",
     L""},
    {L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}", L"Microsoft.WebView2Runtime.Beta_8wekyb3d8bbwe",
     L"beta"},
    {L"{0D50BFEC-CD6A-4F9A-964C-C7416E3ACB10}", L"Microsoft.WebView2Runtime.Dev_8wekyb3d8bbwe",
     L"dev"},
    {L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}", L"Microsoft.WebView2Runtime.Canary_8wekyb3d8bbwe",
     L"canary"},
    {L"{BE59E8FD-089A-411B-A3B0-051D9E417818}", L"Microsoft.WebView2Runtime.Internal_8wekyb3d8bbwe",
     L"internal"},
}};

constexpr std::array<std::uint32_t, 4> kMinimumVersion{86, 0, 616, 0};
// Each policy setting is a sub-key of this key, e.g. ...\WebView2\ReleaseChannels. Policies reads
// values only when this root exists under at least one hive.
constexpr const wchar_t* kPolicyRoot = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\";
constexpr const wchar_t* kClientStateKey = L"Software\\Microsoft\\EdgeUpdate\\ClientState\\";
// Read only for channel 0 when useEdge is set. Its "location" and "pv" values together give the
// runtime folder.
constexpr const wchar_t* kEdgeBrowserKey =
    L"Software\\Microsoft\\EdgeUpdate\\Clients\\{56EB18F8-B008-4CBD-B6D2-8C97FE7E9062}";
constexpr const wchar_t* kClientLibraryBelowRuntime =
    L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll";

// Removes every trailing backslash or slash, so "C:\a\\" becomes "C:\a". A path made only of
// separators becomes empty.
std::wstring withoutTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/'))
    path.pop_back();
  return path;
}

// Returns the whole path when it has no separator, and an empty string when it ends in one. For
// that reason, callers trim the path first.
std::wstring lastComponent(const std::wstring& path) {
  const auto cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring clientLibraryIn(const std::wstring& folder) {
  return withoutTrailingSeparators(folder) + kClientLibraryBelowRuntime;
}

// Four dot-separated decimal numbers, each fitting 32 bits; anything else is no version.
std::optional<std::array<std::uint32_t, 4>> parseVersion(const std::wstring& text) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t position = 0;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) {
      if (position >= text.size() || text[position] != L'.')
        return std::nullopt;
      ++position;
    }
    const std::size_t start = position;
    // The value accumulates in 64 bits, so the check after each digit catches overflow before it
    // can wrap: "4294967296" fails at its last digit. Leading zeros are accepted, so "086" reads
    // as 86.
    std::uint64_t value = 0;
    while (position < text.size() && text[position] >= L'0' && text[position] <= L'9') {
      value = value * 10 + static_cast<std::uint64_t>(text[position] - L'0');
      if (value > UINT32_MAX)
        return std::nullopt;
      ++position;
    }
    // Rejects an empty component, as in "1..2.3" or a trailing dot.
    if (position == start)
      return std::nullopt;
    parts[index] = static_cast<std::uint32_t>(value);
  }
  if (position != text.size())
    return std::nullopt;
  return parts;
}

// Only a drive letter followed by a separator ("C:\x") or a UNC prefix ("\\server") counts as
// absolute. "C:x" and "\x" are treated as relative, and findInBrowserFolder joins them to the
// executable's folder.
bool isAbsolute(const std::wstring& path) {
  const bool drive = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
                     (path[2] == L'\\' || path[2] == L'/');
  const bool unc = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

// A variable set to the empty string counts as unset, so setting() falls through to the policy.
std::optional<std::wstring> nonEmptyVariable(RuntimeSystem& system, const wchar_t* name) {
  auto value = system.environmentVariable(name);
  if (value && value->empty())
    return std::nullopt;
  return value;
}

// Only string values count. A DWORD value yields nothing, so a numeric folder policy acts as
// unset.
std::optional<std::wstring> stringOf(const std::optional<RegistryValue>& value) {
  if (!value)
    return std::nullopt;
  if (const auto* text = std::get_if<std::wstring>(&*value))
    return *text;
  return std::nullopt;
}

// Channel indexes, comma separated; an index that is not one of the five counts as stable.
std::uint32_t maskOf(const std::wstring& list) {
  std::uint32_t mask = 0;
  std::size_t start = 0;
  // The <= makes the loop parse the text after the last comma, and it also runs once on an empty
  // list. "" gives mask 1 (stable), "1, 3" gives 0b1010, and "1," gives 0b11.
  while (start <= list.size()) {
    auto end = list.find(L',', start);
    if (end == std::wstring::npos)
      end = list.size();
    std::wstring item = list.substr(start, end - start);
    const auto first = item.find_first_not_of(L" \t");
    const auto last = item.find_last_not_of(L" \t");
    item = first == std::wstring::npos ? std::wstring{} : item.substr(first, last - first + 1);
    // Only a single digit from 0 to 4 names a channel. Text like "12", "x" or an empty item sets
    // bit 0.
    const bool digit = item.size() == 1 && item[0] >= L'0' && item[0] <= L'4';
    mask |= 1u << (digit ? item[0] - L'0' : 0);
    start = end + 1;
  }
  return mask;
}

// A DWORD names one channel, not a mask: 3 gives 1<<3 = 8, and 7 falls back to 1 (stable). A
// string is parsed as a comma-separated list.
std::uint32_t maskOf(const RegistryValue& value) {
  if (const auto* number = std::get_if<std::uint32_t>(&value))
    return 1u << (*number < kChannels.size() ? *number : 0);
  return maskOf(std::get<std::wstring>(value));
}

// The result is 1 only for exactly 1. Any other number, or text that does not start with digits,
// gives 0. wcstol skips leading spaces and stops at trailing text, so "1x" still gives 1 and ""
// gives 0.
int searchKindOf(const RegistryValue& value) {
  if (const auto* number = std::get_if<std::uint32_t>(&value))
    return *number == 1 ? 1 : 0;
  const auto& text = std::get<std::wstring>(value);
  wchar_t* end = nullptr;
  const long number = std::wcstol(text.c_str(), &end, 10);
  return end != text.c_str() && number == 1 ? 1 : 0;
}

// Policy values live under one sub-key per setting, named by the application's identity.
class Policies {
 public:
  // Identities are tried in this order: the application user model id, then the executable's file
  // name, then "*" unless useEdge is set. If neither hive has the policy root, the list stays
  // empty and value() answers without touching the registry.
  Policies(RuntimeSystem& system, bool useEdge) : system_(system) {
    present_ = system.registryKeyExists(RegistryRoot::CurrentUser, kPolicyRoot) ||
               system.registryKeyExists(RegistryRoot::LocalMachine, kPolicyRoot);
    if (!present_)
      return;
    if (auto id = system.applicationUserModelId(); id && !id->empty())
      identities_.push_back(*id);
    if (auto executable = system.executablePath(); executable && !executable->empty())
      identities_.push_back(lastComponent(*executable));
    if (!useEdge)
      identities_.push_back(L"*");
  }

  std::optional<RegistryValue> value(const wchar_t* setting) const {
    if (!present_)
      return std::nullopt;
    const std::wstring key = std::wstring{kPolicyRoot} + setting;
    // LocalMachine comes before CurrentUser, and within a hive the identities go in order. A
    // machine-wide "*" value therefore wins over a per-user value for this executable.
    for (const auto root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
      for (const auto& identity : identities_) {
        if (auto found = system_.registryValue(root, RegistryView::Native, key, identity))
          return found;
      }
    }
    return std::nullopt;
  }

 private:
  RuntimeSystem& system_;
  bool present_ = false;
  std::vector<std::wstring> identities_;
};

// A non-empty environment variable beats the policy. Its text becomes a string RegistryValue, so
// maskOf and searchKindOf parse it as text even when the number is plain.
std::optional<RegistryValue> setting(RuntimeSystem& system, const Policies& policies,
                                     const wchar_t* variable, const wchar_t* policy) {
  if (auto value = nonEmptyVariable(system, variable))
    return RegistryValue{*value};
  return policies.value(policy);
}

// The reason is joined directly to the path, which is why each reason passed in ends with a space.
void skip(RuntimeSystem& system, const wchar_t* why, const std::wstring& path) {
  system.debugOutput(std::wstring{L"WebView2: skipped "} + why + path);
}

// A runtime folder named by its version passes when the version is high enough and its client
// library can be opened.
bool usableRuntime(RuntimeSystem& system, const std::wstring& folder, const std::wstring& version,
                   FoundRuntime& found) {
  const auto parsed = parseVersion(version);
  // A folder whose name does not parse as four numbers is skipped as well, for example one named
  // "EBWebView".
  if (!parsed || *parsed < kMinimumVersion) {
    skip(system, L"an incompatible version ", folder);
    return false;
  }
  const std::wstring library = clientLibraryIn(folder);
  // On success this fills only clientLibrary and version. The caller sets result and channelName.
  if (!system.fileExists(library) || !system.fileAccessible(library)) {
    skip(system, L"inaccessible ", folder);
    return false;
  }
  found.clientLibrary = library;
  found.version = version;
  return true;
}

// Treats a string of fewer than two characters as absent; an absent value stays absent.
std::optional<std::wstring> longEnough(std::optional<std::wstring> value) {
  if (value && value->size() < 2)
    return std::nullopt;
  return value;
}

std::optional<std::wstring> registeredRuntimeFolder(RuntimeSystem& system, RegistryRoot root,
                                                    std::size_t channel, bool useEdge) {
  if (channel == 0 && useEdge) {
    const auto location = longEnough(
        stringOf(system.registryValue(root, RegistryView::Wow32, kEdgeBrowserKey, L"location")));
    const auto version = longEnough(
        stringOf(system.registryValue(root, RegistryView::Wow32, kEdgeBrowserKey, L"pv")));
    if (!location || !version)
      return std::nullopt;
    return withoutTrailingSeparators(*location) + L"\\" + *version;
  }
  // Every other channel, and stable without useEdge, reads the EBWebView value under
  // ClientState\<guid> in the 32-bit view.
  const std::wstring key = std::wstring{kClientStateKey} + kChannels[channel].guid;
  return longEnough(stringOf(system.registryValue(root, RegistryView::Wow32, key, L"EBWebView")));
}

bool findInChannel(RuntimeSystem& system, std::size_t channel, bool useEdge, FoundRuntime& found) {
  for (const auto root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    const auto folder = registeredRuntimeFolder(system, root, channel, useEdge);
    if (!folder)
      continue;
    const std::wstring trimmed = withoutTrailingSeparators(*folder);
    if (usableRuntime(system, trimmed, lastComponent(trimmed), found))
      return true;
  }
  // Consulted only after both hives fail. The version comes from the package, not from the folder
  // name.
  if (const auto package = system.packagedRuntime(kChannels[channel].packageFamily))
    return usableRuntime(system, withoutTrailingSeparators(package->folder), package->version,
                         found);
  return false;
}

FoundRuntime findInBrowserFolder(RuntimeSystem& system, std::wstring folder) {
  FoundRuntime found;
  // A relative folder is joined to the executable's directory: "rt" with C:\app\x.exe becomes
  // C:\app\rt.
  if (!isAbsolute(folder)) {
    const auto executable = system.executablePath();
    const auto cut = executable ? executable->find_last_of(L"\\/") : std::wstring::npos;
    if (cut == std::wstring::npos) {
      system.debugOutput(L"WebView2: Failed to find the app exe path.");
      found.result = kNotFound;
      return found;
    }
    folder = executable->substr(0, cut) + L"\\" + folder;
  }
  const std::wstring library = clientLibraryIn(folder);
  // Unlike the channel search, this path applies no minimum version and no access check. The
  // reported version is the library's ProductVersion.
  if (!system.fileExists(library)) {
    system.debugOutput(L"WebView2: Failed to find the WebView2 client dll at: " + library);
    found.result = kNotFound;
    return found;
  }
  const auto version = system.productVersion(library);
  if (!version || version->empty()) {
    found.result = kNotFound;
    return found;
  }
  found.result = kOk;
  found.clientLibrary = library;
  found.version = *version;
  return found;
}

std::wstring hex(Hresult hr) {
  wchar_t text[16];
  // Eight lowercase hex digits of the bit pattern, so 0x1F prints as 0000001f.
  std::swprintf(text, std::size(text), L"%08x", static_cast<unsigned>(hr));
  return text;
}

}  // namespace

// A value that is zero or negative once read as an Hresult is returned unchanged. Any other value
// keeps its low 16 bits under 0x8007, so 2 becomes 0x80070002 (kNotFound).
Hresult hresultFromWin32(std::uint32_t error) {
  if (static_cast<Hresult>(error) <= 0)
    return static_cast<Hresult>(error);
  return static_cast<Hresult>((error & 0xFFFFu) | 0x80070000u);
}

SearchSettings resolveSettings(RuntimeSystem& system, const SearchRequest& request) {
  SearchSettings settings;
  // Only the exact text "1" turns this on. The flag also decides whether Policies tries the "*"
  // identity.
  settings.useEdge = system.environmentVariable(L"WEBVIEW2_USE_EDGE_VIEW") == L"1";
  const Policies policies{system, settings.useEdge};

  // A non-empty request field wins; otherwise the variable is used, then the policy. A policy that
  // is not a string gives an empty folder.
  const auto folder = [&](const std::wstring& given, const wchar_t* variable,
                          const wchar_t* policy) {
    if (!given.empty())
      return given;
    return stringOf(setting(system, policies, variable, policy)).value_or(std::wstring{});
  };
  settings.browserFolder = folder(request.browserFolder, L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                                  L"BrowserExecutableFolder");
  settings.userDataFolder =
      folder(request.userDataFolder, L"WEBVIEW2_USER_DATA_FOLDER", L"UserDataFolder");

  if (request.channelMask) {
    // The request mask is cut to the five channel bits. A request mask of 0 still counts as set,
    // so findRuntime then skips every channel.
    settings.channelMask = *request.channelMask & 0x1Fu;
    settings.channelMaskSet = true;
  } else if (auto mask =
                 setting(system, policies, L"WEBVIEW2_RELEASE_CHANNELS", L"ReleaseChannels")) {
    settings.channelMask = maskOf(*mask);
    settings.channelMaskSet = true;
  }

  // The request's kind beats both settings, and ChannelSearchKind beats ReleaseChannelPreference.
  // A request value such as 2 becomes DWORD 2 and resolves to 0.
  std::optional<RegistryValue> kind;
  if (request.searchKind)
    kind = RegistryValue{static_cast<std::uint32_t>(*request.searchKind)};
  if (!kind)
    kind = setting(system, policies, L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"ChannelSearchKind");
  if (!kind)
    kind = setting(system, policies, L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                   L"ReleaseChannelPreference");
  if (kind) {
    settings.searchKind = searchKindOf(*kind);
    settings.searchKindSet = true;
  }
  return settings;
}

FoundRuntime findRuntime(RuntimeSystem& system, const SearchRequest& request) {
  const SearchSettings settings = resolveSettings(system, request);
  const int edge = settings.useEdge ? 1 : 0;
  // An explicit browser folder replaces the channel search entirely. runtimeKind becomes 1, or 2
  // with useEdge, and channelName stays empty.
  if (!settings.browserFolder.empty()) {
    FoundRuntime found = findInBrowserFolder(system, settings.browserFolder);
    found.runtimeKind = 1 + edge;
    found.userDataFolder = settings.userDataFolder;
    return found;
  }
  FoundRuntime found;
  // runtimeKind is 0 normally and 2 with useEdge.
  found.runtimeKind = 2 * edge;
  found.userDataFolder = settings.userDataFolder;
  for (std::size_t count = 0; count < kChannels.size(); ++count) {
    // Search kind 1 visits channels 4, 3, 2, 1, 0; any other kind visits 0 to 4. When no mask is
    // set, every channel is tried.
    const std::size_t channel = settings.searchKind == 1 ? kChannels.size() - 1 - count : count;
    if (settings.channelMaskSet && (settings.channelMask & (1u << channel)) == 0)
      continue;
    if (findInChannel(system, channel, settings.useEdge, found)) {
      found.result = kOk;
      // The first usable channel wins. found holds library and version only from this successful
      // usableRuntime call.
      found.channelName = kChannels[channel].reportedName;
      return found;
    }
  }
  system.debugOutput(
      L"WebView2: Failed to find an installed WebView2 runtime or non-stable Microsoft Edge "
      L"installation.");
  found.result = kNotFound;
  return found;
}

Hresult availableBrowserVersion(RuntimeSystem& system, const std::wstring& browserFolder,
                                std::wstring& version) {
  version.clear();
  SearchRequest request;
  request.browserFolder = browserFolder;
  FoundRuntime found = findRuntime(system, request);
  if (failed(found.result))
    found = findRuntime(system, request);
  if (failed(found.result))
    return found.result;
  version = found.version;
  if (!found.channelName.empty())
    version += L" " + found.channelName;
  return kOk;
}

namespace {

Hresult createOnce(RuntimeSystem& system, const SearchRequest& request, const EntryCall& call) {
  const FoundRuntime found = findRuntime(system, request);
  if (failed(found.result))
    return found.result;
  Hresult error = kOk;
  auto library = system.loadLibrary(found.clientLibrary, error);
  if (!library) {
    // A failed load that leaves the error non-negative is reported as kNotFound, so the caller
    // always sees a failure.
    if (!failed(error))
      error = kNotFound;
    system.debugOutput(
        L"WebView2: CoreWebView2Environment failed when trying to LoadLibrary: hr=0x" + hex(error) +
        L" path=" + found.clientLibrary);
    return error;
  }
  // Returned when the library exports no entry point. Otherwise the result is whatever `call`
  // returns.
  Hresult hr = kEntryMissing;
  if (void* entry = library->entryPoint())
    hr = call(entry, found.runtimeKind, found.userDataFolder);
  else
    system.debugOutput(
        L"WebView2: CoreWebView2Environment failed when trying to call into "
        L"EmbeddedBrowserWebView.dll. hr=0x" +
        hex(hr));
  // The environment the library is making outlives this call, and only a library that can
  // answer for its own objects may be unloaded: keep it unless it says it is idle.
  const auto idle = library->canUnloadNow();
  if (!idle || *idle != kOk)
    library->keepLoaded();
  return hr;
}

}  // namespace

Hresult createEnvironment(RuntimeSystem& system, const SearchRequest& request,
                          const EntryCall& call) {
  // Each attempt repeats the whole search and load, so the settings and the registry are read
  // again.
  Hresult hr = createOnce(system, request, call);
  if (failed(hr))
    hr = createOnce(system, request, call);
  return hr;
}

}  // namespace duskmere::platform::webview
