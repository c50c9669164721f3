// Reading a written PDF back with poppler's tools: its text (pdftotext -layout), its words with their boxes in
// points from the page's top (pdftotext -bbox-layout), and a page as pixels at 72 dots per inch (pdftoppm), so one
// pixel is one point. And a report drawn into a PDF file to read back.
#pragma once

#include <QPdfWriter>
#include <gtest/gtest.h>

#include <QImage>
#include <QStandardPaths>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <vector>

#include "app/platform/child_process.hpp"
#include "app/reports/report_pdf_canvas.hpp"

namespace quivane::test {

// Started as the application starts its own children (see app/platform/child_process.hpp), so the test's threads
// stay in the thread sanitizer's view.
inline QString runTool(const QString& program, const QStringList& arguments) {
    std::vector<std::string> argv;
    for (const QString& argument : arguments)
        argv.push_back(argument.toStdString());
    auto child = app::platform::ChildProcess::start(QStandardPaths::findExecutable(program).toStdString(), argv);
    return child ? QString::fromStdString(child->readToEnd()) : QString();
}

inline QString pdfLayoutText(const QString& pdf) {
    return runTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
}

struct PdfWord {
    int page = 0;  // 0-based
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    QString text;
};

inline std::vector<PdfWord> pdfWords(const QString& pdf) {
    const QString html =
        runTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    std::vector<PdfWord> words;
    int page = -1;
    static const QRegularExpression pattern(QString::fromLatin1(
        R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re"));
    for (auto it = pattern.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page"))) {
            ++page;
            continue;
        }
        QString text = m.captured(5);
        text.replace(QStringLiteral("&amp;"), QStringLiteral("&"))
            .replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
            .replace(QStringLiteral("&apos;"), QStringLiteral("'"));
        words.push_back(PdfWord{page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                                m.captured(4).toDouble(), text});
    }
    return words;
}

// The first word reading `text` (on `page` when one is given), or null.
inline const PdfWord* firstWord(const std::vector<PdfWord>& words, const QString& text, int page = -1) {
    for (const PdfWord& w : words) {
        if (w.text == text && (page < 0 || w.page == page)) return &w;
    }
    return nullptr;
}

inline int pdfPageCount(const QString& pdf) {
    const QString info = runTool(QStringLiteral("pdfinfo"), {pdf});
    static const QRegularExpression pages(QString::fromLatin1(R"re(Pages:\s+(\d+))re"));
    const auto m = pages.match(info);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

inline std::vector<PdfWord> wordsNamed(const std::vector<PdfWord>& words, const QString& text) {
    std::vector<PdfWord> found;
    for (const PdfWord& w : words) {
        if (w.text == text) found.push_back(w);
    }
    return found;
}

// Page `page` (1-based) at 72 dots per inch.
inline QImage pdfPageImage(const QString& pdf, int page, const QString& outputStem) {
    runTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-f"),
                                         QString::number(page), QStringLiteral("-l"), QString::number(page),
                                         QStringLiteral("-png"), QStringLiteral("-singlefile"), pdf, outputStem});
    return QImage(outputStem + QStringLiteral(".png"));
}

// A PDF drawn and read back: its words with their boxes, its layout text and its page count.
struct WrittenPdf {
    QString path;
    std::vector<PdfWord> words;
    QString text;
    int pages = 0;
};

// Draws with `draw` on a canvas over a PDF writer at `path`, finishes it, and reads the file back.
template <typename Draw>
WrittenPdf writePdf(const std::filesystem::path& path, Draw draw) {
    const QString file = QString::fromStdString(path.string());
    {
        QPdfWriter writer(file);
        auto canvas = app::ReportPDFCanvas::open(writer);
        EXPECT_TRUE(canvas.has_value());
        if (!canvas) return {};
        draw(**canvas);
        EXPECT_TRUE((*canvas)->finish());
    }
    return WrittenPdf{file, pdfWords(file), pdfLayoutText(file), pdfPageCount(file)};
}

}  // namespace quivane::test
