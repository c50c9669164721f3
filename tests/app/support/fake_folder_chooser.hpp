// A folder chooser that answers from a script (tests/app/support/scripted_chooser.hpp).
#pragma once

#include "app/platform/folder_chooser.hpp"
#include "tests/app/support/scripted_chooser.hpp"

namespace quivane::app::test {

class FakeFolderChooser final : public platform::FolderChooser, public ScriptedChooser<platform::FolderChoice> {
public:
    std::optional<QString> chooseFolder(const platform::FolderChoice& choice) override { return answer(choice); }
};

}  // namespace quivane::app::test
