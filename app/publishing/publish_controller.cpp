/*
 * Turns each project operation into one client exchange. The operation checks the publishing
 * switch and the owner key, calls the client, and stores an Ending under the returned exchange
 * number in endings_. The client's five signals, connected in the constructor, take that Ending
 * out and call the matching completion. Failures found before any exchange are delivered through
 * later(), so a completion never runs inside the call that started it. Publish first runs report
 * assembly and media probing on the pool, then returns to the main thread to check the switch
 * again and send the document.
 */
#include "app/publishing/publish_controller.hpp"

#include "app/base/thread_handoff.hpp"
#include "app/settings/application_bridge.hpp"
#include "app/platform/application_folders.hpp"
#include "app/reports/project_report_assembly.hpp"
#include "app/reports/report_branding.hpp"
#include "app/settings/defaults_keys.hpp"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

namespace quivane::app {

Q_LOGGING_CATEGORY(publishingLog, "com.quivane.app.Publishing")

namespace {

ProjectPublishError errorOf(ProjectPublishError::Kind kind) { return ProjectPublishError::of(kind); }

// What the worker hands back: the assembled reports and their media facts, or the bridge's error.
struct Gathered {
    BridgeResult<ProjectReportAssembly> assembly;
    // Filled only when assembly succeeded; a run whose probe gives nothing has no entry here.
    PublishMediaByRunID media;
};

}  // namespace

// Each variant alternative has its own description; the bridge's comes as std::string and is
// converted, and the final branch covers PublishEncodingError.
QString PublishFailure::description() const {
    return std::visit(
        [](const auto& e) -> QString {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ProjectPublishError>) {
                return e.errorDescription();
            } else if constexpr (std::is_same_v<T, BridgeClientError>) {
                return QString::fromStdString(e.description());
            } else {
                return e.description();
            }
        },
        error);
}

