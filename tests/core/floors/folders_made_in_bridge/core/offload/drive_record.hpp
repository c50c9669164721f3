// The engine makes roots.
#include <filesystem>

inline void make(const std::filesystem::path& root) { std::filesystem::create_directories(root); }
