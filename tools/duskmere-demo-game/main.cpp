// Writes a synthetic game folder for the demo service and the benchmarks: the same options
// always give the same bytes, and a later --version changes a fixed share of the files. Its
// "Duskmere.exe" and "UserData/config.exe" are real (tiny) Windows programs that run under
// Wine.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace demo_game {
// Built by the cross compiler and embedded at build time.
std::span<const unsigned char> windowsGame();
std::span<const unsigned char> windowsGameConfig();
}  // namespace demo_game

namespace {

// With no --version, version equals baseVersion, so no file counts as changed. totalBytes is
// shared among the files by weight.
struct Options {
  std::filesystem::path out;
  int version = 50;
  int baseVersion = 50;
  int files = 300;
  int changeOneIn = 8;
  std::uint64_t totalBytes = 200ull * 1024 * 1024;
};

// splitmix64: a tiny generator whose stream depends only on its seed.
struct Random {
  std::uint64_t state;
  // Each call adds a fixed step to state and mixes the result, so one seed always yields the same
  // sequence.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

// A file's folder is its index modulo the count. The empty first entry puts files at the top of
// the output folder.
const char* const kFolders[] = {"",       "data/",        "data/maps/", "data/models/", "lib/",
                                "sound/", "sound/music/", "textures/",  "ui/"};
const char* const kWords[] = {"hollow",  "crown", "ember", "warden", "mire", "ash",    "keep",
                              "lantern", "raven", "oath",  "shade",  "rune", "barrow", "dusk"};

void printUsage() {
  std::cout << "usage: duskmere-demo-game --out DIR [--version N] [--base-version N]\n"
               "                          [--files N] [--total-mb N] [--change-one-in N]\n"
               "Writes a deterministic synthetic game folder. Files that --version changes\n"
               "relative to --base-version (one in N, default 8) get new contents.\n"
               "Duskmere.exe and UserData/config.exe are small Windows programs that open a\n"
               "window under Wine.\n";
}

// Every option but --help takes the next argument as its value. An unknown name, or a name with
// nothing after it, fails. --help prints usage and exits with 0 at once. atoi turns non-numeric
// text into 0.
bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "--help") {
      printUsage();
      std::exit(0);
    }
    if (i + 1 >= argc)
      return false;
    const std::string value = argv[++i];
    if (name == "--out") {
      options.out = value;
    } else if (name == "--version") {
      options.version = std::atoi(value.c_str());
    } else if (name == "--base-version") {
      options.baseVersion = std::atoi(value.c_str());
    } else if (name == "--files") {
      options.files = std::atoi(value.c_str());
    } else if (name == "--total-mb") {
      // Megabytes times 1024 × 1024, so --total-mb 200 gives 209715200 bytes.
      options.totalBytes = std::strtoull(value.c_str(), nullptr, 10) * 1024 * 1024;
    } else if (name == "--change-one-in") {
      options.changeOneIn = std::atoi(value.c_str());
    } else {
      return false;
    }
  }
  // Fails without --out, or with fewer than one file, or with a change period below one. The last
  // check also keeps the modulo in main from dividing by zero.
  return !options.out.empty() && options.files > 0 && options.changeOneIn > 0;
}

// Makes the parent folders, truncates, and writes the embedded program. The stream state after the
// write tells whether it failed.
bool writeProgram(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file);
}

// Text-like data compresses well, noise does not; a real game has both.
void writeContents(std::ofstream& file, Random& random, std::uint64_t size, bool compressible) {
  std::vector<char> block(64 * 1024);
  while (size > 0) {
    // Files are filled in blocks of at most 64 KiB, the last one cut to what remains. A
    // 150000-byte file gets 65536, 65536 and 18928 bytes.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(size, block.size()));
    for (std::size_t i = 0; i < length;) {
      if (compressible) {
        // A word is copied only as far as the block has room, so it may be cut at a block edge.
        // The next block starts with a fresh word.
        const std::string_view word = kWords[random.next() % std::size(kWords)];
        for (char c : word) {
          if (i < length)
            block[i++] = c;
        }
        if (i < length)
          block[i++] = (random.next() % 9 == 0) ? '\n' : ' ';
      } else {
        // Each random value gives up to eight bytes, low byte first. A short tail uses fewer.
        std::uint64_t bits = random.next();
        for (int b = 0; b < 8 && i < length; ++b, bits >>= 8)
          block[i++] = char(bits & 0xFF);
      }
    }
    file.write(block.data(), static_cast<std::streamsize>(length));
    size -= length;
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    printUsage();
    return 2;
  }
  // Sizes follow a skewed spread (many small files, a few large ones) scaled to the total.
  Random sizing{0x5EED};
  std::vector<double> weights(options.files);
  double weightSum = 0;
  for (auto& weight : weights) {
    // u lies in [0, 1), and its fourth power keeps most weights near the 0.0005 floor. For
    // example, u=0.5 gives 0.063 and u=0.9 gives 0.657. The floor keeps every weight above zero.
    const double u = double(sizing.next() % 1000000) / 1000000.0;
    weight = u * u * u * u + 0.0005;
    weightSum += weight;
  }
  std::uint64_t written = 0;
  for (int index = 0; index < options.files; ++index) {
    // Index 0 takes the first folder, but its name is replaced by Duskmere.exe just below.
    const std::string folder = kFolders[index % std::size(kFolders)];
    const std::string name = index == 0 ? "Duskmere.exe"
                                        : folder + kWords[index % std::size(kWords)] + "_" +
                                              std::to_string(index) + (index % 3 ? ".pak" : ".dat");
    // Each size is truncated, so the bytes written can fall slightly short of the total.
    const auto size =
        static_cast<std::uint64_t>(double(options.totalBytes) * weights[index] / weightSum);
    // A file changes when its index modulo N equals 3 modulo N. With N=8 that is indices 3, 11, 19
    // and so on. With N=2 it is every odd index; with N=1, every file. Nothing changes while the
    // versions are equal.
    const bool changed = options.version != options.baseVersion &&
                         index % options.changeOneIn == 3 % options.changeOneIn;
    // The seed depends on the index, plus the version in the high bits for changed files. An
    // unchanged file has the same bytes in every version, and a changed one depends only on
    // --version.
    Random contents{0xD05C0000ull + std::uint64_t(index) * 7919 +
                    (changed ? std::uint64_t(options.version) << 32 : 0)};
    const auto path = options.out / name;
    // Duskmere.exe is the embedded program. The size and seed computed for index 0 go unused.
    if (index == 0) {
      if (!writeProgram(path, demo_game::windowsGame())) {
        std::cerr << "duskmere-demo-game: cannot write " << path << "\n";
        return 1;
      }
      written += demo_game::windowsGame().size();
      continue;
    }
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Even indices get word text and odd ones get noise.
    writeContents(file, contents, size, index % 2 == 0);
    // Checked after all writes, so a failure at any point is reported.
    if (!file) {
      std::cerr << "duskmere-demo-game: cannot write " << path << "\n";
      return 1;
    }
    written += size;
  }
  // Written after the loop and not counted in --files, hence files + 1 in the summary.
  const auto config = options.out / "UserData" / "config.exe";
  if (!writeProgram(config, demo_game::windowsGameConfig())) {
    std::cerr << "duskmere-demo-game: cannot write " << config << "\n";
    return 1;
  }
  written += demo_game::windowsGameConfig().size();
  std::cout << "duskmere-demo-game: " << options.files + 1 << " files, " << written << " bytes in "
            << options.out << "\n";
  return 0;
}
