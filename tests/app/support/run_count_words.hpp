// What the window says of a run's counts, read back: every "not copied N" and "failed N" a text holds, in English
// or Traditional Chinese, must give the run's recorded count, and "not copied" has one word per language.
#pragma once

#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include "app/history/run_display.hpp"

namespace quivane::app::test {

inline void expectCountsAsRecorded(const QStringList& texts, const RunFileCounts& counts) {
    static const QRegularExpression notCopied(QStringLiteral("(?:not copied|Not copied:|未拷貝：?) ?(\\d+)"));
    static const QRegularExpression failed(QStringLiteral("(?:failed|Failed:|失敗：?) ?(\\d+)"));
    for (const QString& text : texts) {
        for (auto m = notCopied.globalMatch(text); m.hasNext();) {
            EXPECT_EQ(m.next().captured(1).toLongLong(), counts.notCopied) << text.toStdString();
        }
        for (auto m = failed.globalMatch(text); m.hasNext();) {
            EXPECT_EQ(m.next().captured(1).toLongLong(), counts.failed) << text.toStdString();
        }
        EXPECT_FALSE(text.contains(QStringLiteral("未複製"))) << text.toStdString();
    }
}

}  // namespace quivane::app::test
