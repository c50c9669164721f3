// A settings model over an in-memory settings store with recording fakes for the player, the chooser and the
// relauncher, for the settings window's tests.
#pragma once

#include "app/settings/settings_model.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_open_file_chooser.hpp"
#include "tests/app/support/fake_relauncher.hpp"
#include "tests/app/support/fake_sound_player.hpp"

#include <memory>

namespace quivane::app::test {

struct SettingsHarness {
    explicit SettingsHarness(QVariantMap stored = {}, settings::ReportLogoFiles logoFiles = {}) {
        defaults.stored = std::move(stored);
        model = std::make_unique<settings::SettingsModel>(services(defaults, std::move(logoFiles)));
    }

    settings::SettingsServices services(platform::DefaultsStore& store, settings::ReportLogoFiles logoFiles) {
        settings::SettingsServices s;
        s.defaults = &store;
        s.soundPlayer = &player;
        s.logoChooser = &chooser;
        s.relauncher = &relauncher;
        s.logoFiles = std::move(logoFiles);
        return s;
    }

    FakeDefaultsStore defaults;
    FakeSoundPlayer player;
    FakeOpenFileChooser chooser;
    FakeRelauncher relauncher;
    std::unique_ptr<settings::SettingsModel> model;
};

}  // namespace quivane::app::test