ProjectPublishController::ProjectPublishController(platform::DefaultsStore& defaults,
                                                   const platform::OwnerCredential& credential,
                                                   ProjectPublishClient& client, PublishServiceAddress address,
                                                   PublishServices services, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      credential_(credential),
      client_(client),
      address_(std::move(address)),
      services_(std::move(services)) {
    // Empty services get the application's values here, so the rest of the controller can call
    // every service without checking for null.
    if (!services_.bridgeFactory) services_.bridgeFactory = applicationBridgeFactory(defaults_);
    if (services_.catalogFile.isEmpty()) services_.catalogFile = platform::engineCatalogFile();
    if (!services_.companyName) {
        // Captures this, which is safe because services_ belongs to the controller; branding is
        // read at each publish, so a changed company name is picked up.
        services_.companyName = [this]() -> std::optional<QString> {
            const auto branding = ReportBrandingStore::applicationSupport().brandingForExport(defaults_);
            return branding ? branding->companyName : std::nullopt;
        };
    }
    if (!services_.probe) {
        services_.probe = [](const ReportData& report) {
            return ReportVideoFormatProbe::probeSynchronously(report, true, true);
        };
    }
    if (!services_.zone) services_.zone = [] { return QTimeZone::systemTimeZone(); };

    // take() removes the ending, so each exchange resolves once. An unknown id, or an ending with
    // no slot for this signal, is dropped without a call. With this as context, the connections
    // end when the controller is destroyed.
    connect(&client_, &ProjectPublishClient::published, this, [this](quint64 id, const QUrl& link) {
        if (auto ending = endings_.take(id); ending.published) ending.published(link);
    });
    // Fetch and update share one handler because Ending has a single settings slot that serves
    // both exchanges.
    const auto settings = [this](quint64 id, const PublishLinkSettings& s) {
        if (auto ending = endings_.take(id); ending.settings) ending.settings(s);
    };
    connect(&client_, &ProjectPublishClient::settingsFetched, this, settings);
    connect(&client_, &ProjectPublishClient::settingsUpdated, this, settings);
    connect(&client_, &ProjectPublishClient::revoked, this, [this](quint64 id) {
        if (auto ending = endings_.take(id); ending.revoked) ending.revoked();
    });
    connect(&client_, &ProjectPublishClient::failed, this, [this](quint64 id, const ProjectPublishError& error) {
        if (auto ending = endings_.take(id); ending.failed) ending.failed(error);
    });
}

// Read fresh on every call, so turning the switch off takes effect for the next operation and for
// a publish already assembling.
bool ProjectPublishController::publishingEnabled() const {
    return settings::readBoolSetting(defaults_, settings::keys::CloudPublishEnabled);
}

std::expected<QString, ProjectPublishError> ProjectPublishController::ownerKey() const {
    auto key = credential_.read();
    if (!key) {
        // Only the error's log text is logged and only its user text is returned; the key itself
        // never reaches the log.
        qCWarning(publishingLog, "no owner key for publishing: %s", qUtf8Printable(key.error().logText()));
        return std::unexpected(ProjectPublishError::noCredential(key.error().userText()));
    }
    return *key;
}

std::expected<OwnerCredentials, ProjectPublishError> ProjectPublishController::credentialsForLink(
    const QString& link) const {
    // The order is switch, then key, then token, so with publishing off the credential is never
    // read.
    if (!publishingEnabled()) return std::unexpected(errorOf(ProjectPublishError::Kind::unavailable));
    auto key = ownerKey();
    if (!key) return std::unexpected(key.error());
    auto token = publish_protocol::linkToken(link, address_);
    if (!token) return std::unexpected(token.error());
    return OwnerCredentials{*token, *key};
}

std::expected<OwnerCredentials, ProjectPublishError> ProjectPublishController::ownerCredentials(
    const QuivaneProject& project) const {
    if (!publishingEnabled()) return std::unexpected(errorOf(ProjectPublishError::Kind::unavailable));
    auto key = ownerKey();
    if (!key) return std::unexpected(key.error());
    // A project with no stored link fails here as linkNotFound, before any token parsing.
    if (!project.publishedURL) return std::unexpected(errorOf(ProjectPublishError::Kind::linkNotFound));
    auto token = publish_protocol::linkToken(*project.publishedURL, address_);
    if (!token) return std::unexpected(token.error());
    return OwnerCredentials{*token, *key};
}

void ProjectPublishController::later(std::function<void()> call) {
    // The call is queued on this object; if the controller is deleted first, Qt discards the
    // posted call and the completion never runs.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

// Called right after the client call returns. This is early enough because the client signals only
// after that call returns, so the ending is stored before its signal arrives.
void ProjectPublishController::await(quint64 exchange, Ending ending) { endings_.insert(exchange, std::move(ending)); }

void ProjectPublishController::publish(const QuivaneProject& project,
                                       std::function<void(std::expected<PublishOutcome, PublishFailure>)> done) {
    using Result = std::expected<PublishOutcome, PublishFailure>;
    if (!publishingEnabled()) {
        return later(
            [done] { done(Result(std::unexpect, PublishFailure{errorOf(ProjectPublishError::Kind::unavailable)})); });
    }
    auto key = ownerKey();
    if (!key) return later([done, error = key.error()] { done(Result(std::unexpect, PublishFailure{error})); });

    // Run ids are converted and the zone is read on the main thread, so the worker reads nothing
    // from the controller.
    std::vector<std::string> runIds;
    runIds.reserve(static_cast<std::size_t>(project.runIds.size()));
    for (const QString& id : project.runIds)
        runIds.push_back(id.toStdString());
    const QTimeZone zone = services_.zone();

    // Checked only on the main thread; the worker merely carries it along.
    QPointer<ProjectPublishController> self(this);
    // Everything the worker needs is captured by value, including the factory, catalog and probe,
    // so the pool work does not touch services_.
    handOverToPool([self, project, runIds = std::move(runIds), zone, key = *key, factory = services_.bridgeFactory,
                    catalog = services_.catalogFile, probe = services_.probe, done = std::move(done)]() mutable {
        auto gathered =
            std::make_shared<Gathered>(Gathered{assembleProjectReportWithOwnClient(runIds, factory, catalog), {}});
        // Probing happens only after a successful assembly, one report after another. A repeated
        // run id would overwrite its earlier entry.
        if (gathered->assembly && probe) {
            for (const ReportData& report : gathered->assembly->reports) {
                if (auto facts = probe(report)) gathered->media[report.run.id] = std::move(*facts);
            }
        }
        // The application object lives on the main thread and outlives the pool's work; the controller is looked at
        // only there.
        handOverToThread(
            QCoreApplication::instance(),
            [self, project = std::move(project), gathered, zone, key, done = std::move(done)]() mutable {
                // If the controller is gone, done is never called, matching the header's promise.
                if (!self) return;
                // The bridge error is passed on unchanged as the failure.
                if (!gathered->assembly) {
                    done(Result(std::unexpect, PublishFailure{gathered->assembly.error()}));
                    return;
                }
                // The switch may have been turned off while the worker ran; in that case nothing
                // is built or sent.
                if (!self->publishingEnabled()) {
                    done(Result(std::unexpect, PublishFailure{errorOf(ProjectPublishError::Kind::unavailable)}));
                    return;
                }
                self->sendDocument(project, gathered->assembly->reports, gathered->media, zone, key, std::move(done));
            },
            Qt::QueuedConnection);
    });
}

void ProjectPublishController::sendDocument(const QuivaneProject& project, const std::vector<ReportData>& reports,
                                            const PublishMediaByRunID& media, const QTimeZone& zone, const QString& key,
                                            std::function<void(std::expected<PublishOutcome, PublishFailure>)> done) {
    using Result = std::expected<PublishOutcome, PublishFailure>;
    // The company name is read here on the main thread, just before encoding.
    const ProjectPublishPayload payload(project, reports, media, services_.companyName(), zone);
    auto encoded = payload.encodedForPublish();
    if (!encoded) {
        // An encoding error that carries a publishing error is reported as that error; otherwise
        // the encoding error itself is the failure.
        if (encoded.error().publishError) {
            done(Result(std::unexpect, PublishFailure{*encoded.error().publishError}));
        } else {
            done(Result(std::unexpect, PublishFailure{encoded.error()}));
        }
        return;
    }
    const bool omitted = encoded->omittedClipDetails;
    // The omitted flag is captured into the ending so the outcome can report whether clip details
    // were left out of the document.
    const quint64 exchange = client_.publish(encoded->body, key);
    await(exchange,
          Ending{
              .published =
                  [done, omitted](const QUrl& link) {
                      done(PublishOutcome{link, omitted});
                  },
              .settings = {},
              .revoked = {},
              .failed = [done](const ProjectPublishError& e) { done(Result(std::unexpect, PublishFailure{e})); },
          });
}

void ProjectPublishController::revoke(const QuivaneProject& project, bool purge, Done<void> done) {
    // revoke and revokeLink differ only in where the token comes from; revokeWith does the rest.
    revokeWith(ownerCredentials(project), purge, std::move(done));
}

void ProjectPublishController::revokeLink(const QString& link, bool purge, Done<void> done) {
    revokeWith(credentialsForLink(link), purge, std::move(done));
}

void ProjectPublishController::revokeWith(std::expected<OwnerCredentials, ProjectPublishError> credentials, bool purge,
                                          Done<void> done) {
    using Result = std::expected<void, ProjectPublishError>;
    // A credential failure never reaches the client and is reported on a later turn of the event
    // loop.
    if (!credentials) return later([done, error = credentials.error()] { done(Result(std::unexpect, error)); });
    const quint64 exchange = client_.revoke(credentials->token, purge, credentials->key);
    await(exchange, Ending{
                        .published = {},
                        .settings = {},
                        .revoked = [done] { done(Result()); },
                        .failed = [done](const ProjectPublishError& e) { done(Result(std::unexpect, e)); },
                    });
}

// fetchSettings and updateSettings share the same ending shape and differ only in the client call.
void ProjectPublishController::fetchSettings(const QuivaneProject& project, Done<PublishLinkSettings> done) {
    using Result = std::expected<PublishLinkSettings, ProjectPublishError>;
    auto credentials = ownerCredentials(project);
    if (!credentials) return later([done, error = credentials.error()] { done(Result(std::unexpect, error)); });
    const quint64 exchange = client_.fetchSettings(credentials->token, credentials->key);
    await(exchange, Ending{
                        .published = {},
                        .settings = [done](const PublishLinkSettings& s) { done(s); },
                        .revoked = {},
                        .failed = [done](const ProjectPublishError& e) { done(Result(std::unexpect, e)); },
                    });
}

void ProjectPublishController::updateSettings(const QuivaneProject& project, const PublishLinkSettingsUpdate& update,
                                              Done<PublishLinkSettings> done) {
    using Result = std::expected<PublishLinkSettings, ProjectPublishError>;
    auto credentials = ownerCredentials(project);
    if (!credentials) return later([done, error = credentials.error()] { done(Result(std::unexpect, error)); });
    const quint64 exchange = client_.updateSettings(credentials->token, update, credentials->key);
    await(exchange, Ending{
                        .published = {},
                        .settings = [done](const PublishLinkSettings& s) { done(s); },
                        .revoked = {},
                        .failed = [done](const ProjectPublishError& e) { done(Result(std::unexpect, e)); },
                    });
}

}  // namespace quivane::app
