#include "app/reports/report_pdf_canvas.hpp"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "app/base/font_files.hpp"
#include "app/base/localization.hpp"
#include "app/platform/freed_memory.hpp"

namespace quivane::app {

QString reportPDFRendererErrorText(ReportPDFRendererError) {
    return localizedText("Could not create the PDF context.");
}

// ---- fonts and styles ----------------------------------------------------------------------------------------------

void loadReportFonts() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    loadInterfaceFonts();
    const std::vector<FontFace> mono = {
        {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("truetype/dejavu/DejaVuSansMono.ttf")},
        {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("truetype/dejavu/DejaVuSansMono-Bold.ttf")},
    };
    for (const FontFace& face : mono) {
        const QString file = findFontFile(face);
        if (!file.isEmpty()) QFontDatabase::addApplicationFont(file);
    }
}

namespace {

QFont configuredFont(const QStringList& families, QFont::StyleHint hint, double pointSize, QFont::Weight weight) {
    QFont font;
    font.setFamilies(families);
    font.setStyleHint(hint);
    // Unhinted: advances are the faces' own, so a text measures the same in every layout and on every machine.
    font.setHintingPreference(QFont::PreferNoHinting);
    // No contextual alternates: Inter swaps hyphens, colons, brackets and bullets next to digits and capitals for
    // glyphs without a character of their own, which would leave them out of the document's text. A text in a
    // script that cannot be read unshaped gets shaping back (fontForText).
    font.setStyleStrategy(QFont::PreferNoShaping);
    font.setPointSizeF(pointSize);
    font.setWeight(weight);
    return font;
}

QColor grey(double white) { return QColor::fromRgbF(white, white, white); }
QColor alertRed() { return QColor::fromRgbF(0.72, 0.10, 0.08); }

ReportPDFTextStyle style(QFont font, QColor color, ReportTextAlignment alignment = ReportTextAlignment::left) {
    return ReportPDFTextStyle{std::move(font), color, alignment};
}

}  // namespace

QFont reportFont(double pointSize, QFont::Weight weight) {
    static const QStringList families = {QStringLiteral("Inter"), QStringLiteral("DejaVu Sans"),
                                         QStringLiteral("WenQuanYi Micro Hei")};
    return configuredFont(families, QFont::SansSerif, pointSize, weight);
}

QFont reportMonospacedFont(double pointSize, QFont::Weight weight) {
    static const QStringList families = {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("DejaVu Sans"),
                                         QStringLiteral("WenQuanYi Micro Hei")};
    return configuredFont(families, QFont::Monospace, pointSize, weight);
}

namespace ReportPDFStyles {
// clang-format off
const ReportPDFTextStyle& reportTitle() { static const auto s = style(reportFont(22, QFont::DemiBold), Qt::black); return s; }
const ReportPDFTextStyle& companyName() { static const auto s = style(reportFont(10.5, QFont::DemiBold), grey(0.34)); return s; }
const ReportPDFTextStyle& projectLine() { static const auto s = style(reportFont(13, QFont::DemiBold), Qt::black); return s; }
const ReportPDFTextStyle& generatedLine() { static const auto s = style(reportFont(8), grey(0.34)); return s; }
const ReportPDFTextStyle& rowLabel() { static const auto s = style(reportFont(9, QFont::DemiBold), grey(0.34)); return s; }
const ReportPDFTextStyle& rowValue() { static const auto s = style(reportFont(9), Qt::black); return s; }
const ReportPDFTextStyle& sectionHeading() { static const auto s = style(reportFont(12, QFont::DemiBold), Qt::black); return s; }
const ReportPDFTextStyle& columnTitle() { static const auto s = style(reportFont(7.5, QFont::DemiBold), Qt::black); return s; }
const ReportPDFTextStyle& tableCell() { static const auto s = style(reportMonospacedFont(7.1), Qt::black); return s; }
const ReportPDFTextStyle& mismatchCell() { static const auto s = style(reportMonospacedFont(7.1, QFont::DemiBold), alertRed()); return s; }
const ReportPDFTextStyle& warningTitle() { static const auto s = style(reportFont(9, QFont::DemiBold), grey(0.34)); return s; }
const ReportPDFTextStyle& warningDetail() { static const auto s = style(reportFont(8), grey(0.34)); return s; }
const ReportPDFTextStyle& notice() { static const auto s = style(reportFont(9), Qt::black); return s; }
const ReportPDFTextStyle& issueMark() { static const auto s = style(reportFont(8, QFont::Bold), alertRed(), ReportTextAlignment::center); return s; }
// clang-format on
QColor ruleColor() { return grey(0.76); }
QColor bandColor() { return grey(0.93); }
}  // namespace ReportPDFStyles

