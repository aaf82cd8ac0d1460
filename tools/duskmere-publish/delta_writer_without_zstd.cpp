// The publisher of a build without libzstd (the Windows one, for now) makes no patches.
#include "duskmere-publish/delta_writer.h"

namespace duskmere::publishing {

bool writeDeltas(const std::filesystem::path&, const std::filesystem::path&,
                 const std::vector<std::int32_t>&, const std::vector<NewFile>&, DeltaRun&,
                 std::string& error) {
  error = "this publisher was built without libzstd and cannot make delta patches";
  return false;
}

}  // namespace duskmere::publishing
