// The pieces every settings page is built from: a scrollable page holding grouped form sections at least 540 wide
// with 20 of padding, caption lines (secondary or error red; some capped at two lines) and plain-text labels, so names
// and error texts are never read as markup.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

class QFormLayout;
class QGroupBox;
class QScrollArea;
class QVBoxLayout;

namespace quivane::app {
class TwoLineLabel;
}

namespace quivane::app::settings {

// A page's scrolled body: a column of form sections.
class SettingsFormPage : public QWidget {
    Q_OBJECT

public:
    explicit SettingsFormPage(QWidget* parent = nullptr);

protected:
    // A titled group with a form layout, added at the end of the column.
    QFormLayout* addFormSection(const QString& title, const QString& objectName);
    QVBoxLayout* column() const { return column_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keeps the body no taller than its sections need at the width it has: a section whose rows wrap (a row of
    // buttons) would otherwise count as wrapped at its narrowest and leave the page scrolling over empty space.
    void fitBodyToWidth();

    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* column_ = nullptr;
};

enum class CaptionStyle { secondary, error };

// A plain-text label in the caption size, word-wrapped.
QLabel* captionLabel(CaptionStyle style, QWidget* parent, const QString& objectName);
// A caption of at most two lines, shortened in the middle past that (a summary or a path).
TwoLineLabel* twoLineCaption(CaptionStyle style, QWidget* parent, const QString& objectName);
// A plain-text label.
QLabel* plainLabel(const QString& text, QWidget* parent, const QString& objectName = {});

}  // namespace quivane::app::settings
