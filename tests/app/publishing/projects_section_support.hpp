// The Projects section's model over a real project store in a temporary folder (its writer can be made to fail), the
// in-memory settings store, and stand-ins that record what they were asked: the publishing operations (ended when the
// test says), the blocking questions (answered as the test set them), the export and the link opener.
#pragma once

#include "app/projects/project_store.hpp"
#include "app/publishing/projects_section_model.hpp"
#include "app/settings/defaults_keys.hpp"
#include "tests/app/support/fake_defaults_store.hpp"
#include "tests/app/support/fake_file_reveal.hpp"
#include "tests/support/temp_dir.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

namespace quivane::app::test {

// Stands in for the publishing service without any network: each call is appended to `calls`, and
// its completion callback is kept so the operation stays pending until the test invokes
// `publishDone` or `revokeDone`. `revoke` and `revokeLink` share `revokeDone`, so a second revoke
// replaces the callback of an earlier unfinished one.
class FakePublishing final : public ProjectPublishing {
public:
    struct Call {
        QString kind;  // "publish", "revoke", "revokeLink"
        QuivaneProject project;
        QString link;
        bool purge = false;
    };

    QString serviceHost() const override { return QStringLiteral("publish.example"); }
    void publish(const QuivaneProject& project, Done<PublishedProjectLink> done) override {
        calls.append({QStringLiteral("publish"), project, {}, false});
        // Keeping the callback instead of calling it is what leaves the publish running while the
        // test checks the page's in-progress state.
        publishDone = std::move(done);
    }
    void revoke(const QuivaneProject& project, bool purge, Done<void> done) override {
        calls.append({QStringLiteral("revoke"), project, {}, purge});
        revokeDone = std::move(done);
    }
    void revokeLink(const QString& link, bool purge, Done<void> done) override {
        // A link-only revoke carries no project, so `project` stays default-constructed and only
        // `link` identifies what was revoked.
        calls.append({QStringLiteral("revokeLink"), {}, link, purge});
        revokeDone = std::move(done);
    }

    QList<Call> calls;
    Done<PublishedProjectLink> publishDone;
    Done<void> revokeDone;
};

// Answers each blocking question at once with the preset value, after logging the message it was
// asked with, so a test can assert both what was shown and what was chosen.
class FakePrompts final : public ProjectsSectionPrompts {
public:
    bool confirmPublish(const QString& message) override {
        confirmations.append(message);
        return confirmAnswer;
    }
    LinkChoice showPublishedLink(const QString& message) override {
        linkDialogs.append(message);
        // Runs before the answer returns, which lets a test change state while the link dialog
        // counts as open.
        if (whileLinkShows) whileLinkShows();
        return linkChoice;
    }
    void copyText(const QString& text) override { copied.append(text); }

    bool confirmAnswer = true;
    LinkChoice linkChoice = LinkChoice::done;
    std::function<void()> whileLinkShows;
    QStringList confirmations;
    QStringList linkDialogs;
    QStringList copied;
};

// A project with `bookmarks` destination bookmarks, DIT mode and, when `link` is not empty, a published link.
inline QuivaneProject project(const QString& name, int bookmarks = 0, bool dit = false, const QString& link = {}) {
    QuivaneProject p;
    // A fresh id on every call keeps two projects with the same name distinct for selection and
    // storage.
    p.id = QUuid::createUuid();
    p.name = name;
    for (int i = 0; i < bookmarks; ++i) {
        // The first bookmark is primary and every later one is backup; for example, `bookmarks =
        // 2` gives primary, then backup.
        p.destinationBookmarks.append(
            {i == 0 ? ProjectDestinationRole::primary : ProjectDestinationRole::backup, QByteArray("b")});
    }
    p.ascMhlDitModeEnabled = dit;
    if (!link.isEmpty()) p.publishedURL = link;
    return p;
}

struct ProjectsSectionHarness {
    // Projects are saved through one store and read back through a fresh one, so the selection
    // model starts from what was actually written to the folder. The publishing switch is stored
    // before anything reads it.
    explicit ProjectsSectionHarness(QList<QuivaneProject> saved = {}, bool publishingOn = true) {
        defaults.stored.insert(settings::keys::CloudPublishEnabled, publishingOn);
        ProjectStore store = makeStore();
        store.setProjects(saved);
        // EXPECT rather than ASSERT, because a constructor cannot return early: a failed save
        // marks the test failed and setup goes on.
        EXPECT_TRUE(store.save());
        ProjectStore loaded = makeStore();
        const QList<QuivaneProject> list = loaded.load();
        projects = std::make_unique<ProjectSelectionModel>(std::move(loaded), list, defaults);
    }

    // The store of the temporary folder, whose writer fails while `failWrites` is set (errno 28).
    ProjectStore makeStore() {
        // Every store made here shares the temporary folder and checks `failWrites` at write time,
        // so setting the flag after setup makes only later saves fail.
        return ProjectStore(QString::fromStdString(dir.path().string()),
                            [this](const QByteArray& data, int fd) -> std::expected<void, ProjectStoreError> {
                                if (failWrites)
                                    return std::unexpected(ProjectStoreError{QStringLiteral("no space"), 28});
                                // A partial write is reported as an error, so a save never counts
                                // as done with a truncated file.
                                if (::write(fd, data.constData(), static_cast<size_t>(data.size())) != data.size()) {
                                    return std::unexpected(ProjectStoreError{QStringLiteral("short write"), 0});
                                }
                                return {};
                            });
    }
    // projects.json as a new launch would read it.
    QList<QuivaneProject> onDisk() {
        ProjectStore store = makeStore();
        return store.load();
    }

    ProjectsSectionServices services() {
        ProjectsSectionServices s;
        s.projects = projects.get();
        s.defaults = &defaults;
        s.snapshotForSave = [this](std::function<void(SnapshotForSaveResult)> done) {
            // When the test has set no `snapshot`, `done` is never called and a snapshot request
            // stays pending.
            if (snapshot) snapshot(std::move(done));
        };
        s.exportProjectReport = [this](const QuivaneProject& p, HistoryExportDone done) {
            exported.append(p);
            exportDone = std::move(done);
        };
        s.publishing = &publishing;
        s.prompts = &prompts;
        s.reveal = &reveal;
        return s;
    }
    ProjectsSectionModel& model() {
        // Built on first use, so a test can set `snapshot` or `failWrites` first. The services
        // capture `this`, so the harness must outlive the model.
        if (!section) section = std::make_unique<ProjectsSectionModel>(services());
        return *section;
    }
    const QuivaneProject& at(int index) const { return projects->projects().at(index); }

    // Members are destroyed in reverse order: `section` goes first and `dir` last, so the folder
    // outlives every model that uses it.
    quivane::test::TempDir dir{"quivane-projects-section"};
    bool failWrites = false;
    FakeDefaultsStore defaults;
    std::unique_ptr<ProjectSelectionModel> projects;
    FakePublishing publishing;
    FakePrompts prompts;
    FakeFileReveal reveal;
    std::function<void(std::function<void(SnapshotForSaveResult)>)> snapshot;
    QList<QuivaneProject> exported;
    HistoryExportDone exportDone;
    std::unique_ptr<ProjectsSectionModel> section;
};

}  // namespace quivane::app::test
