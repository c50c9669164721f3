// The publishing operations: publish a project's reports as a read-only link, revoke a link, read and change a link's
// settings. It keeps no state of its own; the caller stores the link (recordPublishedLink, app/projects).
//
// Every operation first reads QuivaneCloudPublishEnabled (off: unavailable) and then the owner key (none:
// failed("no_credential") described by the sentence naming the key file and what to do, the reason also logged,
// never the key) before any bridge context or request exists.
//
// publish: the project's run ids are assembled on one worker thread with a bridge client of its own (runs the catalog
// no longer holds are left out; any other bridge error ends the publish unchanged), and each assembled run is probed
// for its media facts there, one after another. Back on the main thread the switch is read again (off: unavailable,
// nothing sent), the company name is read, and the document is built and capped there (publish_payload.hpp) and
// posted. An earlier link is not revoked.
//
// Operations on a link take the token from the project's stored link (none: linkNotFound; a link of another form or
// host: failed("invalid_url")), or, with revokeLink, from a link the caller holds, which needs no project.
//
// Main thread only. Every completion is called later, never inside the call that started it, and not at all once the
// controller is gone.
#pragma once

#include "app/bridge_client/bridge_client.hpp"
#include "app/platform/defaults_store.hpp"
#include "app/platform/owner_credential.hpp"
#include "app/projects/project.hpp"
#include "app/publishing/publish_client.hpp"
#include "app/publishing/publish_payload.hpp"

#include <QHash>
#include <QObject>
#include <QTimeZone>

#include <expected>
#include <functional>
#include <variant>

namespace quivane::app {

struct OwnerCredentials {
    QString token;
    QString key;
};

struct PublishOutcome {
    QUrl url;
    bool omittedClipDetails = false;
};

// Why a publish failed: the publishing error, the bridge's (context or report assembly), or the document's encoding.
struct PublishFailure {
    std::variant<ProjectPublishError, BridgeClientError, PublishEncodingError> error;

    QString description() const;
};

class ProjectPublishController : public QObject {
    Q_OBJECT

public:
    // Blocking, on the worker thread: the video formats of one assembled run, or none when nothing could be probed.
    using MediaProbe = std::function<std::optional<ReportVideoFormatSummary>(const ReportData&)>;

    // What publish needs beyond the link operations; each has the application's value when left empty.
    struct PublishServices {
        BridgeClientFactory bridgeFactory;  // applicationBridgeFactory(defaults)
        QString catalogFile;                // platform::engineCatalogFile()
        MediaProbe probe;                   // the video-format probe, destination required and sound files included
        std::function<std::optional<QString>()> companyName;  // the report branding's company name
        std::function<QTimeZone()> zone;                      // the system time zone
    };

    // The references must outlive the controller.
    ProjectPublishController(platform::DefaultsStore& defaults, const platform::OwnerCredential& credential,
                             ProjectPublishClient& client, PublishServiceAddress address, PublishServices services = {},
                             QObject* parent = nullptr);

    template <class T>
    using Done = std::function<void(std::expected<T, ProjectPublishError>)>;

    void publish(const QuivaneProject& project,
                 std::function<void(std::expected<PublishOutcome, PublishFailure>)> done);
    void revoke(const QuivaneProject& project, bool purge, Done<void> done);
    void revokeLink(const QString& link, bool purge, Done<void> done);
    void fetchSettings(const QuivaneProject& project, Done<PublishLinkSettings> done);
    void updateSettings(const QuivaneProject& project, const PublishLinkSettingsUpdate& update,
                        Done<PublishLinkSettings> done);

    // The token of the project's link and the owner key (synchronous).
    std::expected<OwnerCredentials, ProjectPublishError> ownerCredentials(const QuivaneProject& project) const;

private:
    struct Ending {
        std::function<void(const QUrl&)> published;
        std::function<void(const PublishLinkSettings&)> settings;
        std::function<void()> revoked;
        std::function<void(const ProjectPublishError&)> failed;
    };

    bool publishingEnabled() const;
    std::expected<QString, ProjectPublishError> ownerKey() const;
    std::expected<OwnerCredentials, ProjectPublishError> credentialsForLink(const QString& link) const;
    void revokeWith(std::expected<OwnerCredentials, ProjectPublishError> credentials, bool purge, Done<void> done);
    void await(quint64 exchange, Ending ending);
    void later(std::function<void()> call);
    void sendDocument(const QuivaneProject& project, const std::vector<ReportData>& reports,
                      const PublishMediaByRunID& media, const QTimeZone& zone, const QString& key,
                      std::function<void(std::expected<PublishOutcome, PublishFailure>)> done);

    platform::DefaultsStore& defaults_;
    const platform::OwnerCredential& credential_;
    ProjectPublishClient& client_;
    PublishServiceAddress address_;
    PublishServices services_;
    QHash<quint64, Ending> endings_;
};

}  // namespace quivane::app