// ---- shaping -------------------------------------------------------------------------------------------------------

bool textNeedsShaping(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x0590) continue;  // Latin, Greek, Cyrillic, Armenian and the rest below Hebrew read unshaped
        switch (QChar::script(c)) {
            case QChar::Script_Hebrew:
            case QChar::Script_Arabic:
            case QChar::Script_Syriac:
            case QChar::Script_Thaana:
            case QChar::Script_Nko:
            case QChar::Script_Mandaic:
            case QChar::Script_Devanagari:
            case QChar::Script_Bengali:
            case QChar::Script_Gurmukhi:
            case QChar::Script_Gujarati:
            case QChar::Script_Oriya:
            case QChar::Script_Tamil:
            case QChar::Script_Telugu:
            case QChar::Script_Kannada:
            case QChar::Script_Malayalam:
            case QChar::Script_Sinhala:
            case QChar::Script_Thai:
            case QChar::Script_Lao:
            case QChar::Script_Tibetan:
            case QChar::Script_Myanmar:
            case QChar::Script_Khmer:
            case QChar::Script_Mongolian:
            case QChar::Script_Balinese:
            case QChar::Script_Javanese:
            case QChar::Script_Sundanese:
            case QChar::Script_TaiTham:
            case QChar::Script_TaiViet:
            case QChar::Script_Adlam:
            case QChar::Script_HanifiRohingya:
                return true;
            default:
                break;
        }
    }
    return false;
}

QFont fontForText(const QString& text, const QFont& font) {
    if (!(font.styleStrategy() & QFont::PreferNoShaping) || !textNeedsShaping(text)) return font;
    QFont shaped = font;
    shaped.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() & ~QFont::PreferNoShaping));
    return shaped;
}

// ---- truncation ----------------------------------------------------------------------------------------------------

