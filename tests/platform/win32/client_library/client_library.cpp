// A stand-in for the runtime's client library: it records how the locator called it, keeps
// the completion handler until the test completes the creation, and fails on request.
#include <windows.h>

#include "platform/win32/webview_loader.h"

using duskmere::platform::win32::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;

namespace {

int calls = 0;
int failuresLeft = 0;
int lastRuntimeKind = -1;
wchar_t lastUserDataFolder[MAX_PATH] = L"";
bool lastOptionsGiven = false;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* pending = nullptr;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    int, int runtimeKind, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* completed) {
  ++calls;
  if (failuresLeft > 0) {
    --failuresLeft;
    return E_FAIL;
  }
  lastRuntimeKind = runtimeKind;
  lstrcpynW(lastUserDataFolder, userDataFolder ? userDataFolder : L"", MAX_PATH);
  lastOptionsGiven = options != nullptr;
  completed->AddRef();
  pending = completed;
  return S_OK;
}

// Busy while a creation is pending.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return pending ? S_FALSE : S_OK;
}

__declspec(dllexport) void StandInFailNext(int count) {
  failuresLeft = count;
}

__declspec(dllexport) int StandInCalls(int* runtimeKind, const wchar_t** userDataFolder) {
  *runtimeKind = lastRuntimeKind;
  *userDataFolder = lastUserDataFolder;
  return calls;
}

// Delivers the pending creation's result and lets go of the handler.
__declspec(dllexport) HRESULT StandInComplete(HRESULT result) {
  if (!pending)
    return E_UNEXPECTED;
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler = pending;
  pending = nullptr;
  const HRESULT hr = handler->Invoke(result, nullptr);
  handler->Release();
  return hr;
}
}
