/*
 * Writes a shell shortcut through the ShellLink COM object: it is created, given path, arguments,
 * working folder, description and icon, then saved through its IPersistFile interface. COM is set
 * up for the call and torn down only when that setup succeeded, which includes a thread that
 * already had it.
 */
#include "platform/shortcut.h"

#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// Releases the held interface when it leaves scope; CoCreateInstance or QueryInterface fills the
// pointer.
template <typename Interface>
struct Released {
  Interface* pointer = nullptr;
  ~Released() {
    if (pointer != nullptr)
      pointer->Release();
  }
};

}  // namespace

bool createShortcut(const std::filesystem::path& target, const std::filesystem::path& entryPath,
                    const std::string& arguments, const std::string& description,
                    const std::filesystem::path& iconPath) {
  // The thread may have COM set up already (the desktop does); balanced either way.
  const HRESULT initialised = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool written = false;
  {
    // This inner scope releases both interfaces before CoUninitialize runs, so neither outlives
    // COM on this thread.
    Released<IShellLinkW> link;
    Released<IPersistFile> file;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link.pointer)))) {
      link.pointer->SetPath(target.wstring().c_str());
      link.pointer->SetArguments(win32::wide(arguments).c_str());
      if (target.has_parent_path())
        link.pointer->SetWorkingDirectory(target.parent_path().wstring().c_str());
      if (!description.empty())
        link.pointer->SetDescription(win32::wide(description).c_str());
      if (!iconPath.empty())
        link.pointer->SetIconLocation(iconPath.wstring().c_str(), 0);
      std::filesystem::path lnk = entryPath;
      // Any extension entryPath has is replaced, so "Game" and "Game.txt" both become "Game.lnk".
      lnk.replace_extension(".lnk");
      written = SUCCEEDED(link.pointer->QueryInterface(IID_IPersistFile,
                                                       reinterpret_cast<void**>(&file.pointer))) &&
                SUCCEEDED(file.pointer->Save(lnk.wstring().c_str(), TRUE));
    }
  }
  if (SUCCEEDED(initialised))
    CoUninitialize();
  return written;
}

}  // namespace duskmere::platform