QString middleTruncatedText(const QString& text, double width, const std::function<double(const QString&)>& measure) {
    const double fullWidth = measure(text);
    if (fullWidth <= width) return text;
    // Boundaries of user-perceived characters. In ASCII every code unit is one, except a CR LF pair.
    std::vector<qsizetype> bounds;
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii && !text.contains(QStringLiteral("\r\n"))) {
        bounds.resize(static_cast<std::size_t>(text.size()));
        for (qsizetype i = 0; i < text.size(); ++i)
            bounds[static_cast<std::size_t>(i)] = i + 1;
    } else {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary())
            bounds.push_back(at);
    }
    const qsizetype count = static_cast<qsizetype>(bounds.size());
    const auto head = [&](qsizetype n) {
        n = std::min(n, count);
        return n <= 0 ? QString() : text.left(bounds[n - 1]);
    };
    const auto tail = [&](qsizetype n) {
        if (n <= 0) return QString();
        n = std::min(n, count);
        const qsizetype from = n == count ? 0 : bounds[count - n - 1];
        return text.mid(from);
    };
    const QString dots = QStringLiteral("...");
    const auto candidate = [&](qsizetype n) { return head(n / 2) + dots + tail((n - 1) / 2); };
    const auto fits = [&](qsizetype n) { return measure(candidate(n)) <= width; };

    // A candidate keeps fewer characters as n falls, so its width falls too: the greatest n that fits is found by a
    // search with the same answer as trying every n from the top down. It starts where the characters' average
    // width puts the answer (exact for the monospaced cells), widens its step until it passes the answer, then
    // halves the range between the last n that fit (`low`; 1: none yet) and the first that did not (`high`).
    const qsizetype greatest = count >= 3 ? count : 2;
    const double perCharacter = count > 0 ? fullWidth / static_cast<double>(count) : 0;
    const double estimate = perCharacter > 0 ? std::floor(width / perCharacter) - 2 : 2;
    const qsizetype guess = static_cast<qsizetype>(std::clamp(estimate, 2.0, static_cast<double>(greatest)));
    qsizetype low = 1;
    qsizetype high = greatest + 1;
    if (fits(guess)) {
        low = guess;
        qsizetype step = 1;
        while (low + step <= greatest && fits(low + step)) {
            low += step;
            step *= 2;
        }
        high = std::min(low + step, greatest + 1);
    } else {
        high = guess;
        qsizetype step = 1;
        while (high - step >= 2 && !fits(high - step)) {
            high -= step;
            step *= 2;
        }
        low = std::max<qsizetype>(high - step, 1);
    }
    while (high - low > 1) {
        const qsizetype middle = low + (high - low) / 2;
        if (fits(middle)) {
            low = middle;
        } else {
            high = middle;
        }
    }
    return low >= 2 ? candidate(low) : dots;
}

// ---- pages ---------------------------------------------------------------------------------------------------------

std::vector<QString> ReportPage::texts() const {
    std::vector<QString> out;
    for (const ReportPageItem& item : items) {
        if ((item.kind == ReportPageItem::Kind::text || item.kind == ReportPageItem::Kind::wrappedText) &&
            !item.text.isEmpty()) {
            out.push_back(item.text);
        }
    }
    return out;
}

struct ReportPDFCanvas::FontFacts {
    QFont font;
    QFontMetricsF metrics;
    double ascent = 0;
    double lineHeight = 0;
};

class ReportPDFCanvas::Measurer {
public:
    explicit Measurer(QPaintDevice* device) : device_(device) {}
    QPaintDevice* device() const { return device_; }

    const FontFacts& facts(const QFont& font) {
        for (const auto& known : facts_) {
            if (known->font == font) return *known;
        }
        QFontMetricsF metrics(font, device_);
        auto made = std::make_unique<FontFacts>(FontFacts{font, metrics, metrics.ascent(), 0});
        made->lineHeight = std::ceil(metrics.ascent() + metrics.descent() + std::max(metrics.leading(), 1.0));
        facts_.push_back(std::move(made));
        return *facts_.back();
    }

    double textWidth(const QString& text, const QFont& font) {
        if (const auto known = lastWidth(text, font)) return *known;
        remember(text, font, facts(fontForText(text, font)).metrics.horizontalAdvance(text));
        return lastWidth_;
    }

    // The last text measured, so a cell measured while truncating is not measured again when drawn.
    void remember(const QString& text, const QFont& font, double width) {
        lastText_ = text;
        lastFont_ = font;
        lastWidth_ = width;
    }
    std::optional<double> lastWidth(const QString& text, const QFont& font) const {
        if (lastWidth_ >= 0 && text == lastText_ && font == lastFont_) return lastWidth_;
        return std::nullopt;
    }

private:
    QPaintDevice* device_;
    std::vector<std::unique_ptr<FontFacts>> facts_;
    QString lastText_;
    QFont lastFont_;
    double lastWidth_ = -1;
};

namespace {

// A writer set up as every report's: A4 portrait, 72 dots per inch (one unit one point), no page margins.
void setUpWriter(QPdfWriter& writer) {
    writer.setResolution(72);
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
}

// Line breaks of the text as the layout expects them.
QString layoutText(const QString& text) {
    QString out = text;
    out.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    out.replace(u'\n', QChar::LineSeparator);
    out.replace(u'\r', QChar::LineSeparator);
    return out;
}

bool needsLayout(const QString& text) {
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar::LineSeparator);
}

