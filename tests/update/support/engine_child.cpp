/*
 * Registers two child-process bodies, one running a whole update and one a single download, and
 * provides the parent-side calls that start them and read their reports. The parent packs options
 * into string arguments in a fixed order. Each body checks the count, applies its file-size limit
 * and root-override choice to itself before the work, and returns a text report. An update report
 * is "state|message|detail", a newline, then the cause line, and runUpdateInChild splits it into
 * those two parts.
 */
#include "update/support/engine_child.h"

#include "support/process_limits.h"
#include "update/download_transport.h"
#include "update/failure_cause.h"
#include "update/update_run.h"

namespace duskmere::test {
namespace {

// The name the download body is registered under; the parent passes the same name to runChild.
constexpr char kDownloadBody[] = "transport-download";

// folder, host, "repair"|"update", file-size limit, "no-override"|"override"
const ChildBodyRegistration updateRunBody(kUpdateRunBody, [](const ChildArguments& arguments) {
  // The arguments arrive in the order updateRunArguments builds them.
  if (arguments.size() != 5)
    return std::string("wrong arguments");
  // A limit of 0 means none, so no limit is set. std::stoull throws on a non-numeric argument.
  if (const auto limit = std::stoull(arguments[3]); limit > 0)
    limitFileSize(limit);
  if (arguments[4] == "no-override")
    dropFileAccessOverride();
  UpdateEngine engine{arguments[1]};
  runUpdate(engine, arguments[0], arguments[2] == "repair");
  const ProgressSnapshot end = engine.snapshot();
  return std::to_string(end.state) + "|" + end.message + "|" + end.detail + "\n" +
         causeLine(end.cause);
});

// url, destination, file-size limit
const ChildBodyRegistration downloadBody(kDownloadBody, [](const ChildArguments& arguments) {
  if (arguments.size() != 3)
    return std::string("wrong arguments");
  // Unlike the update body, this one passes a limit of 0 to limitFileSize as given.
  limitFileSize(std::stoull(arguments[2]));
  // The DownloadResult is reported as its integer value.
  return std::to_string(
      static_cast<int>(downloadToFile(arguments[0], arguments[1], nullptr, nullptr, 0)));
});

}  // namespace

ChildArguments updateRunArguments(const std::filesystem::path& folder, const std::string& host,
                                  const ChildRunOptions& options) {
  // This order must match what updateRunBody reads: folder, host, mode, limit, override choice.
  return {folder.string(), host, options.repair ? "repair" : "update",
          std::to_string(options.fileSizeLimit),
          options.withoutRootOverride ? "no-override" : "override"};
}

ChildRun runUpdateInChild(const std::filesystem::path& folder, const std::string& host,
                          const ChildRunOptions& options) {
  const std::string report =
      runChild(kUpdateRunBody, updateRunArguments(folder, host, options)).report;
  // A report with no newline, such as "wrong arguments", comes back whole as the end part with an
  // empty cause.
  const auto lineEnd = report.find('\n');
  if (lineEnd == std::string::npos)
    return {report, ""};
  return {report.substr(0, lineEnd), report.substr(lineEnd + 1)};
}

std::string downloadInChild(const std::string& url, const std::filesystem::path& destination,
                            std::uint64_t fileSizeLimit) {
  return runChild(kDownloadBody, {url, destination.string(), std::to_string(fileSizeLimit)}).report;
}

}  // namespace duskmere::test
