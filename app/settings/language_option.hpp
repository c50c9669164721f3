// The interface languages the settings offer. The choice is stored under AppleLanguages as a list whose first
// element names the language; "System" removes the key, leaving the choice to the system locale. The shell reads
// the key once at start (languageForPreferences), so a change applies after a relaunch.
#pragma once

#include "app/platform/defaults_store.hpp"

#include <QString>
#include <QStringList>

#include <array>

namespace quivane::app::settings {

enum class LanguageOption { system, english, traditionalChinese };

inline constexpr std::array<LanguageOption, 3> allLanguageOptions{LanguageOption::system, LanguageOption::english,
                                                                  LanguageOption::traditionalChinese};

// "System", "English", "繁體中文": shown as they are, never translated.
QString languageOptionLabel(LanguageOption option);

// How the language list is given on the command line at a relaunch: "", "(en)", "(zh-Hant)".
QString languageRelaunchArgument(LanguageOption option);

// The option in force: AppleLanguages through the store's search list, read as a list (the settings file gives a
// one-element list back as a single text, which counts as that list); missing or empty gives system; a first element of
// exactly "en" english, exactly "zh-Hant" traditionalChinese, anything else (a regional tag such as "en-GB" included)
// system.
LanguageOption currentLanguageOption(const platform::DefaultsStore& defaults);

// Writes the option's AppleLanguages (["en"], ["zh-Hant"]) or removes the key for system.
void applyLanguageOption(platform::DefaultsStore& defaults, LanguageOption option);

}  // namespace quivane::app::settings