void setUpLayout(QTextLayout& layout) {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
}

double lineHeightOf(const QTextLine& line) {
    return std::ceil(line.ascent() + line.descent() + std::max(line.leading(), 1.0));
}

double lineX(const QRectF& rect, double lineWidth, ReportTextAlignment alignment) {
    switch (alignment) {
        case ReportTextAlignment::right:
            return rect.right() - std::min(rect.width(), lineWidth);
        case ReportTextAlignment::center:
            return rect.left() + std::max((rect.width() - lineWidth) / 2, 0.0);
        case ReportTextAlignment::left:
            break;
    }
    return rect.left();
}

// Ended pages waiting for the painting thread at most: the pages are worked out faster than they are painted, and
// more would only hold their items longer.
constexpr std::size_t kWaitingPages = 4;

}  // namespace

// ---- the painter ---------------------------------------------------------------------------------------------------

// Paints ended pages on the writer, one after another on a thread of its own, and closes the painter there: the
// font engines a thread draws with are that thread's own, so the thread that drew the text also embeds its fonts.
class ReportPDFCanvas::PagePainter {
public:
    PagePainter(QPdfWriter& writer, std::unique_ptr<QPainter> painter)
        : writer_(writer), painter_(std::move(painter)), measurer_(&writer), thread_([this] { run(); }) {}

    // Stops: pages still waiting are dropped, and the painter is closed.
    ~PagePainter() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    PagePainter(const PagePainter&) = delete;
    PagePainter& operator=(const PagePainter&) = delete;

    // Hands a page over, waiting while kWaitingPages are still to be painted.
    void paint(ReportPage page) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return waiting_.size() < kWaitingPages; });
            waiting_.push_back(std::move(page));
        }
        changed_.notify_all();
    }

    // Waits until every page handed over is painted and the painter is closed: whether it closed well.
    bool finish() {
        {
            const std::lock_guard lock(mutex_);
            finishing_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
        return endedWell_;
    }

private:
    void run() {
        int painted = 0;
        for (;;) {
            ReportPage page;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || finishing_ || !waiting_.empty(); });
                if (stopping_ || waiting_.empty()) break;
                page = std::move(waiting_.front());
                waiting_.pop_front();
            }
            changed_.notify_all();
            if (painted > 0) writer_.newPage();
            paintPage(page);
            ++painted;
        }
        // Read by finish() and the destructor only after the join.
        endedWell_ = !painter_->isActive() || painter_->end();
    }

    void paintPage(const ReportPage& page) {
        QPainter& p = *painter_;
        for (const ReportPageItem& item : page.items) {
            switch (item.kind) {
                case ReportPageItem::Kind::text:
                case ReportPageItem::Kind::wrappedText:
                    paintText(item);
                    break;
                case ReportPageItem::Kind::image:
                    p.save();
                    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                    p.drawImage(item.rect, item.image);
                    p.restore();
                    break;
                case ReportPageItem::Kind::fill:
                    p.fillRect(item.rect, item.color);
                    break;
                case ReportPageItem::Kind::rule: {
                    QPen pen(item.color, item.lineWidth);
                    pen.setCapStyle(Qt::FlatCap);
                    p.setPen(pen);
                    textPen_.reset();
                    p.drawLine(item.rect.topLeft(), item.rect.bottomRight());
                    break;
                }
            }
        }
    }

    void paintText(const ReportPageItem& item) {
        QPainter& p = *painter_;
        const QRectF& rect = item.rect;
        const QFont font = fontForText(item.text, item.style.font);
        // The painter is given a font or colour only when it changes: setting a font makes the painter look its face
        // up again, a good part of a table cell's cost.
        if (!textFont_ || *textFont_ != font) {
            p.setFont(font);
            textFont_ = font;
        }
        if (!textPen_ || *textPen_ != item.style.color) {
            p.setPen(item.style.color);
            textPen_ = item.style.color;
        }
        // One line that fits: measured once (usually already while truncating), drawn without a layout.
        if (!needsLayout(item.text)) {
            const double width =
                item.measuredWidth >= 0 ? item.measuredWidth : measurer_.textWidth(item.text, item.style.font);
            if (width <= rect.width()) {
                const FontFacts& f = measurer_.facts(font);
                if (rect.top() + f.lineHeight > rect.bottom()) return;
                p.drawText(QPointF(lineX(rect, width, item.style.alignment), rect.top() + f.ascent), item.text);
                return;
            }
        }
        QTextLayout layout(layoutText(item.text), font, &writer_);
        setUpLayout(layout);
        layout.beginLayout();
        double top = rect.top();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(rect.width(), 0.0));
            top += lineHeightOf(line);
            if (top > rect.bottom()) break;
        }
        layout.endLayout();
        // Draw the lines that fit, each with its baseline ascent below its top.
        double lineTop = rect.top();
        for (int i = 0; i < layout.lineCount(); ++i) {
            QTextLine line = layout.lineAt(i);
            const double height = lineHeightOf(line);
            if (lineTop + height > rect.bottom()) break;
            const double x = lineX(rect, line.naturalTextWidth(), item.style.alignment);
            line.setPosition(QPointF(0, 0));
            line.draw(&p, QPointF(x, lineTop));
            lineTop += height;
        }
    }

    QPdfWriter& writer_;
    std::unique_ptr<QPainter> painter_;
    Measurer measurer_;
    std::optional<QFont> textFont_;
    std::optional<QColor> textPen_;
    bool endedWell_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ReportPage> waiting_;
    bool finishing_ = false;
    bool stopping_ = false;
    // Last: started once everything it uses is in place.
    std::jthread thread_;
};

