// A file chooser that answers from a script (tests/app/support/scripted_chooser.hpp).
#pragma once

#include "app/platform/open_file_chooser.hpp"
#include "tests/app/support/scripted_chooser.hpp"

namespace quivane::app::test {

class FakeOpenFileChooser final : public platform::OpenFileChooser, public ScriptedChooser<platform::OpenFileChoice> {
public:
    std::optional<QString> chooseFile(const platform::OpenFileChoice& choice) override { return answer(choice); }
};

}  // namespace quivane::app::test
