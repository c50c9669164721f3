// The "BETA" capsule at the right end of the menu bar: a label in a faint pill. It never takes a click.
#pragma once

#include <QWidget>

namespace quivane::app {

class BetaCapsule final : public QWidget {
    Q_OBJECT

public:
    explicit BetaCapsule(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

}  // namespace quivane::app
