// The two ways into the WebView2 runtime, found by our own locator rather than Microsoft's
// loader library: the version of the runtime that would be used, and the creation of its
// environment.
#pragma once

#include <windows.h>

#include <unknwn.h>

namespace duskmere::platform::win32 {

// Declared in full by the web view host.
struct ICoreWebView2Environment;
struct ICoreWebView2EnvironmentOptions;

// Receives the created environment; interface id and method as Microsoft documents them.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode,
                                           ICoreWebView2Environment* createdEnvironment) = 0;
};
extern const IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

// The entry point the runtime's client library exports.
using CreateWebViewEnvironmentWithOptionsInternal =
    HRESULT(STDAPICALLTYPE*)(int, int runtimeKind, PCWSTR userDataFolder, IUnknown* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);

// The runtime's version, with the channel's name after a blank when it is not stable; the
// caller frees it with CoTaskMemFree.
HRESULT GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                     LPWSTR* versionInfo);

// Starts the environment's creation; `completed` receives it later on this thread.
HRESULT CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browserExecutableFolder, PCWSTR userDataFolder,
    ICoreWebView2EnvironmentOptions* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed);

}  // namespace duskmere::platform::win32
