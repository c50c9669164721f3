/*
 * Maps the three language choices to their labels, to the value passed with "-AppleLanguages" on
 * relaunch, and to the AppleLanguages setting, and reads the current choice back from that
 * setting.
 */
#include "app/settings/language_option.hpp"

#include "app/settings/defaults_keys.hpp"

namespace quivane::app::settings {

QString languageOptionLabel(LanguageOption option) {
    switch (option) {
        case LanguageOption::system:
            return QStringLiteral("System");
        case LanguageOption::english:
            return QStringLiteral("English");
        case LanguageOption::traditionalChinese:
            return QString::fromUtf8("繁體中文");
    }
    return {};
}

QString languageRelaunchArgument(LanguageOption option) {
    switch (option) {
        case LanguageOption::system:
            return {};
        case LanguageOption::english:
            // The parenthesised form is the list syntax parseDefaultsArguments reads, so the
            // relaunched process sees a one-element list.
            return QStringLiteral("(en)");
        case LanguageOption::traditionalChinese:
            return QStringLiteral("(zh-Hant)");
    }
    return {};
}

LanguageOption currentLanguageOption(const platform::DefaultsStore& defaults) {
    // The settings file gives a one-element list back as a single text: both are the list.
    const std::optional<QStringList> list = defaults.stringListValue(keys::AppleLanguages);
    // An absent or empty list means the system choice, and so does an unknown first entry. Only
    // the first entry counts, e.g. "zh-Hant", "en" gives traditional Chinese.
    if (!list || list->isEmpty()) return LanguageOption::system;
    const QString& first = list->first();
    if (first == u"en") return LanguageOption::english;
    if (first == u"zh-Hant") return LanguageOption::traditionalChinese;
    return LanguageOption::system;
}

void applyLanguageOption(platform::DefaultsStore& defaults, LanguageOption option) {
    switch (option) {
        case LanguageOption::system:
            // Removing the key, rather than storing an empty list, makes it read absent, so
            // currentLanguageOption returns the system choice.
            defaults.remove(keys::AppleLanguages);
            return;
        case LanguageOption::english:
            defaults.setValue(keys::AppleLanguages, QStringList{QStringLiteral("en")});
            return;
        case LanguageOption::traditionalChinese:
            defaults.setValue(keys::AppleLanguages, QStringList{QStringLiteral("zh-Hant")});
            return;
    }
}

}  // namespace quivane::app::settings