// ---- the canvas ---------------------------------------------------------------------------------------------------

std::expected<std::unique_ptr<ReportPDFCanvas>, ReportPDFRendererError> ReportPDFCanvas::open(QPdfWriter& writer) {
    loadReportFonts();
    // The writer's two large buffers of every page are reused rather than mapped and handed back page after page.
    platform::keepLargeFreedBlocksForReuse();
    setUpWriter(writer);
    writer.setTitle(QString());
    writer.setCreator(QString());
    auto painter = std::make_unique<QPainter>();
    if (!painter->begin(&writer)) return std::unexpected(ReportPDFRendererError::contextCreationFailed);
    auto canvas = std::unique_ptr<ReportPDFCanvas>(new ReportPDFCanvas(false));
    canvas->painter_ = std::make_unique<PagePainter>(writer, std::move(painter));
    return canvas;
}

std::unique_ptr<ReportPDFCanvas> ReportPDFCanvas::recording() {
    loadReportFonts();
    return std::unique_ptr<ReportPDFCanvas>(new ReportPDFCanvas(true));
}

ReportPDFCanvas::ReportPDFCanvas(bool keepPages)
    : buffer_(std::make_unique<QBuffer>()),
      measuringWriter_(std::make_unique<QPdfWriter>(buffer_.get())),
      keepPages_(keepPages) {
    setUpWriter(*measuringWriter_);
    measurer_ = std::make_unique<Measurer>(measuringWriter_.get());
}

ReportPDFCanvas::~ReportPDFCanvas() = default;

void ReportPDFCanvas::beginPage() {
    if (pageOpen_) endPage();
    ++pageCount_;
    pageOpen_ = true;
}

void ReportPDFCanvas::endPage() {
    if (!pageOpen_) return;
    if (keepPages_) {
        pages_.push_back(std::move(current_));
    } else if (painter_) {
        painter_->paint(std::move(current_));
    }
    current_ = ReportPage{};
    pageOpen_ = false;
}

bool ReportPDFCanvas::finish() {
    endPage();
    return !painter_ || painter_->finish();
}

