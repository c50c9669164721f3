// A notification centre a test scripts. Requests for authorisation are counted and, by default, held until the
// test answers them (answerRequests); with autoAnswer set they are answered on the next event-loop turn. Posts are
// recorded, also those made without authorisation, so a test sees exactly what its model sent.
#pragma once

#include <QList>
#include <QPointer>
#include <QTimer>
#include <optional>

#include "app/platform/notification_service.hpp"

namespace quivane::app::test {

class FakeNotificationService final : public platform::NotificationService {
public:
    struct Posted {
        QString title;
        QString body;
        bool operator==(const Posted&) const = default;
    };

    platform::NotificationAuthorization authorization() const override { return status; }

    void requestAuthorization(QObject* context, std::function<void(bool)> done) override {
        ++requestCount;
        held_.append(Held{QPointer<QObject>(context), context != nullptr, std::move(done)});
        if (autoAnswer) {
            QTimer::singleShot(0, &guard_, [this, answer = *autoAnswer] { answerRequests(answer); });
        }
    }

    void post(const QString& title, const QString& body) override { posted.append(Posted{title, body}); }

    // Answers every request held so far; the status follows the answer.
    void answerRequests(bool granted) {
        using platform::NotificationAuthorization;
        status = granted ? NotificationAuthorization::Authorized : NotificationAuthorization::Denied;
        const QList<Held> held = std::exchange(held_, {});
        for (const Held& h : held) {
            if (!h.hadContext || !h.context.isNull()) h.done(granted);
        }
    }
    int heldRequests() const { return static_cast<int>(held_.size()); }

    platform::NotificationAuthorization status = platform::NotificationAuthorization::NotDetermined;
    std::optional<bool> autoAnswer;  // unset: hold requests until answerRequests
    int requestCount = 0;
    QList<Posted> posted;

private:
    struct Held {
        QPointer<QObject> context;
        bool hadContext;
        std::function<void(bool)> done;
    };
    QList<Held> held_;
    QObject guard_;  // drops a pending automatic answer when the fake goes first
};

// Frontmost or not, as the test sets it.
class FakeApplicationFocus final : public platform::ApplicationFocus {
public:
    bool isFrontmost() const override { return frontmost; }
    bool frontmost = true;
};

}  // namespace quivane::app::test
