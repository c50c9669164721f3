// A relauncher that starts nothing: it records each argument list and answers with `succeeds`.
#pragma once

#include <QList>

#include "app/platform/relauncher.hpp"

namespace quivane::app::test {

class FakeRelauncher final : public platform::Relauncher {
public:
    bool startDetached(const QStringList& arguments) override {
        started.append(arguments);
        return succeeds;
    }
    bool succeeds = true;
    QList<QStringList> started;
};

}  // namespace quivane::app::test
