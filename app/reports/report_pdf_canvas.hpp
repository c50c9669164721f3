// The drawing layer of the PDF reports: an A4 portrait page in points (595.28 × 841.89, margin 36), positions
// measured from the top-left corner with y growing downwards, and the few operations every report page is made of:
// text in a rectangle, wrapped text, images, filled bands and rules, plus text measuring and middle truncation.
//
// Each page is first worked out as a list of items (values: text and its rectangle and style, bands, rules, images);
// when the page ends a thin painter puts the items on the PDF writer's page. The painter has a thread of its own: a
// large report's next pages are worked out while the last ones are painted and compressed, and the pages reach the
// writer whole and in the order they ended. A canvas made with recording() measures exactly like one over a writer
// but paints nothing and keeps its pages, so page layouts are tested as values.
//
// Text rule (drawText and drawMultilineText): the text is laid out with word wrapping at the rectangle's width
// (a word wider than the line is broken); each line is ceil(ascent + descent + max(leading, 1)) high, its baseline
// ascent below its top; only whole lines that end within the rectangle's bottom are drawn, the first that does not
// fit ends the text. Right-aligned lines start at right − min(width, line width), centred ones at left +
// max((width − line width) / 2, 0). suggestedHeight measures with the same layout.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

class QPdfWriter;
class QBuffer;

namespace quivane::app {

enum class ReportTextAlignment { left, center, right };

struct ReportPDFTextStyle {
    QFont font;
    QColor color;
    ReportTextAlignment alignment = ReportTextAlignment::left;
    ReportPDFTextStyle aligned(ReportTextAlignment a) const {
        ReportPDFTextStyle copy = *this;
        copy.alignment = a;
        return copy;
    }
};

struct ReportPDFTableColumn {
    double width = 0;
    ReportTextAlignment alignment = ReportTextAlignment::left;
};

enum class ReportPDFRendererError { contextCreationFailed };
// "Could not create the PDF context."
QString reportPDFRendererErrorText(ReportPDFRendererError error);

// The report's faces, loaded from their files (Inter with its semibold and bold faces, DejaVu Sans and WenQuanYi
// Micro Hei behind it; DejaVu Sans Mono regular and bold for the monospaced cells). Needs the application object.
void loadReportFonts();
QFont reportFont(double pointSize, QFont::Weight weight = QFont::Normal);
QFont reportMonospacedFont(double pointSize, QFont::Weight weight = QFont::Normal);

// The report's text styles. Greys are white levels; rules are grey 0.76 and bands grey 0.93.
namespace ReportPDFStyles {
const ReportPDFTextStyle& reportTitle();     // 22 semibold, black
const ReportPDFTextStyle& companyName();     // 10.5 semibold, grey 0.34
const ReportPDFTextStyle& projectLine();     // 13 semibold, black
const ReportPDFTextStyle& generatedLine();   // 8 regular, grey 0.34
const ReportPDFTextStyle& rowLabel();        // 9 semibold, grey 0.34
const ReportPDFTextStyle& rowValue();        // 9 regular, black
const ReportPDFTextStyle& sectionHeading();  // 12 semibold, black
const ReportPDFTextStyle& columnTitle();     // 7.5 semibold, black
const ReportPDFTextStyle& tableCell();       // 7.1 monospaced regular, black
const ReportPDFTextStyle& mismatchCell();    // 7.1 monospaced semibold, (0.72, 0.10, 0.08)
const ReportPDFTextStyle& warningTitle();    // 9 semibold, grey 0.34
const ReportPDFTextStyle& warningDetail();   // 8 regular, grey 0.34
const ReportPDFTextStyle& notice();          // 9 regular, black
const ReportPDFTextStyle& issueMark();       // 8 bold, (0.72, 0.10, 0.08), centred
QColor ruleColor();
QColor bandColor();
}  // namespace ReportPDFStyles

// Middle truncation by user-perceived character (a combining sequence or a flag is never cut): the text itself
// when `measure` says it fits `width`; otherwise, for k characters and n = k (2 when k < 3), the first ⌊n/2⌋
// characters, "...", the last ⌊(n−1)/2⌋, for the greatest n that fits; "..." alone when even n = 2 does not fit.
// The candidates narrow as n falls, so n is searched for from where the average character width puts it: two or three
// measurements in a monospaced cell, at most about 2·log2(k) + 2 otherwise.
QString middleTruncatedText(const QString& text, double width, const std::function<double(const QString&)>& measure);

// Whether the text holds a character of a script that cannot be read unshaped (Arabic letters must join, Indic
// clusters reorder, marks must be placed): Hebrew, Arabic, Syriac, Thaana, N'Ko, Mandaic, the Indic scripts, Thai,
// Lao, Tibetan, Myanmar, Khmer, Mongolian and a few more of South-East Asia and Africa.
bool textNeedsShaping(const QString& text);
// The report fonts are unshaped (PreferNoShaping); a text that needs shaping is measured and drawn with the same
// font shaped, every other text with `font` itself.
QFont fontForText(const QString& text, const QFont& font);

// One item of a page, as the painter draws it.
struct ReportPageItem {
    enum class Kind { text, wrappedText, image, fill, rule };
    Kind kind = Kind::text;
    QRectF rect;  // a rule runs from rect.topLeft() to rect.bottomRight()
    QString text;
    ReportPDFTextStyle style;
    QImage image;
    QColor color;
    double lineWidth = 0;
    double measuredWidth = -1;  // a text's width when it was measured while being laid out, else −1
};

struct ReportPage {
    std::vector<ReportPageItem> items;
    // The text of every text item in drawing order, each as laid out (empty texts left out).
    std::vector<QString> texts() const;
};

class ReportPDFCanvas {
public:
    static constexpr double kPageWidth = 595.28;
    static constexpr double kPageHeight = 841.89;
    static constexpr double kMargin = 36;

