// The application's one text lookup: every text a user sees is looked up here by its English wording and filled
// with its arguments.
//
// Keys are the English texts themselves ("Safe to remove - %1$lld files verified"). Two tables hold them: English
// and Traditional Chinese (zh-Hant); both are built from the rows in app/base/texts/*.cpp, one row per key, so a
// key added there is present in both. A key found in neither table is shown as itself.
//
// Placeholders: "%@" (a text), "%lld" / "%ld" / "%d" / "%u" / "%llu" (an integer), each optionally positional
// ("%1$@", "%2$lld"); "%%" is a literal percent sign. Sequential placeholders take the arguments in order,
// positional ones the argument they name. Filling is one pass over the format: an argument's own text is never
// scanned again, so an argument holding "%2$@" appears as it is. Integers are written in decimal without grouping.
// A placeholder naming a missing argument is left in the text as it stands.
#pragma once

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariant>

#include <concepts>
#include <string_view>

namespace quivane::app {

enum class Language { English, TraditionalChinese };

// The language code as the settings store it ("en", "zh-Hant").
QString languageCode(Language language);

// Picks the interface language: the first element of the stored `AppleLanguages` value when it is exactly "en" or
// "zh-Hant"; otherwise the system locale (Chinese written in Traditional script, or Chinese of Taiwan or Hong Kong,
// gives Traditional Chinese; everything else English). The stored value may be a list or a single text; an
// invalid value means "not set".
Language languageForPreferences(const QVariant& appleLanguages, const QLocale& systemLocale);

// The language every lookup without an explicit language uses. Set once at start-up, before other threads run;
// English until then.
void setInterfaceLanguage(Language language);
Language interfaceLanguage();

// The locale of dates and numbers written for the interface: that of the interface language (English of the
// United States; Chinese in Traditional script of Taiwan), never the system's, so an English interface on a
// Chinese system writes its dates in English.
QLocale interfaceLocale(Language language = interfaceLanguage());

// One argument of a format: a text, or an integer already written in decimal.
class TextArg {
public:
    TextArg(const QString& text) : text_(text) {}
    TextArg(const char* text) : text_(QString::fromUtf8(text)) {}
    template <std::signed_integral T>
    TextArg(T value) : text_(QString::number(static_cast<qlonglong>(value))) {}
    template <std::unsigned_integral T>
    TextArg(T value) : text_(QString::number(static_cast<qulonglong>(value))) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};

// Fills the placeholders of `format` with `args` in one pass (rules above).
QString formatText(QStringView format, const QList<TextArg>& args);

// The key's text in the language (the interface language when none is given); the key itself when no table has it.
QString localizedText(std::string_view key);
QString localizedText(std::string_view key, Language language);

// Looks the key up, then fills it with the arguments.
QString localizedFormat(std::string_view key, const QList<TextArg>& args);
QString localizedFormat(std::string_view key, const QList<TextArg>& args, Language language);

// For a key whose only argument is a count: in English, a count of exactly 1 uses the key's singular form when its
// row has one; then the text is filled with the count.
QString localizedCount(std::string_view key, qint64 count);
QString localizedCount(std::string_view key, qint64 count, Language language);

}  // namespace quivane::app
