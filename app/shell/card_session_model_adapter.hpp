// The main window content's view of the card session model.
#pragma once

#include "app/card_session/card_session_model.hpp"
#include "app/shell/main_content_controller.hpp"

namespace quivane::app {

class CardSessionModelAdapter final : public CardSessionModelPort {
    Q_OBJECT

public:
    // `model` must outlive the port.
    explicit CardSessionModelAdapter(CardSessionModel& model, QObject* parent = nullptr);

    void bootstrap(std::function<void()> finished) override;
    std::int64_t historyRefreshSequence() const override;
    QList<bool> rowFolderSourceFlags() const override;
    StatusBarFigures statusBarFigures() const override;

private:
    // Tells the status bar when its figures differ from those it was last told.
    void figuresMayHaveChanged();

    CardSessionModel& model_;
    std::optional<StatusBarFigures> figuresTold_;
};

}  // namespace quivane::app
