/*
 * Implements the runtime search's system queries on Windows by calling the registry, environment,
 * file, version-resource, package-dependency and library-loading APIs directly. The small owners
 * RegistryKey, Module and HeapText each release their handle or buffer on every exit path, so
 * every method can return early on any failure. Functions that older systems may lack are looked
 * up by name at run time through procedure(), and a missing one turns the whole query into
 * nullopt. loadLibrary hands its module to Win32ClientLibrary, which frees the module on
 * destruction unless keepLoaded was called first.
 */
#include "platform/win32/webview_runtime_system.h"

#include "platform/win32/text.h"

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace duskmere::platform::win32 {
namespace {

using webview::Hresult;

// Owns one opened registry key. A failed open leaves it empty and false instead of throwing, and
// the destructor closes only a key that was opened. Copies are deleted so the handle is closed
// exactly once.
class RegistryKey {
 public:
  RegistryKey(HKEY root, const std::wstring& path, REGSAM access) {
    // Resetting on failure keeps operator bool and the destructor from treating an unopened handle
    // as open.
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~RegistryKey() {
    if (key_)
      RegCloseKey(key_);
  }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Owns one library reference and frees it on destruction. A null module is allowed and is never
// freed. release() gives the handle up, so the library stays loaded.
class Module {
 public:
  explicit Module(HMODULE module) : module_(module) {}
  ~Module() {
    if (module_)
      FreeLibrary(module_);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE get() const { return module_; }
  HMODULE release() {
    HMODULE module = module_;
    module_ = nullptr;
    return module;
  }

 private:
  HMODULE module_;
};

// A null module gives null without calling GetProcAddress, so a failed load flows through as a
// missing function. The caller's Function type must match the export's real signature, and nothing
// checks that it does.
template <typename Function>
Function procedure(HMODULE module, const char* name) {
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
}

// Modules every process has loaded; no reference of ours is needed.
HMODULE systemModule(const wchar_t* name) {
  return GetModuleHandleW(name);
}

// The version functions, from the system folder only.
HMODULE loadVersionModule() {
  // The API-set name is tried first, then version.dll. Searching only System32 keeps a file of the
  // same name in the application or current folder from being loaded.
  for (const wchar_t* name : {L"api-ms-win-core-version-l1-1-0.dll", L"version.dll"}) {
    if (HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32))
      return module;
  }
  return nullptr;
}

// Strings the package functions return live on the process heap.
struct HeapText {
  // Filled through the package functions' out parameter, and freed only when set.
  PWSTR text = nullptr;
  ~HeapText() {
    if (text)
      HeapFree(GetProcessHeap(), 0, text);
  }
};

HKEY rootKey(webview::RegistryRoot root) {
  // Any root other than CurrentUser maps to HKEY_LOCAL_MACHINE.
  return root == webview::RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// Package dependency functions (Windows 11); declared here because the toolchain has no
// header for them.
using TryCreatePackageDependencyFunction = HRESULT(WINAPI*)(PSID, PCWSTR, UINT64, int, int, PCWSTR,
                                                            int, PWSTR*);
using AddPackageDependencyFunction = HRESULT(WINAPI*)(PCWSTR, INT32, int, void**, PWSTR*);
using GetPackagePathByFullNameFunction = LONG(WINAPI*)(PCWSTR, UINT32*, PWSTR);
using GetCurrentApplicationUserModelIdFunction = LONG(WINAPI*)(UINT32*, PWSTR);

constexpr int kArchitecturesNeutralAndX86 = 0x1 | 0x2;
// Passed with no lifetime artifact, so the dependency lasts as long as the process.
constexpr int kLifetimeProcess = 0;
// Packs four 16-bit fields, most significant first. Here the top field is 86 and the third is 616,
// which reads as 86.0.616.0.
constexpr UINT64 kMinimumPackageVersion = (UINT64{86} << 48) | (UINT64{616} << 16);

// A package's full name is "name_version_architecture_resource_publisher".
std::wstring versionInFullName(const std::wstring& fullName) {
  const auto first = fullName.find(L'_');
  if (first == std::wstring::npos)
    return {};
  const auto second = fullName.find(L'_', first + 1);
  // With only one underscore, everything after it is returned.
  return fullName.substr(first + 1,
                         second == std::wstring::npos ? std::wstring::npos : second - first - 1);
}

// Wraps a module from loadLibrary. Once keepLoaded has been called, the destructor releases the
// handle instead of freeing it, so the reference is held for the rest of the process.
class Win32ClientLibrary : public webview::ClientLibrary {
 public:
  explicit Win32ClientLibrary(HMODULE module) : module_(module) {}
  ~Win32ClientLibrary() override {
    // Releasing here, before module_'s own destructor runs, is what keeps the library loaded.
    if (kept_)
      module_.release();
  }
  void* entryPoint() const override {
    // Looked up on each call, and null if the library lacks the export.
    return reinterpret_cast<void*>(
        GetProcAddress(module_.get(), "CreateWebViewEnvironmentWithOptionsInternal"));
  }
  std::optional<Hresult> canUnloadNow() const override {
    // nullopt means the library has no DllCanUnloadNow. This keeps that case apart from any
    // HRESULT the function returns.
    const auto canUnload = procedure<HRESULT(WINAPI*)()>(module_.get(), "DllCanUnloadNow");
    if (!canUnload)
      return std::nullopt;
    return canUnload();
  }
  void keepLoaded() override { kept_ = true; }

 private:
  Module module_;
  bool kept_ = false;
};

}  // namespace

std::optional<std::wstring> Win32RuntimeSystem::environmentVariable(
    const std::wstring& name) const {
  // Starts with 64 characters. When the buffer is too small, GetEnvironmentVariableW returns the
  // size needed including the terminator, and the loop retries at that size. Example: a
  // 100-character value first returns 101, the buffer becomes 101, and the second call returns
  // 100, which is below 101, so the string is cut to 100.
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first so that a zero return can be told apart: a not-found code gives nullopt, and
    // zero with any other code gives an empty string.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND)
        return std::nullopt;
      return std::wstring{};
    }
    // A length below the buffer size counts the characters copied, without the terminator.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool Win32RuntimeSystem::registryKeyExists(webview::RegistryRoot root,
                                           const std::wstring& key) const {
  // Opens with KEY_READ in the default view and closes again at once. A key that exists but denies
  // read access therefore reads as absent.
  return static_cast<bool>(RegistryKey{rootKey(root), key, KEY_READ});
}

std::optional<webview::RegistryValue> Win32RuntimeSystem::registryValue(
    webview::RegistryRoot root, webview::RegistryView view, const std::wstring& key,
    const std::wstring& name) const {
  // Wow32 adds KEY_WOW64_32KEY to read the 32-bit view. Any other view uses the default one.
  const REGSAM access =
      KEY_QUERY_VALUE | (view == webview::RegistryView::Wow32 ? KEY_WOW64_32KEY : 0);
  const RegistryKey opened{rootKey(root), key, access};
  if (!opened)
    return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  // This first call asks only for the type and the size in bytes.
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // size is passed unchanged to the second query, so that query fills at most the first reported
  // size. A value that grew in between fails the query and gives nullopt.
  std::vector<BYTE> data(size + sizeof(wchar_t));
  if (RegQueryValueExW(opened.get(), name.c_str(), nullptr, &type, data.data(), &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // A REG_DWORD of any other size fails the string check below and gives nullopt.
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD number = 0;
    std::memcpy(&number, data.data(), sizeof number);
    return webview::RegistryValue{static_cast<std::uint32_t>(number)};
  }
  // Only plain and expandable strings are returned, and REG_EXPAND_SZ comes back unexpanded.
  if (type != REG_SZ && type != REG_EXPAND_SZ)
    return std::nullopt;
  // A stored string need not carry its terminator, and may carry several.
  std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
  // Example: a stored "1.0" followed by two nulls is 10 bytes, which gives 5 characters. Popping
  // the trailing nulls leaves "1.0". An odd byte count drops its last byte through the integer
  // division.
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return webview::RegistryValue{text};
}

std::optional<std::wstring> Win32RuntimeSystem::applicationUserModelId() const {
  // Resolved from kernel32 at run time. When the function is absent, control skips straight to the
  // explicit ID.
  if (const auto packaged = procedure<GetCurrentApplicationUserModelIdFunction>(
          systemModule(L"kernel32.dll"), "GetCurrentApplicationUserModelId")) {
    UINT32 length = 0;
    // Any result other than insufficient buffer, as for a process with no package identity, falls
    // through to the ID the process set itself.
    if (packaged(&length, nullptr) == ERROR_INSUFFICIENT_BUFFER && length > 0) {
      std::wstring id(length, L'\0');
      if (packaged(&length, id.data()) == ERROR_SUCCESS) {
        // length includes the terminator, so the string is cut at the first null.
        id.resize(wcsnlen(id.c_str(), id.size()));
        return id;
      }
    }
  }
  PWSTR explicitId = nullptr;
  if (FAILED(GetCurrentProcessExplicitAppUserModelID(&explicitId)) || !explicitId)
    return std::nullopt;
  std::wstring id{explicitId};
  // The ID is allocated with the COM task allocator, so it is freed here after being copied.
  CoTaskMemFree(explicitId);
  return id;
}

std::optional<std::wstring> Win32RuntimeSystem::executablePath() const {
  // Starts at MAX_PATH and doubles. A length equal to the buffer size means truncation, so only a
  // shorter length is complete. Example: 260, 520, and so on up to 16640 all fail, then 33280 is
  // tried; if that also fails it is at least 32768, and nullopt is returned.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // Zero means the call failed outright.
    if (length == 0)
      return std::nullopt;
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= 32768)
      return std::nullopt;
    path.resize(path.size() * 2);
  }
}

bool Win32RuntimeSystem::fileExists(const std::wstring& path) const {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // Directories, and paths whose attributes cannot be read, both count as not existing.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool Win32RuntimeSystem::fileAccessible(const std::wstring& path) const {
  // Checks access rather than existence: read and execute rights are asked for and only success is
  // returned. The share mode admits other readers and deleters but not writers, so a file held
  // open for writing elsewhere reads as inaccessible.
  const Handle file{CreateFileW(path.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
  return static_cast<bool>(file);
}

std::optional<std::wstring> Win32RuntimeSystem::productVersion(const std::wstring& library) const {
  // The version library is loaded again on each call and freed when versions goes out of scope. A
  // failed load gives null functions and therefore nullopt.
  const Module versions{loadVersionModule()};
  const auto infoSize =
      procedure<DWORD(WINAPI*)(LPCWSTR, LPDWORD)>(versions.get(), "GetFileVersionInfoSizeW");
  const auto info = procedure<BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, LPVOID)>(versions.get(),
                                                                            "GetFileVersionInfoW");
  const auto query =
      procedure<BOOL(WINAPI*)(LPCVOID, LPCWSTR, LPVOID*, PUINT)>(versions.get(), "VerQueryValueW");
  if (!infoSize || !info || !query)
    return std::nullopt;
  DWORD ignored = 0;
  const DWORD size = infoSize(library.c_str(), &ignored);
  if (size == 0)
    return std::nullopt;
  std::vector<BYTE> block(size);
  if (!info(library.c_str(), 0, size, block.data()))
    return std::nullopt;
  void* value = nullptr;
  UINT length = 0;
  // Only this one fixed language and code-page block is read. A file whose version resource lacks
  // it gives nullopt.
  if (!query(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &value, &length) ||
      !value || length == 0)
    return std::nullopt;
  const auto* text = static_cast<const wchar_t*>(value);
  // length may count the terminator, so the text is cut at the first null within it.
  return std::wstring{text, wcsnlen(text, length)};
}

std::optional<webview::PackagedRuntime> Win32RuntimeSystem::packagedRuntime(
    const std::wstring& family) {
  // kernelbase is always loaded, so no reference is taken here.
  const HMODULE kernelBase = systemModule(L"kernelbase.dll");
  const auto tryCreate =
      procedure<TryCreatePackageDependencyFunction>(kernelBase, "TryCreatePackageDependency");
  const auto add = procedure<AddPackageDependencyFunction>(kernelBase, "AddPackageDependency");
  const auto pathOf =
      procedure<GetPackagePathByFullNameFunction>(kernelBase, "GetPackagePathByFullName");
  if (!tryCreate || !add || !pathOf)
    return std::nullopt;
  HeapText dependency;
  // Asks for any installed package of the family at or above the minimum version, for the
  // architectures in the mask. The dependency ID string that comes back is freed by HeapText.
  if (FAILED(tryCreate(nullptr, family.c_str(), kMinimumPackageVersion, kArchitecturesNeutralAndX86,
                       kLifetimeProcess, nullptr, 0, &dependency.text)) ||
      !dependency.text)
    return std::nullopt;
  // The dependency stays for the process's life: the runtime is loaded from the package.
  void* context = nullptr;
  HeapText fullName;
  // Adding resolves the dependency to one installed package and returns that package's full name.
  if (FAILED(add(dependency.text, 0, 0, &context, &fullName.text)) || !fullName.text)
    return std::nullopt;
  UINT32 length = 0;
  // The first call gets the length including the terminator, and the second fills the buffer.
  if (pathOf(fullName.text, &length, nullptr) != ERROR_INSUFFICIENT_BUFFER || length == 0)
    return std::nullopt;
  std::wstring folder(length, L'\0');
  if (pathOf(fullName.text, &length, folder.data()) != ERROR_SUCCESS)
    return std::nullopt;
  folder.resize(wcsnlen(folder.c_str(), folder.size()));
  return webview::PackagedRuntime{folder, versionInFullName(fullName.text)};
}

std::unique_ptr<webview::ClientLibrary> Win32RuntimeSystem::loadLibrary(const std::wstring& path,
                                                                        Hresult& error) {
  // On failure, error receives the HRESULT form of the Win32 error and the result is null. On
  // success, error is kOk.
  const HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    error = webview::hresultFromWin32(GetLastError());
    return nullptr;
  }
  error = webview::kOk;
  // The wrapper takes the module and frees it on destruction unless keepLoaded is called.
  return std::make_unique<Win32ClientLibrary>(module);
}

void Win32RuntimeSystem::debugOutput(const std::wstring& text) {
  OutputDebugStringW(text.c_str());
}

}  // namespace duskmere::platform::win32
