// A request translation that makes the backup's folder itself, and asks the engine to make a root.
#include <filesystem>
#include <sys/stat.h>

inline bool ready(const std::filesystem::path& root) {
    // A comment may say mkdir(2) and std::filesystem::create_directories(root) without making anything.
    if (::mkdir(root.c_str(), 0777) == 0) return true;
    std::filesystem::create_directories(root);
    return quivane::make_root_and_record_drive(root).has_value();
}
