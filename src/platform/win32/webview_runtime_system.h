// The runtime search's view of Windows: the real registry, environment, files, packages and
// libraries.
#pragma once

#include "platform/webview_runtime.h"

namespace duskmere::platform::win32 {

// Has no fields, and each query reads the live system afresh, so results can differ from one call
// to the next.
class Win32RuntimeSystem : public webview::RuntimeSystem {
 public:
  // nullopt only for an unset variable. A set but empty variable, or a failed read, gives an empty
  // string.
  std::optional<std::wstring> environmentVariable(const std::wstring& name) const override;
  bool registryKeyExists(webview::RegistryRoot root, const std::wstring& key) const override;
  std::optional<webview::RegistryValue> registryValue(webview::RegistryRoot root,
                                                      webview::RegistryView view,
                                                      const std::wstring& key,
                                                      const std::wstring& name) const override;
  std::optional<std::wstring> applicationUserModelId() const override;
  std::optional<std::wstring> executablePath() const override;
  bool fileExists(const std::wstring& path) const override;
  bool fileAccessible(const std::wstring& path) const override;
  std::optional<std::wstring> productVersion(const std::wstring& library) const override;
  // Not const: a successful call adds a package dependency that lasts for the rest of the process.
  std::optional<webview::PackagedRuntime> packagedRuntime(const std::wstring& family) override;
  // Returns null and sets error on failure. A returned library is freed on destruction unless it
  // is kept loaded.
  std::unique_ptr<webview::ClientLibrary> loadLibrary(const std::wstring& path,
                                                      webview::Hresult& error) override;
  void debugOutput(const std::wstring& text) override;
};

}  // namespace duskmere::platform::win32
