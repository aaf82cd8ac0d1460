/*
 * Implements the two WebView2 loader entry points on top of the locator in webview, with a
 * Win32RuntimeSystem for each call. The version query copies the locator's answer into
 * CoTaskMemAlloc memory for the caller; creation hands the locator a callback that calls the
 * runtime's exported entry point with a forwarding handler, and writes a trace event when creation
 * fails.
 */
#include "platform/win32/webview_loader.h"

#include <evntprov.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/win32/webview_runtime_system.h"

namespace duskmere::platform::win32 {

// Matched in QueryInterface so the runtime can ask the forwarding handler for this interface.
const IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

namespace {

// Stands between the runtime and the caller's handler, holding its own reference to it so
// the caller may let go of the handler as soon as the call returns.
class ForwardingHandler final : public ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
 public:
  // Takes a reference to the caller's handler at once; the private destructor releases it when
  // this object's last reference goes.
  explicit ForwardingHandler(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* target)
      : target_(target) {
    target_->AddRef();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object)
      return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) ||
        IsEqualIID(iid, IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler)) {
      *object = static_cast<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at one for the creator; atomic, so concurrent AddRef and Release calls keep
  // it exact.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // Only the last Release deletes the object, which is why the destructor is private.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0)
      delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                   ICoreWebView2Environment* createdEnvironment) override {
    return target_->Invoke(errorCode, createdEnvironment);
  }

 private:
  ~ForwardingHandler() { target_->Release(); }

  std::atomic<ULONG> references_{1};
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* target_;
};

// Drops the reference this call made; the runtime keeps its own.
struct HandlerReference {
  ForwardingHandler* handler;
  ~HandlerReference() { handler->Release(); }
};

// Our own trace provider, for finding out on a player's machine why no environment came.
constexpr GUID kTraceProvider = {
    0x8458d803, 0x2731, 0x4321, {0xb9, 0xb6, 0x01, 0x2a, 0x15, 0xb7, 0xc1, 0xd0}};

// Registers the provider for this one event and unregisters it right after; a failed registration
// drops the trace silently. It records the failing code and whether two settings were set, not
// their values.
void traceCreationFailure(HRESULT hr, const webview::SearchSettings& settings) {
  REGHANDLE provider = 0;
  if (EventRegister(&kTraceProvider, nullptr, nullptr, &provider) != ERROR_SUCCESS)
    return;
  wchar_t text[96];
  swprintf(text, std::size(text), L"hr=0x%08lx channelMaskSet=%d searchKindSet=%d",
           static_cast<unsigned long>(hr), settings.channelMaskSet ? 1 : 0,
           settings.searchKindSet ? 1 : 0);
  EventWriteString(provider, 2 /* error */, 0, text);
  EventUnregister(provider);
}

// A null pointer from the caller reaches the locator as an empty string.
std::wstring textOf(PCWSTR text) {
  return text ? std::wstring{text} : std::wstring{};
}

}  // namespace

HRESULT GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                     LPWSTR* versionInfo) {
  if (!versionInfo)
    return E_POINTER;
  *versionInfo = nullptr;
  Win32RuntimeSystem system;
  std::wstring version;
  const HRESULT hr =
      webview::availableBrowserVersion(system, textOf(browserExecutableFolder), version);
  if (FAILED(hr))
    return hr;
  // The size counts the terminating null, so the copy ends in one; "120.0" takes six characters,
  // twelve bytes.
  const std::size_t bytes = (version.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!copy)
    return E_OUTOFMEMORY;
  std::memcpy(copy, version.c_str(), bytes);
  *versionInfo = copy;
  return S_OK;
}

HRESULT CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
  if (!completed)
    return E_POINTER;
  // Created with one reference, dropped when this function returns even on failure; if the runtime
  // took none, the handler is freed then.
  const HandlerReference forwarding{new ForwardingHandler{completed}};
  Win32RuntimeSystem system;
  webview::SearchRequest request;
  request.browserFolder = textOf(browserExecutableFolder);
  request.userDataFolder = textOf(userDataFolder);
  auto* options = reinterpret_cast<IUnknown*>(environmentOptions);
  const HRESULT hr = webview::createEnvironment(
      system, request,
      [&](void* entryPoint, int runtimeKind, const std::wstring& userData) -> HRESULT {
        const auto create =
            reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternal>(entryPoint);
        // An empty user data folder is passed as null.
        return create(1, runtimeKind, userData.empty() ? nullptr : userData.c_str(), options,
                      forwarding.handler);
      });
  // The settings are resolved again only to trace which ones were set.
  if (FAILED(hr))
    traceCreationFailure(hr, webview::resolveSettings(system, request));
  return hr;
}

}  // namespace duskmere::platform::win32
