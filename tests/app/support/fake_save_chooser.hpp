// A save chooser that answers from a script (tests/app/support/scripted_chooser.hpp); `whileOpen` changes the disk
// while the chooser is "open".
#pragma once

#include "app/platform/save_chooser.hpp"
#include "tests/app/support/scripted_chooser.hpp"

namespace quivane::app::test {

class FakeSaveChooser final : public platform::SaveChooser, public ScriptedChooser<platform::SaveChoice> {
public:
    std::optional<QString> chooseSaveFile(const platform::SaveChoice& choice) override { return answer(choice); }
};

}  // namespace quivane::app::test
