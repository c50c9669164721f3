/*
 * Folds text for case- and accent-blind search. Pure ASCII takes a quick lower-casing path; other
 * text is decomposed to NFD, stripped of non-spacing marks, then case-folded.
 * containsIgnoringCaseAndDiacritics folds both sides before the substring test.
 */
#include "app/base/text_fold.hpp"

namespace quivane::app {

QString foldedForSearch(QStringView text) {
    // Plain ASCII has nothing to decompose and folds to its lower case.
    bool ascii = true;
    // Any UTF-16 unit at or above 0x80, surrogates included, sends the text down the full path.
    for (QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        // Left uninitialized because the loop writes every slot; for ASCII, lower case is the case
        // fold, so "ABC" gives "abc".
        QString lowered(text.size(), Qt::Uninitialized);
        QChar* out = lowered.data();
        for (QChar c : text) {
            const char16_t u = c.unicode();
            *out++ = QChar(u >= 'A' && u <= 'Z' ? static_cast<char16_t>(u + ('a' - 'A')) : u);
        }
        return lowered;
    }
    // NFD splits "é" (U+00E9) into "e" and U+0301, a non-spacing mark dropped below, so "Café"
    // keeps "Cafe".
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    for (qsizetype i = 0; i < decomposed.size(); ++i) {
        const QChar c = decomposed.at(i);
        // Marks outside the basic plane come as surrogate pairs; judge the whole code point.
        if (c.isHighSurrogate() && i + 1 < decomposed.size() && decomposed.at(i + 1).isLowSurrogate()) {
            const char32_t ucs4 = QChar::surrogateToUcs4(c, decomposed.at(i + 1));
            if (QChar::category(ucs4) != QChar::Mark_NonSpacing) {
                kept.append(c);
                kept.append(decomposed.at(i + 1));
            }
            ++i;
            continue;
        }
        if (c.category() != QChar::Mark_NonSpacing) kept.append(c);
    }
    return kept.toCaseFolded();
}

bool containsIgnoringCaseAndDiacritics(QStringView text, QStringView query) {
    return foldedContains(foldedForSearch(text), foldedForSearch(query));
}

}  // namespace quivane::app
