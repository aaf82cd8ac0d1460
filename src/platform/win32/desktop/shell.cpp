/*
 * Wraps the shell's ways of reaching the user: opening a URI with its registered handler, a modal
 * message box, and the folder picker, each optionally parented to the main window's HWND. Each
 * first checks an environment-driven path. openUri and showMessageBox consult logForTest, and
 * pickFolder returns DUSKMERE_PICK_FOLDER's value without showing a dialog. The picker holds its
 * COM objects in ComPointer and frees the returned path text through CoTaskMemDeleter.
 */
#include "platform/shell.h"
#include "platform/shell_test_log.h"

#include <windows.h>
// After windows.h, which they build on.
#include <shellapi.h>
#include <shobjidl.h>

#include <cstdlib>
#include <memory>

#include "platform/win32/desktop/main_window_win32.h"
#include "platform/win32/text.h"

namespace duskmere::platform {
namespace {

// A null owner gives an unowned dialog or box.
HWND ownerWindow(MainWindow* owner) {
  return owner != nullptr ? owner->hwnd : nullptr;
}

// Releases a COM interface on destruction.
template <typename Interface>
class ComPointer {
 public:
  ComPointer() = default;
  ~ComPointer() {
    if (pointer_ != nullptr)
      pointer_->Release();
  }
  // Not copyable, so each interface held is released exactly once, by the destructor.
  ComPointer(const ComPointer&) = delete;
  ComPointer& operator=(const ComPointer&) = delete;
  Interface* operator->() const { return pointer_; }
  Interface* get() const { return pointer_; }
  // Hands out the slot for an out-parameter. Whatever interface is written there is released when
  // the ComPointer is destroyed.
  Interface** put() { return &pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

 private:
  Interface* pointer_ = nullptr;
};

struct CoTaskMemDeleter {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// The folder itself when it exists, else the nearest of its parents that does.
std::filesystem::path nearestExistingFolder(std::filesystem::path folder) {
  std::error_code error;
  // Climbs until a folder exists; a path equal to its own parent is a root and stops the loop.
  // "C:\games\new\sub" with only "C:\games" present gives "C:\games"; an empty path or a missing
  // root gives an empty path.
  while (!folder.empty() && !std::filesystem::is_directory(folder, error) &&
         folder != folder.parent_path())
    folder = folder.parent_path();
  return std::filesystem::is_directory(folder, error) ? folder : std::filesystem::path();
}

}  // namespace

bool openUri(const std::string& uri) {
  // When logForTest yields a value, that value is the result and nothing is opened.
  if (const auto logged = logForTest("DUSKMERE_OPEN_URI_LOG", uri))
    return *logged;
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", win32::wide(uri).c_str(), nullptr, nullptr, SW_SHOW));
  // Values up to 32 are the shell's error codes.
  return result > 32;
}

void showMessageBox(MainWindow* owner, const std::string& caption, const std::string& text,
                    MessageIcon icon) {
  if (logForTest("DUSKMERE_MESSAGE_LOG", text))
    return;
  const UINT style = MB_OK | (icon == MessageIcon::Error ? MB_ICONERROR : MB_ICONINFORMATION);
  MessageBoxW(ownerWindow(owner), win32::wide(text).c_str(), win32::wide(caption).c_str(), style);
}

std::optional<std::filesystem::path> pickFolder(MainWindow* owner, const std::string& title,
                                                const std::filesystem::path& startFolder) {
  // An empty value stands for a cancelled pick. Any other value is returned as the choice, with no
  // dialog shown.
  if (const char* chosen = std::getenv("DUSKMERE_PICK_FOLDER")) {
    if (chosen[0] == '\0')
      return std::nullopt;
    return std::filesystem::path(chosen);
  }
  ComPointer<IFileOpenDialog> dialog;
  // Needs COM initialised on the calling thread. If creation fails, the pick ends with no result.
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.put()))))
    return std::nullopt;
  FILEOPENDIALOGOPTIONS options = 0;
  // The dialog's own options are read first, so the two flags are added to them rather than
  // replacing them.
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dialog->SetTitle(win32::wide(title).c_str());
  // A start folder that no longer exists falls back to its nearest existing parent. With none, no
  // folder is set.
  const std::filesystem::path start = nearestExistingFolder(startFolder);
  if (!start.empty()) {
    ComPointer<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(start.wstring().c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.put()))))
      dialog->SetFolder(folder.get());
  }
  if (FAILED(dialog->Show(ownerWindow(owner))))
    return std::nullopt;  // cancelled, or the dialog could not be shown
  ComPointer<IShellItem> result;
  if (FAILED(dialog->GetResult(result.put())))
    return std::nullopt;
  wchar_t* rawPath = nullptr;
  // SIGDN_FILESYSPATH fails for items that have no file-system path. The text is allocated by COM
  // and is freed by the unique_ptr below.
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &rawPath)) || rawPath == nullptr)
    return std::nullopt;
  const std::unique_ptr<wchar_t, CoTaskMemDeleter> path(rawPath);
  return std::filesystem::path(std::wstring(path.get()));
}

}  // namespace duskmere::platform
