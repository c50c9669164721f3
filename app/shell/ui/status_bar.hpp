// The main window's status bar, 32 high: on the left the status line, or the three live counters once a run was
// started, or a notice in the failure colour; centred the project menu, the destination's folder name and its free
// space; on the right the History and Settings buttons. It holds no state of its own: the window sets its values.
#pragma once

#include "app/card_session/card_row.hpp"
#include "app/projects/project.hpp"
#include "app/shell/footer_logic.hpp"

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <optional>

namespace quivane::app {

class ElidedLabel;
class ProjectMenu;

// One counter: a symbol (pulsing while active) and the count, white at 0.82 above zero and 0.58 otherwise.
class StatusBarMetric final : public QWidget {
    Q_OBJECT

public:
    StatusBarMetric(QString symbol, QWidget* parent = nullptr);
    void setValue(std::int64_t count, const QString& label, bool active);
    std::int64_t count() const { return count_; }
    bool isActive() const { return active_; }
    float opacity() const { return count_ > 0 ? 0.82f : 0.58f; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    std::int64_t count_ = 0;
    bool active_ = false;
    QTimer frames_;
};

class StatusBar final : public QWidget {
    Q_OBJECT

public:
    explicit StatusBar(QWidget* parent = nullptr);

    void setProjects(const QList<QuivaneProject>& projects, const std::optional<QUuid>& selectedProjectID);
    // "--" when there is none; drawn dimmed then.
    void setDestinationLabel(const QString& label);
    void setFreeSpaceLabel(const QString& label);
    void setCounts(const RowStatusCounts& counts);
    void setStatus(const QString& status);
    void setShowsCounts(bool shows);
    // Shown in place of the status or the counters while present.
    void setNotice(const std::optional<LeftZoneNotice>& notice);

    ProjectMenu* projectMenu() const { return menu_; }
    ElidedLabel* destinationLabel() const { return destination_; }
    ElidedLabel* freeSpaceLabel() const { return freeSpace_; }
    ElidedLabel* statusLabel() const { return status_; }
    QLabel* noticeLabel() const { return notice_; }
    StatusBarMetric* metric(int index) const { return metrics_[index]; }
    QWidget* countersZone() const { return counters_; }
    QToolButton* historyButton() const { return history_; }
    QToolButton* settingsButton() const { return settings_; }

signals:
    void openHistory();
    void openSettings();
    void selectNoProject();
    void selectProject(const QUuid& id);
    void saveCurrentSetup();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showLeftZone();
    void placeCentre();

    ProjectMenu* menu_ = nullptr;
    ElidedLabel* destination_ = nullptr;
    ElidedLabel* freeSpace_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* counters_ = nullptr;
    QWidget* centre_ = nullptr;
    StatusBarMetric* metrics_[3] = {};
    QToolButton* history_ = nullptr;
    QToolButton* settings_ = nullptr;
    RowStatusCounts counts_;
    bool showsCounts_ = false;
    std::optional<LeftZoneNotice> noticeValue_;
};

}  // namespace quivane::app
