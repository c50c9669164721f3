// A publishing client that records every exchange it is asked for and ends it only when the test says so (or at
// once, from the event loop, with a standing answer).
#pragma once

#include "app/publishing/publish_client.hpp"

#include <QMetaObject>

#include <functional>
#include <optional>
#include <variant>

namespace quivane::app::test {

class FakePublishClient final : public ProjectPublishClient {
public:
    struct Exchange {
        quint64 id = 0;
        QString kind;  // "publish", "fetchSettings", "updateSettings", "revoke"
        QByteArray document;
        QString token;
        std::optional<PublishLinkSettingsUpdate> update;
        bool purge = false;
        QString key;
    };
    // How an exchange ends: a link, settings, a revoke (monostate) or an error.
    using Ending = std::variant<QUrl, PublishLinkSettings, std::monostate, ProjectPublishError>;

    quint64 publish(const QByteArray& document, const QString& key) override {
        return add({0, QStringLiteral("publish"), document, {}, std::nullopt, false, key});
    }
    quint64 fetchSettings(const QString& token, const QString& key) override {
        return add({0, QStringLiteral("fetchSettings"), {}, token, std::nullopt, false, key});
    }
    quint64 updateSettings(const QString& token, const PublishLinkSettingsUpdate& update, const QString& key) override {
        return add({0, QStringLiteral("updateSettings"), {}, token, update, false, key});
    }
    quint64 revoke(const QString& token, bool purge, const QString& key) override {
        return add({0, QStringLiteral("revoke"), {}, token, std::nullopt, purge, key});
    }

    // Ends exchange `id` now.
    void finish(quint64 id, const Ending& ending) {
        for (const Exchange& e : exchanges) {
            if (e.id != id) continue;
            if (const auto* link = std::get_if<QUrl>(&ending)) {
                emit published(id, *link);
            } else if (const auto* settings = std::get_if<PublishLinkSettings>(&ending)) {
                if (e.kind == QStringLiteral("fetchSettings")) {
                    emit settingsFetched(id, *settings);
                } else {
                    emit settingsUpdated(id, *settings);
                }
            } else if (std::holds_alternative<std::monostate>(ending)) {
                emit revoked(id);
            } else {
                emit failed(id, std::get<ProjectPublishError>(ending));
            }
        }
    }
    void finishLast(const Ending& ending) { finish(exchanges.last().id, ending); }

    // When set, every new exchange is ended with this from the event loop.
    std::optional<Ending> standing;
    QList<Exchange> exchanges;

private:
    quint64 add(Exchange exchange) {
        exchange.id = ++last_;
        exchanges.append(exchange);
        if (standing) {
            QMetaObject::invokeMethod(
                this, [this, id = exchange.id, ending = *standing] { finish(id, ending); }, Qt::QueuedConnection);
        }
        return exchange.id;
    }
    quint64 last_ = 0;
};

}  // namespace quivane::app::test
