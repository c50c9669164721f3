/*
 * Looks up interface texts by their English wording in a table built once from every text group.
 * It picks the Traditional Chinese wording, or the English singular form, when the row has one,
 * then fills placeholders in one left-to-right pass. Every localizedText, localizedFormat and
 * localizedCount variant goes through wordingOf. The interface language is kept in an atomic.
 */
#include "app/base/localization.hpp"

#include "app/base/texts/text_rows.hpp"

#include <atomic>
#include <unordered_map>

namespace quivane::app {

namespace {

// Atomic, so a lookup on any thread reads a whole value; English until setInterfaceLanguage runs.
std::atomic<Language> gInterfaceLanguage{Language::English};

// Built once from every group's rows; the first row of a key wins (the tests refuse duplicates).
const std::unordered_map<std::string_view, const TextRow*>& rowsByKey() {
    // The static initialiser runs once, thread-safely. The keys view each row's English text in
    // place rather than copying it.
    static const auto table = [] {
        std::unordered_map<std::string_view, const TextRow*> map;
        for (const TextGroup& group : allTextGroups()) {
            for (const TextRow& row : group.rows)
                map.emplace(row.english, &row);
        }
        return map;
    }();
    return table;
}

const TextRow* findRow(std::string_view key) {
    const auto& table = rowsByKey();
    const auto it = table.find(key);
    return it == table.end() ? nullptr : it->second;
}

QString wordingOf(std::string_view key, Language language, bool countIsOne) {
    const TextRow* row = findRow(key);
    // An unknown key is shown as itself, read as UTF-8.
    if (row == nullptr) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    // An empty Chinese wording counts as missing and falls through to English.
    if (language == Language::TraditionalChinese && row->traditionalChinese != nullptr &&
        *row->traditionalChinese != '\0') {
        return QString::fromUtf8(row->traditionalChinese);
    }
    // Only English uses the singular form: a Chinese lookup without a Chinese wording gets the
    // plain English text even for a count of one.
    if (language == Language::English && countIsOne && row->englishOne != nullptr) {
        return QString::fromUtf8(row->englishOne);
    }
    return QString::fromUtf8(row->english);
}

bool isDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Length of the conversion at `at` ("@", "d", "ld", "lld", "u", "llu", ...), 0 when there is none.
qsizetype conversionLength(QStringView format, qsizetype at) {
    if (at >= format.size()) return 0;
    if (format[at] == u'@') return 1;
    qsizetype i = at;
    // At most two 'l's are accepted, so "%lld" has length 3 and "%llld" is no conversion.
    while (i < format.size() && i - at < 2 && format[i] == u'l')
        ++i;
    if (i < format.size() && (format[i] == u'd' || format[i] == u'i' || format[i] == u'u')) return i - at + 1;
    return 0;
}

}  // namespace

QString languageCode(Language language) {
    return language == Language::TraditionalChinese ? QStringLiteral("zh-Hant") : QStringLiteral("en");
}

Language languageForPreferences(const QVariant& appleLanguages, const QLocale& systemLocale) {
    QString first;
    // Only a list's first entry is used. Any other type, including an invalid variant, leaves
    // `first` empty and falls through to the locale.
    if (appleLanguages.typeId() == QMetaType::QStringList || appleLanguages.typeId() == QMetaType::QVariantList) {
        const QStringList list = appleLanguages.toStringList();
        if (!list.isEmpty()) first = list.first();
    } else if (appleLanguages.typeId() == QMetaType::QString) {
        first = appleLanguages.toString();
    }
    // Only exact codes match; "en-US" or "zh-TW" fall through to the system locale.
    if (first == u"en") return Language::English;
    if (first == u"zh-Hant") return Language::TraditionalChinese;
    if (systemLocale.language() == QLocale::Chinese &&
        (systemLocale.script() == QLocale::TraditionalChineseScript || systemLocale.territory() == QLocale::Taiwan ||
         systemLocale.territory() == QLocale::HongKong)) {
        return Language::TraditionalChinese;
    }
    return Language::English;
}

void setInterfaceLanguage(Language language) { gInterfaceLanguage.store(language); }
Language interfaceLanguage() { return gInterfaceLanguage.load(); }

QLocale interfaceLocale(Language language) {
    return language == Language::TraditionalChinese
               ? QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
               : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString formatText(QStringView format, const QList<TextArg>& args) {
    QString out;
    out.reserve(format.size());
    qsizetype nextSequential = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == u'%') {
            out.append(u'%');
            i += 2;
            continue;
        }
        // Optional position: digits followed by "$".
        qsizetype j = i + 1;
        qsizetype position = -1;
        while (j < format.size() && isDigit(format[j]))
            ++j;
        // Digits count as a position only when '$' follows. Otherwise scanning restarts right
        // after '%', so "%5d" finds no conversion and is copied as it is.
        if (j > i + 1 && j < format.size() && format[j] == u'$') {
            bool ok = false;
            const qsizetype n = format.sliced(i + 1, j - i - 1).toLongLong(&ok);
            // Position "0", or one too large to parse, maps to args.size(), an index that is never
            // present, so the placeholder stays as written.
            position = ok && n >= 1 ? n - 1 : args.size();
            ++j;
        } else {
            j = i + 1;
        }
        const qsizetype length = conversionLength(format, j);
        // A '%' that starts no conversion is copied alone, and scanning resumes at the next
        // character.
        if (length == 0) {
            out.append(c);
            ++i;
            continue;
        }
        // Positional placeholders don't advance the sequential counter: in "%2$@ %@" the "%@"
        // takes the first argument.
        const qsizetype index = position >= 0 ? position : nextSequential++;
        const qsizetype end = j + length;
        if (index < args.size()) {
            out.append(args[index].text());
        } else {
            // A missing argument leaves the whole placeholder, position included, in the text.
            out.append(format.sliced(i, end - i));
        }
        i = end;
    }
    return out;
}

QString localizedText(std::string_view key) { return localizedText(key, interfaceLanguage()); }
QString localizedText(std::string_view key, Language language) { return wordingOf(key, language, false); }

QString localizedFormat(std::string_view key, const QList<TextArg>& args) {
    return localizedFormat(key, args, interfaceLanguage());
}
QString localizedFormat(std::string_view key, const QList<TextArg>& args, Language language) {
    return formatText(wordingOf(key, language, false), args);
}

QString localizedCount(std::string_view key, qint64 count) { return localizedCount(key, count, interfaceLanguage()); }
QString localizedCount(std::string_view key, qint64 count, Language language) {
    // Only a count of exactly 1 selects the singular; 0 and negative counts use the plain wording.
    return formatText(wordingOf(key, language, count == 1), {TextArg(count)});
}

}  // namespace quivane::app
