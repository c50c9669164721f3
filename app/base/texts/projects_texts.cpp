// Texts of saved projects and publishing.
#include "app/base/texts/text_rows.hpp"

namespace quivane::app {

std::span<const TextRow> projectsTextRows() {
  // Add rows here: {"English key", "繁體中文"} (and an English form for a count of 1 where the key has a count).
  static constexpr TextRow rows[] = {
      {"Could not create destination bookmarks:\n%1$@", "無法建立目的地書籤：\n%1$@"},
      {"Project name cannot be empty.", "專案名稱不能為空白。"},
      {"Choose a destination before saving a Project.", "儲存專案前，請先選擇目的地。"},
  };
  return rows;
}

}  // namespace quivane::app
