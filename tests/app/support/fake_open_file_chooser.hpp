// A file chooser that answers from a script: each call takes the next answer (a path, or nullopt for a cancel);
// with the script used up it cancels. Every request is recorded.
#pragma once

#include <QList>
#include <deque>

#include "app/platform/open_file_chooser.hpp"

namespace quivane::app::test {

class FakeOpenFileChooser final : public platform::OpenFileChooser {
public:
    std::optional<QString> chooseFile(const platform::OpenFileChoice& choice) override {
        asked.append(choice);
        if (answers.empty()) return std::nullopt;
        const bool chosen = answers.front().has_value();
        const QString path = chosen ? *answers.front() : QString();
        answers.pop_front();
        if (!chosen) return std::nullopt;
        return path;
    }

    void choose(const QString& path) { answers.push_back(path); }
    void cancel() { answers.push_back(std::nullopt); }

    std::deque<std::optional<QString>> answers;
    QList<platform::OpenFileChoice> asked;
};

}  // namespace quivane::app::test