    // A canvas over `writer`: sets the writer up (A4 portrait, 72 dots per inch so one unit is one point, no page
    // margins, empty title and creator) and opens its painter, which creates the file. contextCreationFailed when
    // the painter cannot start (the file cannot be written). The writer must outlive the canvas, and is used only by
    // the canvas's painting thread until finish() returns or the canvas goes.
    static std::expected<std::unique_ptr<ReportPDFCanvas>, ReportPDFRendererError> open(QPdfWriter& writer);
    // A canvas that measures as a PDF canvas does but paints nothing and keeps every page it ends.
    static std::unique_ptr<ReportPDFCanvas> recording();
    ~ReportPDFCanvas();
    ReportPDFCanvas(const ReportPDFCanvas&) = delete;
    ReportPDFCanvas& operator=(const ReportPDFCanvas&) = delete;

    QRectF pageRect() const { return QRectF(0, 0, kPageWidth, kPageHeight); }
    double margin() const { return kMargin; }
    double contentWidth() const { return kPageWidth - 2 * kMargin; }  // W
    double bottomLimit() const { return kPageHeight - kMargin; }      // B

    // Pages: the first begun page is the writer's first page, each later one a new page. Ending hands the page to
    // the painting thread (waiting while a few ended pages are still to be painted).
    void beginPage();
    void endPage();
    bool pageOpen() const { return pageOpen_; }
    int pageCount() const { return pageCount_; }
    // Ends an open page, waits until every page is painted and closes the writer's painter; false when the document
    // could not be written. A canvas that goes without finishing stops painting and closes the painter too.
    bool finish();

    void drawText(const QString& text, const QRectF& rect, const ReportPDFTextStyle& style);
    void drawMultilineText(const QString& text, const QRectF& rect, const ReportPDFTextStyle& style);
    // Stretched into the rectangle; a null image draws nothing.
    void drawImage(const QImage& image, const QRectF& rect);
    void fillRect(const QRectF& rect, const QColor& color);
    // A horizontal rule from x1 to x2 at y.
    void strokeRule(double x1, double x2, double y, double lineWidth, const QColor& color);

    double textWidth(const QString& text, const QFont& font);
    QString truncated(const QString& text, double width, const ReportPDFTextStyle& style);
    // The height of the text's whole lines wrapped at `width` (no height limit).
    double suggestedHeight(const QString& text, const ReportPDFTextStyle& style, double width);

    // Pages ended so far (recording canvases only).
    const std::vector<ReportPage>& pages() const { return pages_; }

private:
    struct FontFacts;
    // Font measurements on one paint device; the thread that lays pages out and the painting thread each have one.
    class Measurer;
    class PagePainter;
    struct Line {
        int start = 0;
        int length = 0;
        double width = 0;
        double ascent = 0;
        double height = 0;
    };
    explicit ReportPDFCanvas(bool keepPages);
    std::vector<Line> layoutLines(const QString& text, const QFont& font, double width);
    void addText(ReportPageItem::Kind kind, const QString& text, const QRectF& rect, const ReportPDFTextStyle& style);

    // Pages are measured on a writer of their own that never opens its device: the painting thread has the real one.
    std::unique_ptr<QBuffer> buffer_;
    std::unique_ptr<QPdfWriter> measuringWriter_;
    std::unique_ptr<Measurer> measurer_;
    std::unique_ptr<PagePainter> painter_;  // none on a recording canvas
    bool keepPages_ = false;
    bool pageOpen_ = false;
    int pageCount_ = 0;
    ReportPage current_;
    std::vector<ReportPage> pages_;
};

}  // namespace quivane::app
