// A game that is a Linux program: writes its working folder to "native-game-seen.txt" there.
#include <filesystem>
#include <fstream>

int main() {
  std::ofstream("native-game-seen.txt") << std::filesystem::current_path().string() << "\n";
  return 0;
}
