// File reveal that records what it was asked and opens nothing.
#pragma once

#include <QList>
#include <QStringList>

#include "app/platform/file_reveal.hpp"

namespace quivane::app::test {

class FakeFileReveal final : public platform::FileReveal {
public:
    void reveal(const QString& path) override { revealed.append(path); }
    bool openUrl(const QUrl& url) override {
        opened.append(url);
        return openSucceeds;
    }

    QStringList revealed;
    QList<QUrl> opened;
    bool openSucceeds = true;
};

}  // namespace quivane::app::test
