#include "update/self_update_swap.h"

#include "platform/flush.h"

namespace duskmere {

namespace fs = std::filesystem;

namespace {

std::error_code keepBackup(const fs::path& executable, const fs::path& backup) {
  std::error_code error;
  // A leftover of an attempt that was cut short.
  fs::remove(backup, error);
  error.clear();
  fs::create_hard_link(executable, backup, error);
  if (!error)
    return error;
  fs::copy_file(executable, backup, fs::copy_options::overwrite_existing, error);
  if (!error)
    error = platform::flushToDisk(backup);
  if (error) {
    std::error_code ignored;
    fs::remove(backup, ignored);
  }
  return error;
}

}  // namespace

SwapResult swapInLauncher(const fs::path& replacement, const fs::path& executable,
                          const fs::path& backup) {
  const platform::FileDescriptor file =
      platform::openRegularFile(replacement, platform::FileAccess::Read);
  return swapInLauncher(file, replacement, executable, backup);
}

SwapResult swapInLauncher(const platform::FileDescriptor& replacementFile,
                          const fs::path& replacement, const fs::path& executable,
                          const fs::path& backup) {
  if (!platform::isSameFile(replacementFile, replacement))
    return {SwapFailure::NotMovedIntoPlace,
            std::make_error_code(std::errc::no_such_file_or_directory)};
  if (const std::error_code error = keepBackup(executable, backup))
    return {SwapFailure::BackupNotKept, error};

  auto fail = [&](std::error_code error) {
    std::error_code ignored;
    fs::remove(backup, ignored);
    return SwapResult{SwapFailure::NotMovedIntoPlace, error};
  };
  std::error_code error;
  const fs::perms permissions = fs::status(executable, error).permissions();
  if (error)
    return fail(error);
  if ((error = platform::setPermissions(replacementFile, permissions)))
    return fail(error);
  // The rename below must never name a file whose data is still only in memory.
  if ((error = platform::flushToDisk(replacementFile)))
    return fail(error);
  // Whatever took the name since is not what was checked; it is never put in place.
  if (!platform::isSameFile(replacementFile, replacement))
    return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  fs::rename(replacement, executable, error);
  if (error)
    return fail(error);
  // The swap has happened; a folder that cannot be flushed only leaves it to the system to
  // write the new entry, which it does within seconds.
  platform::flushToDisk(executable.parent_path());
  return {};
}

std::error_code restoreLauncher(const fs::path& backup, const fs::path& executable) {
  std::error_code error;
  fs::rename(backup, executable, error);
  if (!error)
    platform::flushToDisk(executable.parent_path());
  return error;
}

}  // namespace duskmere
