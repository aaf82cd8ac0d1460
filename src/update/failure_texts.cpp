/*
 * Turns a failure cause into the title and text a player sees. It chooses the message by the
 * cause's kind and code, names the host, and shortens a path inside the game folder to its place
 * there. Sizes are written in decimal units.
 */
#include "update/failure_texts.h"

#include <cstdio>
#include <system_error>

#include "config/path_text.h"

namespace duskmere {
namespace {

bool errnoIs(const FailureCause& cause, std::errc error) {
  // For Write causes `code` holds errno, and std::errc enumerators have the matching errno values.
  return cause.code == static_cast<std::int64_t>(error);
}

bool hostLacksFile(const FailureCause& cause) {
  // Both 404 and 410 mean the host has no such file.
  return cause.kind == FailureKind::HttpStatus && (cause.code == 404 || cause.code == 410);
}

// A file of the game by its place in the game folder, any other by its full path.
std::string shownPath(const std::string& where, const std::filesystem::path& folder) {
  const std::filesystem::path file = pathFromUtf8(where);
  const std::filesystem::path inside = file.lexically_relative(folder);
  // An empty result means the paths share no root; a leading ".." means the file lies outside the
  // folder. e.g. folder /g and file /g/data/a.pak give "data/a.pak", while /tmp/a gives "../tmp/a"
  // and is shown in full.
  if (inside.empty() || *inside.begin() == "..")
    return where;
  // As the file list names it.
  const std::u8string name = inside.generic_u8string();
  // The UTF-8 bytes are copied one for one, so the name stays UTF-8.
  return std::string(name.begin(), name.end());
}

PlayerMessage missingOnHost(const std::string& host) {
  return {"UPDATE SERVER IS MISSING FILES",
          host +
              " is missing files the launcher needs. Your connection is fine — try again "
              "later."};
}

}  // namespace

std::string sizeText(std::int64_t bytes) {
  char text[32];
  // Below one million bytes the count is shown in KB, rounded up: 1 gives "1 KB", 1500 gives "2
  // KB" and 0 gives "0 KB". Above that one decimal is kept, so 1 500 000 gives "1.5 MB".
  if (bytes < 1000 * 1000)
    std::snprintf(text, sizeof text, "%lld KB", static_cast<long long>((bytes + 999) / 1000));
  else if (bytes < 1000LL * 1000 * 1000)
    std::snprintf(text, sizeof text, "%.1f MB", double(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
  return text;
}

PlayerMessage downloadFailureMessage(const FailureCause& cause, const std::string& host,
                                     bool installing) {
  // The checks run in order: a damaged package, then a missing file (404, 410), then any other
  // status. Every other kind (transport, stall, too long) falls through to the connection message.
  if (cause.kind == FailureKind::PackageMismatch)
    return {"DOWNLOAD DAMAGED",
            "A file from " + host +
                " arrived damaged and was thrown away; it will be downloaded again when you "
                "retry."};
  if (hostLacksFile(cause))
    return missingOnHost(host);
  if (cause.kind == FailureKind::HttpStatus)
    return {"UPDATE SERVER ERROR", host + " answered with an error (HTTP " +
                                       std::to_string(cause.code) +
                                       "). Your connection is fine — try again later."};
  return {"DOWNLOAD FAILED — CONNECTION LOST",
          "Could not download all " + std::string(installing ? "game " : "") + "files from " +
              host +
              ". Check your connection, then retry — the download resumes from where it "
              "stopped."};
}

PlayerMessage documentFailureMessage(const FailureCause& cause, const std::string& host,
                                     const PlayerMessage& unreachable) {
  if (cause.kind == FailureKind::BadSignature || cause.kind == FailureKind::DocumentMismatch)
    return {"UPDATE DATA NOT TRUSTED",
            host +
                " sent update information that does not verify, so the launcher refused it. "
                "Nothing was changed; try again later."};
  if (hostLacksFile(cause))
    return missingOnHost(host);
  // The caller's own message is returned unchanged when the document could not be reached.
  return unreachable;
}

PlayerMessage writeFailureMessage(const FailureCause& cause, bool installing,
                                  const std::filesystem::path& folder, std::int64_t missingBytes) {
  const std::string verb = installing ? "INSTALL" : "UPDATE";
  // Only InUse and Write causes get specific texts; Read and all other kinds get the generic text
  // at the end.
  if (cause.kind == FailureKind::InUse)
    return {"GAME FILE IN USE", shownPath(cause.where, folder) +
                                    " is open in another program, so it could not be replaced. "
                                    "Close the game, then retry."};
  if (cause.kind == FailureKind::Write) {
    if (errnoIs(cause, std::errc::no_space_on_device))
      return {"DISK FULL",
              (missingBytes > 0 ? "About " + sizeText(missingBytes) + " more free space is needed"
                                : std::string("There is no free space left")) +
                  " on the drive of " + folder.string() + ". Free up space there, then retry."};
    if (errnoIs(cause, std::errc::permission_denied) ||
        errnoIs(cause, std::errc::operation_not_permitted) ||
        errnoIs(cause, std::errc::read_only_file_system))
      return {verb + " COULD NOT BE WRITTEN",
              "You are not allowed to write in " + folder.string() +
                  ". Choose a folder of your own or ask for write access, then retry."};
  }
  return {verb + " COULD NOT BE WRITTEN",
          "Some files could not be saved. Check free disk space and that the folder is writable, "
          "then retry."};
}

}  // namespace duskmere