// ---- measuring -----------------------------------------------------------------------------------------------------

double ReportPDFCanvas::textWidth(const QString& text, const QFont& font) { return measurer_->textWidth(text, font); }

QString ReportPDFCanvas::truncated(const QString& text, double width, const ReportPDFTextStyle& style) {
    // The search measures a few candidates and the chosen one is not always the last: its width is kept so that
    // drawing it measures nothing again.
    double fittingWidth = -1;
    QString fitting;
    const QString chosen = middleTruncatedText(text, width, [&](const QString& t) {
        const double measured = textWidth(t, style.font);
        if (measured <= width && t.size() >= fitting.size()) {
            fitting = t;
            fittingWidth = measured;
        }
        return measured;
    });
    if (fittingWidth >= 0 && chosen == fitting) measurer_->remember(fitting, style.font, fittingWidth);
    return chosen;
}

std::vector<ReportPDFCanvas::Line> ReportPDFCanvas::layoutLines(const QString& text, const QFont& font, double width) {
    std::vector<Line> lines;
    if (text.isEmpty()) return lines;
    QTextLayout layout(layoutText(text), fontForText(text, font), measurer_->device());
    setUpLayout(layout);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 0.0));
        lines.push_back(
            Line{line.textStart(), line.textLength(), line.naturalTextWidth(), line.ascent(), lineHeightOf(line)});
    }
    layout.endLayout();
    return lines;
}

double ReportPDFCanvas::suggestedHeight(const QString& text, const ReportPDFTextStyle& style, double width) {
    if (!needsLayout(text) && textWidth(text, style.font) <= width) {
        return text.isEmpty() ? 0 : measurer_->facts(style.font).lineHeight;
    }
    double height = 0;
    for (const Line& line : layoutLines(text, style.font, width))
        height += line.height;
    return height;
}

// ---- drawing -------------------------------------------------------------------------------------------------------

void ReportPDFCanvas::addText(ReportPageItem::Kind kind, const QString& text, const QRectF& rect,
                              const ReportPDFTextStyle& style) {
    if (text.isEmpty()) return;
    if (!pageOpen_) beginPage();
    ReportPageItem item;
    item.kind = kind;
    item.text = text;
    item.rect = rect;
    item.style = style;
    if (const auto measured = measurer_->lastWidth(text, style.font)) item.measuredWidth = *measured;
    current_.items.push_back(std::move(item));
}

void ReportPDFCanvas::drawText(const QString& text, const QRectF& rect, const ReportPDFTextStyle& style) {
    addText(ReportPageItem::Kind::text, text, rect, style);
}

void ReportPDFCanvas::drawMultilineText(const QString& text, const QRectF& rect, const ReportPDFTextStyle& style) {
    addText(ReportPageItem::Kind::wrappedText, text, rect, style);
}

void ReportPDFCanvas::drawImage(const QImage& image, const QRectF& rect) {
    if (image.isNull() || rect.width() <= 0 || rect.height() <= 0) return;
    if (!pageOpen_) beginPage();
    ReportPageItem item;
    item.kind = ReportPageItem::Kind::image;
    item.image = image;
    item.rect = rect;
    current_.items.push_back(std::move(item));
}

void ReportPDFCanvas::fillRect(const QRectF& rect, const QColor& color) {
    if (!pageOpen_) beginPage();
    ReportPageItem item;
    item.kind = ReportPageItem::Kind::fill;
    item.rect = rect;
    item.color = color;
    current_.items.push_back(std::move(item));
}

void ReportPDFCanvas::strokeRule(double x1, double x2, double y, double lineWidth, const QColor& color) {
    if (!pageOpen_) beginPage();
    ReportPageItem item;
    item.kind = ReportPageItem::Kind::rule;
    item.rect = QRectF(QPointF(x1, y), QPointF(x2, y));
    item.color = color;
    item.lineWidth = lineWidth;
    current_.items.push_back(std::move(item));
}

}  // namespace quivane::app
